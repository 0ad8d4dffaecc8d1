// Discovery of the tracker among the USB device interfaces present, by the vendor and product
// at the start of each interface's device path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tesvion {

// Size of the one buffer that receives each interface's details. An interface whose details do
// not fit ends the enumeration.
constexpr uint32_t kInterfaceDetailBufferSize = 1024;

// Layout of the interface detail record: a size field, then the NUL-terminated UTF-16 path.
struct InterfaceDetail {
    uint32_t cbSize;
    char16_t devicePath[1];
};

// True when `path` (of `length` UTF-16 units) starts with the tracker's prefix
// "\\?\usb#vid_3014&pid_431A", compared ignoring ASCII case.
bool matchesTrackerPath(const char16_t* path, size_t length);

// Writes the 8-bit `path` (each byte one UTF-16 unit) into a detail record of `size` bytes, the
// way the system's detail query does; false when it does not fit.
bool storeInterfaceDetail(const std::string& path, void* detail, uint32_t size);

// True when the detail record of `size` bytes (at most kInterfaceDetailBufferSize) holds a path
// that matchesTrackerPath accepts. The path ends at its terminator or at the end of the record.
bool detailNamesTracker(const void* detail, size_t size);

// Whether any present USB device interface belongs to the tracker.
bool trackerPresent();

namespace platform {

// The present USB device interfaces, in a fixed order.
class UsbInterfaceSet {
  public:
    UsbInterfaceSet();
    ~UsbInterfaceSet();
    UsbInterfaceSet(const UsbInterfaceSet&) = delete;
    UsbInterfaceSet& operator=(const UsbInterfaceSet&) = delete;

    // False when the system could not list the interfaces at all.
    bool valid() const;
    // Selects interface `index`; false past the last one.
    bool enumerate(uint32_t index);
    // Fills the detail record of the selected interface; false when it fails or does not fit.
    bool getDetail(void* detail, uint32_t size);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A zero-filled block that the system's detail query accepts; null when none is available.
void* allocateDetailBuffer(uint32_t size);
void freeDetailBuffer(void* buffer);

}  // namespace platform

}  // namespace tesvion
