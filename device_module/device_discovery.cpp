/*
 * Tells whether an interface whose path begins with a fixed 25-character prefix is present, and
 * exports the answer as ValidateDevice. trackerPresent goes through platform::UsbInterfaceSet and
 * reads each interface's detail record into one reused DetailBuffer. detailNamesTracker copies the
 * record's path out, never reading past the record, and matchesTrackerPath compares it with the
 * prefix. storeInterfaceDetail writes a narrow path into such a record in the same layout.
 */
#include "device_discovery.h"

#include <cstring>

#include "tesvion.h"

namespace tesvion {

namespace {

constexpr char16_t kTrackerPrefix[] = u"\\\\?\\usb#vid_3014&pid_431A";
// The count excludes the terminator (array elements minus one), and the static_assert stops an
// edit of the prefix from changing the length unnoticed.
constexpr size_t kTrackerPrefixLength = sizeof kTrackerPrefix / sizeof kTrackerPrefix[0] - 1;
static_assert(kTrackerPrefixLength == 25, "the prefix is 25 characters");

// Only A to Z are folded, so the comparison ignores case for ASCII letters alone.
char16_t asciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c;
}

constexpr size_t kPathOffset = offsetof(InterfaceDetail, devicePath);
// The number of char16_t units that fit after the path offset in a full detail buffer; it sizes
// the local copy in detailNamesTracker.
constexpr size_t kPathCapacity = (kInterfaceDetailBufferSize - kPathOffset) / sizeof(char16_t);

// Owns one buffer from platform::allocateDetailBuffer and frees it once; copying is deleted
// because a copy would free it twice.
class DetailBuffer {
  public:
    DetailBuffer() : buffer_(platform::allocateDetailBuffer(kInterfaceDetailBufferSize)) {}
    ~DetailBuffer() {
        if (buffer_ != nullptr) {
            platform::freeDetailBuffer(buffer_);
        }
    }
    DetailBuffer(const DetailBuffer&) = delete;
    DetailBuffer& operator=(const DetailBuffer&) = delete;
    void* get() const { return buffer_; }

  private:
    void* buffer_;
};

}  // namespace

// The path needs no terminator; only its first 25 units are compared, and anything after the
// prefix is accepted.
bool matchesTrackerPath(const char16_t* path, size_t length) {
    if (length < kTrackerPrefixLength) {
        return false;
    }
    for (size_t i = 0; i < kTrackerPrefixLength; ++i) {
        if (asciiLower(path[i]) != asciiLower(kTrackerPrefix[i])) {
            return false;
        }
    }
    return true;
}

bool storeInterfaceDetail(const std::string& path, void* detail, uint32_t size) {
    // Counts the path offset plus one two-byte unit per character and one for the terminator: a
    // 10-character path needs kPathOffset + 22 bytes.
    const size_t required = kPathOffset + (path.size() + 1) * sizeof(char16_t);
    if (detail == nullptr || required > size) {
        return false;
    }
    unsigned char* out = static_cast<unsigned char*>(detail) + kPathOffset;
    for (size_t i = 0; i <= path.size(); ++i) {
        // Each byte is widened through unsigned char, so 0xE9 becomes 0x00E9 instead of a
        // sign-extended value; the unit after the last character is the terminator.
        const char16_t unit = i < path.size() ? static_cast<unsigned char>(path[i]) : 0;
        std::memcpy(out + i * sizeof unit, &unit, sizeof unit);
    }
    return true;
}

bool detailNamesTracker(const void* detail, size_t size) {
    if (detail == nullptr || size <= kPathOffset) {
        return false;
    }
    // The path is read in place, never past the record even if it lacks its terminator.
    const size_t capacity = (size - kPathOffset) / sizeof(char16_t);
    const unsigned char* bytes = static_cast<const unsigned char*>(detail) + kPathOffset;
    char16_t path[kPathCapacity];
    // The smaller of the record's room and the local array, so neither is overrun.
    const size_t available = capacity < kPathCapacity ? capacity : kPathCapacity;
    std::memcpy(path, bytes, available * sizeof(char16_t));
    size_t length = 0;
    while (length < available && path[length] != 0) {
        ++length;
    }
    return matchesTrackerPath(path, length);
}

bool trackerPresent() {
    platform::UsbInterfaceSet interfaces;
    if (!interfaces.valid()) {
        return false;
    }
    DetailBuffer buffer;
    if (buffer.get() == nullptr) {
        return false;
    }
    // Set once, before the loop, in the buffer's first four bytes.
    const uint32_t cbSize = sizeof(InterfaceDetail);
    std::memcpy(buffer.get(), &cbSize, sizeof cbSize);

    int matches = 0;
    for (uint32_t index = 0; interfaces.enumerate(index); ++index) {
        // A failed read ends the enumeration; matches counted before it still make the result
        // true.
        if (!interfaces.getDetail(buffer.get(), kInterfaceDetailBufferSize)) {
            break;
        }
        if (detailNamesTracker(buffer.get(), kInterfaceDetailBufferSize)) {
            ++matches;
        }
    }
    return matches > 0;
}

}  // namespace tesvion

// An exception from trackerPresent is reported as no device; the result code is 0 in every case.
extern "C" TESVION_EXPORT int ValidateDevice(bool* present) {
    // A host that passes no flag gets its result code and nothing written.
    if (present == nullptr) {
        return 0;
    }
    try {
        *present = tesvion::trackerPresent();
    } catch (...) {
        *present = false;
    }
    return 0;
}
