/*
 * Computes pack names and checks entry names, and builds packs in memory. PizWriter compresses
 * each added file with zlib straight into a DataArea, which is address space reserved once and
 * committed in steps as it fills. A zero-filled byte table records each entry's name, offset and
 * sizes. compressTable then compresses that table, and header() derives the offsets from its size
 * and the data size. Every refusal in addFile comes before the entry is recorded or the data size
 * grows, so a failed file leaves the pack as it was.
 */
#include "imgTrx/pizFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "imgTrx/addressSpace.h"
#include "imgTrx/pizReason.h"

namespace corvane {

namespace {

// ---- CRC-64/REDIS ----

struct Crc64Table {
    uint64_t value[256] = {};
};

// For each byte value, shifts it through eight reflected steps of the polynomial, so crc64Redis
// handles a whole byte with one lookup.
constexpr Crc64Table makeCrc64Table() {
    constexpr uint64_t kReflectedPolynomial = 0x95AC9329AC4BC9B5ULL;
    Crc64Table table;
    for (uint64_t byte = 0; byte < 256; ++byte) {
        uint64_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        }
        table.value[byte] = crc;
    }
    return table;
}

constexpr Crc64Table kCrc64Table = makeCrc64Table();

// ---- little-endian fields ----

void putU32(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

// ---- writer ----

// The file's stream gets at least this much room, however small the file.
constexpr uLong kMinStreamCapacity = 128;

// The data area's reservation: the 4 GiB the format allows plus a worst-case stream of the largest
// file, so a stream never lacks room before its real size is known. Where the system grants less
// address space, smaller reservations are tried down to the last.
constexpr std::size_t kDataReservation = std::size_t{8} << 30;
// Halving from 8 GiB, makeRoom tries 8, 4, 2 and 1 GiB, then 512 MiB and so on down to this 64
// MiB, then gives up.
constexpr std::size_t kSmallestDataReservation = std::size_t{64} << 20;

// Past this much, the data area asks for large pages: first touches of fresh memory are costly
// (on virtual machines most of all) and a large page takes one fault where small ones take 512,
// while the memory a large page may hold unused stays small beside the area's size.
constexpr std::size_t kLargePagesFrom = std::size_t{16} << 20;

// Lets data() return a real address before anything is reserved, so dataArea() is never null for
// an empty pack.
unsigned char s_emptyDataArea = 0;

}  // namespace

// Formats the reason only when the caller wants one, cut at 511 characters, and always returns
// false so a caller can return its result.
bool pizFail(std::string* why, const char* format, ...) {
    if (why != nullptr) {
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        *why = text;
    }
    return false;
}

// ---- names ----

uint64_t crc64Redis(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // The low byte of the register mixed with the input byte picks the entry; the register
        // then shifts right by eight.
        crc = kCrc64Table.value[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

std::string pizFileName(int64_t t, const std::string& accessKey) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%" PRId64, t);
    const std::string text = digits + accessKey;
    std::snprintf(digits, sizeof digits, "%" PRIu64, crc64Redis(text.data(), text.size()));
    return digits + std::string(kPizExtension);
}

std::string pizFilePath(const std::string& workingDir, const std::string& accessKey, int64_t t) {
    return workingDir + accessKey + "/" + pizFileName(t, accessKey);
}

bool pizNameAcceptable(const std::string& name, std::string* why) {
    if (name.empty()) {
        return pizFail(why, "is empty");
    }
    if (name.size() >= kPizNameSize) {
        return pizFail(why, "is %zu characters long; at most %zu fit", name.size(),
                       kPizNameSize - 1);
    }
    if (name.find('\0') != std::string::npos) {
        return pizFail(why, "contains a NUL");
    }
    if (name[0] == '/') {
        return pizFail(why, "is absolute");
    }
    if (name.find('\\') != std::string::npos) {
        return pizFail(why, "contains a backslash");
    }
    const auto first = static_cast<unsigned char>(name[0]);
    if (name.size() >= 2 && name[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
        return pizFail(why, "starts with a drive prefix");
    }
    std::size_t start = 0;
    // Uses <= so a trailing slash yields a last, empty level: for "a/" the level "a" is taken,
    // start becomes 2, no slash follows, and the empty level from 2 to 2 is refused; "a//b" fails
    // on its middle level.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string level = name.substr(start, end - start);
        if (level.empty()) {
            return pizFail(why, "has an empty level");
        }
        if (level == "." || level == "..") {
            return pizFail(why, "has a \"%s\" level", level.c_str());
        }
        start = end + 1;
    }
    return true;
}

// ---- header ----

void encodePizHeader(const PizHeader& header, unsigned char (&out)[kPizHeaderSize]) {
    putU32(out + 0, header.fileCount);
    putU32(out + 4, header.infoOffset);
    putU32(out + 8, header.infoSize);
    putU32(out + 12, header.dataOffset);
    putU32(out + 16, header.dataSize);
}

// ---- PizWriter ----

PizWriter::DataArea::DataArea(DataArea&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)),
      m_reserved(std::exchange(other.m_reserved, 0)),
      m_committed(std::exchange(other.m_committed, 0)),
      m_size(std::exchange(other.m_size, 0)) {}

PizWriter::DataArea& PizWriter::DataArea::operator=(DataArea&& other) noexcept {
    if (this != &other) {
        release();
        m_base = std::exchange(other.m_base, nullptr);
        m_reserved = std::exchange(other.m_reserved, 0);
        m_committed = std::exchange(other.m_committed, 0);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PizWriter::DataArea::~DataArea() {
    release();
}

void PizWriter::DataArea::release() {
    if (m_base != nullptr) {
        releaseAddressSpace(m_base, m_reserved);
        m_base = nullptr;
    }
    m_reserved = m_committed = m_size = 0;
}

bool PizWriter::DataArea::makeRoom(std::size_t extra) {
    if (m_base == nullptr) {
        // The first call reserves address space without committing memory; if even the smallest
        // reservation is refused, m_base stays null and a later call tries again.
        for (std::size_t bytes = kDataReservation; bytes >= kSmallestDataReservation; bytes /= 2) {
            m_base = static_cast<unsigned char*>(reserveAddressSpace(bytes));
            if (m_base != nullptr) {
                m_reserved = bytes;
                break;
            }
        }
        if (m_base == nullptr) {
            return false;
        }
    }
    // m_size never exceeds m_reserved, so this subtraction cannot wrap, as the sum m_size + extra
    // could.
    if (extra > m_reserved - m_size) {
        return false;
    }
    const std::size_t needed = m_size + extra;
    if (needed <= m_committed) {
        return true;
    }
    const std::size_t step = kAddressSpaceCommitStep;
    // Rounds the need up to whole commit steps, capped at the reservation: with a step S, a need
    // of S + 1 commits 2S.
    const std::size_t target = std::min(m_reserved, (needed + step - 1) / step * step);
    if (!commitAddressSpace(m_base, m_committed, target)) {
        return false;
    }
    if (target > kLargePagesFrom) {
        // Marks only the newly committed part above the first 16 MiB, so a small pack keeps
        // ordinary pages and no range is marked twice.
        preferLargePages(m_base, std::max(m_committed, kLargePagesFrom), target);
    }
    m_committed = target;
    return true;
}

const unsigned char* PizWriter::DataArea::data() const {
    return m_base != nullptr ? m_base : &s_emptyDataArea;
}

// Zero-filled up front, so each name field is already NUL-padded when a name is copied in.
PizWriter::PizWriter(std::size_t fileCount) : m_table(fileCount * kPizEntrySize, 0) {}

int PizWriter::addFile(const std::string& name, const unsigned char* data, std::size_t size) {
    if (!pizNameAcceptable(name)) {
        return Z_DATA_ERROR;
    }
    if (size > kPizMaxOriginalSize || m_files >= kPizMaxFileCount) {
        return Z_BUF_ERROR;
    }
    // compressBound is zlib's worst case for size bytes, so compress cannot run out of room; the
    // floor keeps at least 128 bytes.
    const uLong capacity = std::max(compressBound(static_cast<uLong>(size)), kMinStreamCapacity);
    if (!m_data.makeRoom(capacity)) {
        return Z_MEM_ERROR;
    }
    // Straight into the end of the data area: no second copy of the stream.
    uLongf produced = capacity;
    // zlib gets a real address even when data is null for an empty file.
    static const unsigned char kNothing = 0;
    // Writes past the area's size before it grows; if a later check refuses the file, the bytes
    // stay beyond size() and the next file overwrites them.
    const int result = compress(m_data.end(), &produced, data != nullptr ? data : &kNothing,
                                static_cast<uLong>(size));
    if (result != Z_OK) {
        return result;
    }
    // The stream's real length is known only now, so the 32-bit data limit is checked after
    // compressing but before anything is recorded.
    if (m_data.size() + produced > kPizMaxDataSize) {
        return Z_BUF_ERROR;
    }
    if ((m_files + 1) * kPizEntrySize > m_table.size()) {
        m_table.resize((m_files + 1) * kPizEntrySize, 0);
    }
    unsigned char* entry = m_table.data() + m_files * kPizEntrySize;
    std::memcpy(entry, name.data(), name.size());  // the rest of the field is already zero
    // The offset is the data size before this file's stream counts: a first stream of 40 bytes
    // puts the second at offset 40.
    putU32(entry + kPizEntryOffsetField, static_cast<uint32_t>(m_data.size()));
    putU32(entry + kPizEntryCompressedSizeField, static_cast<uint32_t>(produced));
    putU32(entry + kPizEntryOriginalSizeField, static_cast<uint32_t>(size));
    m_data.grow(produced);
    ++m_files;
    return Z_OK;
}

int PizWriter::compressTable() {
    const std::size_t length = tableLength();
    m_compressedTable.resize(compressBound(static_cast<uLong>(length)));
    uLongf produced = static_cast<uLongf>(m_compressedTable.size());
    static const unsigned char kNothing = 0;
    const int result =
        compress(m_compressedTable.data(), &produced, length > 0 ? m_table.data() : &kNothing,
                 static_cast<uLong>(length));
    m_compressedTable.resize(result == Z_OK ? produced : 0);
    return result;
}

std::size_t PizWriter::fileCount() const {
    return m_files;
}

std::size_t PizWriter::tableLength() const {
    return m_files * kPizEntrySize;
}

PizHeader PizWriter::header() const {
    PizHeader header;
    header.fileCount = static_cast<uint32_t>(m_files);
    header.infoOffset = kPizHeaderSize;
    header.infoSize = static_cast<uint32_t>(m_compressedTable.size());
    // The data area follows the header and compressed table: a 30-byte compressed table puts it at
    // offset 50.
    header.dataOffset = static_cast<uint32_t>(kPizHeaderSize + m_compressedTable.size());
    header.dataSize = static_cast<uint32_t>(m_data.size());
    return header;
}

const std::vector<unsigned char>& PizWriter::compressedTable() const {
    return m_compressedTable;
}

const unsigned char* PizWriter::dataArea() const {
    return m_data.data();
}

std::size_t PizWriter::dataSize() const {
    return m_data.size();
}

std::size_t PizWriter::dataCommitted() const {
    return m_data.committed();
}

}  // namespace corvane
