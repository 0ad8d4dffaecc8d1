#include "imgTrx/pizFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "imgTrx/addressSpace.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

// ---- CRC-64/REDIS ----

struct Crc64Table {
    uint64_t value[256] = {};
};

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

uint32_t getU32(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

constexpr std::size_t kEntryOffsetField = 256;
constexpr std::size_t kEntryCompressedSizeField = 260;
constexpr std::size_t kEntryOriginalSizeField = 264;

// ---- writer ----

// The file's stream gets at least this much room, however small the file.
constexpr uLong kMinStreamCapacity = 128;

// The data area's reservation: the 4 GiB the format allows plus a worst-case stream of the largest
// file, so a stream never lacks room before its real size is known. Where the system grants less
// address space, smaller reservations are tried down to the last.
constexpr std::size_t kDataReservation = std::size_t{8} << 30;
constexpr std::size_t kSmallestDataReservation = std::size_t{64} << 20;

// Past this much, the data area asks for large pages: first touches of fresh memory are costly
// (on virtual machines most of all) and a large page takes one fault where small ones take 512,
// while the memory a large page may hold unused stays small beside the area's size.
constexpr std::size_t kLargePagesFrom = std::size_t{16} << 20;

unsigned char s_emptyDataArea = 0;

// ---- reader ----

// Sets why (when asked for) to the printf-formatted reason and returns false.
bool fail(std::string* why, const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);

bool fail(std::string* why, const char* format, ...) {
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

struct InflateStream {
    z_stream stream{};
    bool started = false;
    InflateStream() { started = inflateInit(&stream) == Z_OK; }
    ~InflateStream() {
        if (started) {
            inflateEnd(&stream);
        }
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

// Inflates the zlib stream of inLength bytes at in to exactly outLength bytes at out: a stream
// that ends early, would go on past outLength or leaves input behind is refused. At most
// outLength + 1 bytes are ever produced, so the work is bounded by what the caller allocated.
bool inflateExact(const unsigned char* in, std::size_t inLength, unsigned char* out,
                  std::size_t outLength, std::string* why) {
    InflateStream zlib;
    if (!zlib.started) {
        return fail(why, "zlib could not start inflating");
    }
    z_stream& s = zlib.stream;
    unsigned char spare = 0;
    s.next_in = const_cast<Bytef*>(in);  // zlib's interface is not const; it only reads
    s.avail_in = static_cast<uInt>(inLength);
    s.next_out = outLength > 0 ? out : &spare;
    s.avail_out = static_cast<uInt>(outLength);
    int result = inflate(&s, Z_FINISH);
    const std::size_t produced = outLength - s.avail_out;
    if (s.avail_out == 0 && (result == Z_OK || result == Z_BUF_ERROR)) {
        // Full, but not known to be at its end: one more byte tells.
        s.next_out = &spare;
        s.avail_out = 1;
        result = inflate(&s, Z_FINISH);
        if (s.avail_out == 0) {
            return fail(why, "the stream inflates to more than the declared %zu bytes", outLength);
        }
    }
    switch (result) {
        case Z_STREAM_END:
            break;
        case Z_NEED_DICT:
            return fail(why, "the stream needs a preset dictionary");
        case Z_DATA_ERROR:
            return fail(why, "the stream is not valid zlib data (%s)",
                        s.msg != nullptr ? s.msg : "no detail");
        case Z_MEM_ERROR:
            return fail(why, "zlib ran out of memory");
        default:  // input used up before the stream's end
            return fail(why, "the stream is cut short after %zu bytes of input", inLength);
    }
    if (produced != outLength) {
        return fail(why, "the stream inflates to %zu bytes, fewer than the declared %zu", produced,
                    outLength);
    }
    if (s.avail_in != 0) {
        return fail(why, "%u bytes follow the end of the stream", s.avail_in);
    }
    return true;
}

bool readAt(std::ifstream& file, uint64_t offset, unsigned char* out, std::size_t length) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
    return file && static_cast<std::size_t>(file.gcount()) == length;
}

}  // namespace

// ---- names ----

uint64_t crc64Redis(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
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
        return fail(why, "is empty");
    }
    if (name.size() >= kPizNameSize) {
        return fail(why, "is %zu characters long; at most %zu fit", name.size(), kPizNameSize - 1);
    }
    if (name.find('\0') != std::string::npos) {
        return fail(why, "contains a NUL");
    }
    if (name[0] == '/') {
        return fail(why, "is absolute");
    }
    if (name.find('\\') != std::string::npos) {
        return fail(why, "contains a backslash");
    }
    const auto first = static_cast<unsigned char>(name[0]);
    if (name.size() >= 2 && name[1] == ':' &&
        ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
        return fail(why, "starts with a drive prefix");
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string level = name.substr(start, end - start);
        if (level.empty()) {
            return fail(why, "has an empty level");
        }
        if (level == "." || level == "..") {
            return fail(why, "has a \"%s\" level", level.c_str());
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

PizHeader decodePizHeader(const unsigned char (&in)[kPizHeaderSize]) {
    PizHeader header;
    header.fileCount = getU32(in + 0);
    header.infoOffset = getU32(in + 4);
    header.infoSize = getU32(in + 8);
    header.dataOffset = getU32(in + 12);
    header.dataSize = getU32(in + 16);
    return header;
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
    if (extra > m_reserved - m_size) {
        return false;
    }
    const std::size_t needed = m_size + extra;
    if (needed <= m_committed) {
        return true;
    }
    const std::size_t step = kAddressSpaceCommitStep;
    const std::size_t target = std::min(m_reserved, (needed + step - 1) / step * step);
    if (!commitAddressSpace(m_base, m_committed, target)) {
        return false;
    }
    if (target > kLargePagesFrom) {
        preferLargePages(m_base, std::max(m_committed, kLargePagesFrom), target);
    }
    m_committed = target;
    return true;
}

const unsigned char* PizWriter::DataArea::data() const {
    return m_base != nullptr ? m_base : &s_emptyDataArea;
}

PizWriter::PizWriter(std::size_t fileCount) : m_table(fileCount * kPizEntrySize, 0) {}

int PizWriter::addFile(const std::string& name, const unsigned char* data, std::size_t size) {
    if (!pizNameAcceptable(name)) {
        return Z_DATA_ERROR;
    }
    if (size > kPizMaxOriginalSize || m_files >= kPizMaxFileCount) {
        return Z_BUF_ERROR;
    }
    const uLong capacity = std::max(compressBound(static_cast<uLong>(size)), kMinStreamCapacity);
    if (!m_data.makeRoom(capacity)) {
        return Z_MEM_ERROR;
    }
    // Straight into the end of the data area: no second copy of the stream.
    uLongf produced = capacity;
    static const unsigned char kNothing = 0;
    const int result = compress(m_data.end(), &produced, data != nullptr ? data : &kNothing,
                                static_cast<uLong>(size));
    if (result != Z_OK) {
        return result;
    }
    if (m_data.size() + produced > kPizMaxDataSize) {
        return Z_BUF_ERROR;
    }
    if ((m_files + 1) * kPizEntrySize > m_table.size()) {
        m_table.resize((m_files + 1) * kPizEntrySize, 0);
    }
    unsigned char* entry = m_table.data() + m_files * kPizEntrySize;
    std::memcpy(entry, name.data(), name.size());  // the rest of the field is already zero
    putU32(entry + kEntryOffsetField, static_cast<uint32_t>(m_data.size()));
    putU32(entry + kEntryCompressedSizeField, static_cast<uint32_t>(produced));
    putU32(entry + kEntryOriginalSizeField, static_cast<uint32_t>(size));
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

// ---- PizReader ----

bool PizReader::open(const std::string& path, std::string* why) {
    m_path = path;
    m_fileSize = 0;
    m_header = PizHeader();
    m_entries.clear();

    std::error_code error;
    const uint64_t fileSize = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) {
        return fail(why, "cannot read the file%s%s", error ? ": " : "",
                    error ? error.message().c_str() : "");
    }
    unsigned char raw[kPizHeaderSize];
    if (fileSize < kPizHeaderSize || !readAt(file, 0, raw, sizeof raw)) {
        return fail(why, "truncated header: the file has %llu bytes, a header takes %zu",
                    static_cast<unsigned long long>(fileSize), kPizHeaderSize);
    }
    const PizHeader header = decodePizHeader(raw);
    const uint64_t infoSize = header.infoSize;
    const uint64_t dataSize = header.dataSize;
    if (header.infoOffset != kPizHeaderSize) {
        return fail(why, "infoOffset is %u, not %zu", header.infoOffset, kPizHeaderSize);
    }
    if (header.dataOffset != kPizHeaderSize + infoSize) {
        return fail(why, "dataOffset is %u, not 20 + infoSize (%llu)", header.dataOffset,
                    static_cast<unsigned long long>(kPizHeaderSize + infoSize));
    }
    const uint64_t declared = kPizHeaderSize + infoSize + dataSize;
    if (declared > fileSize) {
        return fail(why, "the header declares %llu bytes but the file has %llu",
                    static_cast<unsigned long long>(declared),
                    static_cast<unsigned long long>(fileSize));
    }
    if (declared < fileSize) {
        return fail(why, "%llu bytes follow the data area",
                    static_cast<unsigned long long>(fileSize - declared));
    }
    // Bounds on fileCount before the table is allocated: an absolute one, what the compressed
    // table can inflate to, and the shortest stream each entry needs in the data area.
    const uint64_t tableLength = uint64_t{header.fileCount} * kPizEntrySize;
    if (header.fileCount > kPizMaxFileCount) {
        return fail(why, "fileCount %u exceeds the limit of %u", header.fileCount,
                    kPizMaxFileCount);
    }
    if (tableLength > infoSize * kPizMaxInflateRatio) {
        return fail(why,
                    "fileCount %u needs a %llu-byte table, more than %llu compressed bytes "
                    "can inflate to",
                    header.fileCount, static_cast<unsigned long long>(tableLength),
                    static_cast<unsigned long long>(infoSize));
    }
    if (header.fileCount > dataSize / kPizMinStreamSize) {
        return fail(why, "fileCount %u needs at least %u data bytes per entry, dataSize is %llu",
                    header.fileCount, kPizMinStreamSize, static_cast<unsigned long long>(dataSize));
    }

    std::vector<unsigned char> compressed(static_cast<std::size_t>(infoSize));
    std::vector<unsigned char> table(static_cast<std::size_t>(tableLength));
    if (!readAt(file, kPizHeaderSize, compressed.data(), compressed.size())) {
        return fail(why, "cannot read the entry table");
    }
    std::string reason;
    if (!inflateExact(compressed.data(), compressed.size(), table.data(), table.size(), &reason)) {
        return fail(why, "entry table: %s", reason.c_str());
    }

    std::vector<PizFileEntry> entries(header.fileCount);
    uint64_t next = 0;  // where the next stream must start: streams tile the data area in order
    for (uint32_t i = 0; i < header.fileCount; ++i) {
        const unsigned char* raw = table.data() + std::size_t{i} * kPizEntrySize;
        const void* nul = std::memchr(raw, '\0', kPizNameSize);
        if (nul == nullptr) {
            return fail(why, "entry %u: the name has no terminating NUL", i);
        }
        PizFileEntry& entry = entries[i];
        entry.name.assign(reinterpret_cast<const char*>(raw),
                          static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - raw));
        if (!pizNameAcceptable(entry.name, &reason)) {
            return fail(why, "entry %u: the name \"%s\" %s", i, escapeForLog(entry.name).c_str(),
                        reason.c_str());
        }
        entry.offset = getU32(raw + kEntryOffsetField);
        entry.compressedSize = getU32(raw + kEntryCompressedSizeField);
        entry.originalSize = getU32(raw + kEntryOriginalSizeField);
        if (entry.offset != next) {
            return fail(why, "entry %u: offset %u, but its stream must start at %llu", i,
                        entry.offset, static_cast<unsigned long long>(next));
        }
        if (next + entry.compressedSize > dataSize) {
            return fail(why, "entry %u: %u bytes at offset %u run past the %llu-byte data area", i,
                        entry.compressedSize, entry.offset,
                        static_cast<unsigned long long>(dataSize));
        }
        if (entry.compressedSize < kPizMinStreamSize) {
            return fail(why, "entry %u: compressedSize %u is shorter than any zlib stream", i,
                        entry.compressedSize);
        }
        if (entry.originalSize > kPizMaxOriginalSize) {
            return fail(why, "entry %u: originalSize %u exceeds the limit of %u", i,
                        entry.originalSize, kPizMaxOriginalSize);
        }
        if (entry.originalSize > entry.compressedSize * kPizMaxInflateRatio) {
            return fail(why,
                        "entry %u: originalSize %u is more than %u compressed bytes can "
                        "inflate to",
                        i, entry.originalSize, entry.compressedSize);
        }
        next += entry.compressedSize;
    }
    if (next != dataSize) {
        return fail(why, "the entries cover %llu of the data area's %llu bytes",
                    static_cast<unsigned long long>(next),
                    static_cast<unsigned long long>(dataSize));
    }
    m_fileSize = fileSize;
    m_header = header;
    m_entries = std::move(entries);
    return true;
}

bool PizReader::extract(std::size_t index, std::vector<unsigned char>& out,
                        std::string* why) const {
    out.clear();
    if (index >= m_entries.size()) {
        return fail(why, "no entry %zu: the pack has %zu", index, m_entries.size());
    }
    const PizFileEntry& entry = m_entries[index];
    std::ifstream file(m_path, std::ios::binary);
    std::error_code error;
    if (!file || std::filesystem::file_size(m_path, error) != m_fileSize || error) {
        return fail(why, "entry %zu: the file is gone or changed since it was opened", index);
    }
    std::vector<unsigned char> compressed(entry.compressedSize);
    if (!readAt(file, uint64_t{m_header.dataOffset} + entry.offset, compressed.data(),
                compressed.size())) {
        return fail(why, "entry %zu: cannot read its stream", index);
    }
    out.resize(entry.originalSize);
    std::string reason;
    if (!inflateExact(compressed.data(), compressed.size(), out.data(), out.size(), &reason)) {
        out.clear();
        return fail(why, "entry %zu (%s): %s", index, escapeForLog(entry.name).c_str(),
                    reason.c_str());
    }
    return true;
}

}  // namespace corvane
