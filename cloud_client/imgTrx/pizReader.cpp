/*
 * Reads image packs back, checking every field against the file before trusting it. open requires
 * the file to be exactly header plus table plus data, bounds the entry count before allocating,
 * inflates the table to its exact length, checks each name and that streams tile the data area,
 * and only then stores the header and entries. extract reopens the file by path, refuses it if its
 * size changed, and inflates one entry to its declared size. inflateExact, shared by both, refuses
 * streams that inflate to more or fewer bytes or leave input behind.
 */
#include "imgTrx/pizReader.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/pathText.h"
#include "imgTrx/pizReason.h"

namespace corvane {

namespace {

uint32_t getU32(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

struct InflateStream {
    z_stream stream{};
    bool started = false;
    // started records whether inflateInit succeeded, so the destructor ends only a stream that was
    // begun and every exit path frees zlib's state.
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
        return pizFail(why, "zlib could not start inflating");
    }
    z_stream& s = zlib.stream;
    // spare gives zlib a writable byte both for an empty output and for the probe past the end.
    unsigned char spare = 0;
    s.next_in = const_cast<Bytef*>(in);  // zlib's interface is not const; it only reads
    s.avail_in = static_cast<uInt>(inLength);
    s.next_out = outLength > 0 ? out : &spare;
    s.avail_out = static_cast<uInt>(outLength);
    int result = inflate(&s, Z_FINISH);
    // Counted before the probe below, which writes only into spare and must not change the count.
    const std::size_t produced = outLength - s.avail_out;
    // Example with 100 declared bytes: a stream of exactly 100 fills out and the probe returns
    // Z_STREAM_END with spare untouched; one of 101 fills out, the probe writes its last byte into
    // spare, avail_out reaches 0 and it is refused.
    if (s.avail_out == 0 && (result == Z_OK || result == Z_BUF_ERROR)) {
        // Full, but not known to be at its end: one more byte tells.
        s.next_out = &spare;
        s.avail_out = 1;
        result = inflate(&s, Z_FINISH);
        if (s.avail_out == 0) {
            return pizFail(why, "the stream inflates to more than the declared %zu bytes",
                           outLength);
        }
    }
    switch (result) {
        case Z_STREAM_END:
            break;
        case Z_NEED_DICT:
            return pizFail(why, "the stream needs a preset dictionary");
        case Z_DATA_ERROR:
            return pizFail(why, "the stream is not valid zlib data (%s)",
                           s.msg != nullptr ? s.msg : "no detail");
        case Z_MEM_ERROR:
            return pizFail(why, "zlib ran out of memory");
        default:  // input used up before the stream's end
            return pizFail(why, "the stream is cut short after %zu bytes of input", inLength);
    }
    if (produced != outLength) {
        return pizFail(why, "the stream inflates to %zu bytes, fewer than the declared %zu",
                       produced, outLength);
    }
    if (s.avail_in != 0) {
        return pizFail(why, "%u bytes follow the end of the stream", s.avail_in);
    }
    return true;
}

bool readAt(std::ifstream& file, uint64_t offset, unsigned char* out, std::size_t length) {
    // Clears eof and fail left by an earlier short read, since a seek on a failed stream does
    // nothing.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
    return file && static_cast<std::size_t>(file.gcount()) == length;
}

}  // namespace

PizHeader decodePizHeader(const unsigned char (&in)[kPizHeaderSize]) {
    PizHeader header;
    header.fileCount = getU32(in + 0);
    header.infoOffset = getU32(in + 4);
    header.infoSize = getU32(in + 8);
    header.dataOffset = getU32(in + 12);
    header.dataSize = getU32(in + 16);
    return header;
}

bool PizReader::open(const std::string& path, std::string* why) {
    // Everything is reset first, so after a failed open the reader holds no entries from a
    // previous pack.
    m_path = path;
    m_fileSize = 0;
    m_header = PizHeader();
    m_entries.clear();

    std::error_code error;
    const uint64_t fileSize = std::filesystem::file_size(toFsPath(path), error);
    std::ifstream file(toFsPath(path), std::ios::binary);
    if (error || !file) {
        return pizFail(why, "cannot read the file%s%s", error ? ": " : "",
                       error ? error.message().c_str() : "");
    }
    unsigned char raw[kPizHeaderSize];
    if (fileSize < kPizHeaderSize || !readAt(file, 0, raw, sizeof raw)) {
        return pizFail(why, "truncated header: the file has %llu bytes, a header takes %zu",
                       static_cast<unsigned long long>(fileSize), kPizHeaderSize);
    }
    const PizHeader header = decodePizHeader(raw);
    // Widened to 64 bits so 20 + infoSize + dataSize cannot wrap even with both at 0xFFFFFFFF.
    const uint64_t infoSize = header.infoSize;
    const uint64_t dataSize = header.dataSize;
    if (header.infoOffset != kPizHeaderSize) {
        return pizFail(why, "infoOffset is %u, not %zu", header.infoOffset, kPizHeaderSize);
    }
    // The table must start right after the header and the data right after the table: infoSize 30
    // requires dataOffset 50.
    if (header.dataOffset != kPizHeaderSize + infoSize) {
        return pizFail(why, "dataOffset is %u, not 20 + infoSize (%llu)", header.dataOffset,
                       static_cast<unsigned long long>(kPizHeaderSize + infoSize));
    }
    const uint64_t declared = kPizHeaderSize + infoSize + dataSize;
    if (declared > fileSize) {
        return pizFail(why, "the header declares %llu bytes but the file has %llu",
                       static_cast<unsigned long long>(declared),
                       static_cast<unsigned long long>(fileSize));
    }
    if (declared < fileSize) {
        return pizFail(why, "%llu bytes follow the data area",
                       static_cast<unsigned long long>(fileSize - declared));
    }
    // Bounds on fileCount before the table is allocated: an absolute one, what the compressed
    // table can inflate to, and the shortest stream each entry needs in the data area.
    const uint64_t tableLength = uint64_t{header.fileCount} * kPizEntrySize;
    if (header.fileCount > kPizMaxFileCount) {
        return pizFail(why, "fileCount %u exceeds the limit of %u", header.fileCount,
                       kPizMaxFileCount);
    }
    // With infoSize 10 the table can inflate to at most 10320 bytes, so fileCount may be at most
    // 38; the 64-bit product cannot overflow.
    if (tableLength > infoSize * kPizMaxInflateRatio) {
        return pizFail(why,
                       "fileCount %u needs a %llu-byte table, more than %llu compressed bytes "
                       "can inflate to",
                       header.fileCount, static_cast<unsigned long long>(tableLength),
                       static_cast<unsigned long long>(infoSize));
    }
    // Each entry needs a stream of at least 8 bytes: a dataSize of 80 allows at most 10 entries.
    if (header.fileCount > dataSize / kPizMinStreamSize) {
        return pizFail(why, "fileCount %u needs at least %u data bytes per entry, dataSize is %llu",
                       header.fileCount, kPizMinStreamSize,
                       static_cast<unsigned long long>(dataSize));
    }

    // Both allocations are bounded now: infoSize by the file's real size, the table by the
    // fileCount limit.
    std::vector<unsigned char> compressed(static_cast<std::size_t>(infoSize));
    std::vector<unsigned char> table(static_cast<std::size_t>(tableLength));
    if (!readAt(file, kPizHeaderSize, compressed.data(), compressed.size())) {
        return pizFail(why, "cannot read the entry table");
    }
    std::string reason;
    // The table must inflate to exactly fileCount x 268 bytes, so every entry below is fully
    // present.
    if (!inflateExact(compressed.data(), compressed.size(), table.data(), table.size(), &reason)) {
        return pizFail(why, "entry table: %s", reason.c_str());
    }

    std::vector<PizFileEntry> entries(header.fileCount);
    uint64_t next = 0;  // where the next stream must start: streams tile the data area in order
    for (uint32_t i = 0; i < header.fileCount; ++i) {
        const unsigned char* raw = table.data() + std::size_t{i} * kPizEntrySize;
        // The name must end within its 256-byte field; the search never reads past it into the
        // offset fields.
        const void* nul = std::memchr(raw, '\0', kPizNameSize);
        if (nul == nullptr) {
            return pizFail(why, "entry %u: the name has no terminating NUL", i);
        }
        PizFileEntry& entry = entries[i];
        entry.name.assign(reinterpret_cast<const char*>(raw),
                          static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - raw));
        // Applies the writer's own rule, so a pack the writer could not produce is refused here
        // too.
        if (!pizNameAcceptable(entry.name, &reason)) {
            return pizFail(why, "entry %u: the name \"%s\" %s", i, escapeForLog(entry.name).c_str(),
                           reason.c_str());
        }
        entry.offset = getU32(raw + kPizEntryOffsetField);
        entry.compressedSize = getU32(raw + kPizEntryCompressedSizeField);
        entry.originalSize = getU32(raw + kPizEntryOriginalSizeField);
        // Streams must tile the data area in entry order: the first starts at 0, each next one
        // where the previous ended, so sizes 40 and 25 put the second at 40 and the third at 65.
        if (entry.offset != next) {
            return pizFail(why, "entry %u: offset %u, but its stream must start at %llu", i,
                           entry.offset, static_cast<unsigned long long>(next));
        }
        if (next + entry.compressedSize > dataSize) {
            return pizFail(why, "entry %u: %u bytes at offset %u run past the %llu-byte data area",
                           i, entry.compressedSize, entry.offset,
                           static_cast<unsigned long long>(dataSize));
        }
        if (entry.compressedSize < kPizMinStreamSize) {
            return pizFail(why, "entry %u: compressedSize %u is shorter than any zlib stream", i,
                           entry.compressedSize);
        }
        if (entry.originalSize > kPizMaxOriginalSize) {
            return pizFail(why, "entry %u: originalSize %u exceeds the limit of %u", i,
                           entry.originalSize, kPizMaxOriginalSize);
        }
        // compressedSize is promoted to 64 bits by the ratio's type, so the product cannot wrap: 8
        // compressed bytes allow at most 8256 original bytes.
        if (entry.originalSize > entry.compressedSize * kPizMaxInflateRatio) {
            return pizFail(why,
                           "entry %u: originalSize %u is more than %u compressed bytes can "
                           "inflate to",
                           i, entry.originalSize, entry.compressedSize);
        }
        next += entry.compressedSize;
    }
    // Each entry fit, but the streams must also reach the end; otherwise bytes at the end of the
    // data area would belong to no entry.
    if (next != dataSize) {
        return pizFail(why, "the entries cover %llu of the data area's %llu bytes",
                       static_cast<unsigned long long>(next),
                       static_cast<unsigned long long>(dataSize));
    }
    // Stored only after every check passed, so extract sees either a fully checked pack or none.
    m_fileSize = fileSize;
    m_header = header;
    m_entries = std::move(entries);
    return true;
}

bool PizReader::extract(std::size_t index, std::vector<unsigned char>& out,
                        std::string* why) const {
    out.clear();
    if (index >= m_entries.size()) {
        return pizFail(why, "no entry %zu: the pack has %zu", index, m_entries.size());
    }
    const PizFileEntry& entry = m_entries[index];
    // The file is reopened by path for each entry; a size different from the one open checked
    // means the file was replaced or cut, and its entries no longer apply.
    std::ifstream file(toFsPath(m_path), std::ios::binary);
    std::error_code error;
    if (!file || std::filesystem::file_size(toFsPath(m_path), error) != m_fileSize || error) {
        return pizFail(why, "entry %zu: the file is gone or changed since it was opened", index);
    }
    std::vector<unsigned char> compressed(entry.compressedSize);
    if (!readAt(file, uint64_t{m_header.dataOffset} + entry.offset, compressed.data(),
                compressed.size())) {
        return pizFail(why, "entry %zu: cannot read its stream", index);
    }
    // originalSize was bounded by open against the compressed size, so this allocation is at most
    // 1032 times what was read.
    out.resize(entry.originalSize);
    std::string reason;
    if (!inflateExact(compressed.data(), compressed.size(), out.data(), out.size(), &reason)) {
        // Emptied on failure so a caller never sees a partly inflated file.
        out.clear();
        return pizFail(why, "entry %zu (%s): %s", index, escapeForLog(entry.name).c_str(),
                       reason.c_str());
    }
    return true;
}

}  // namespace corvane
