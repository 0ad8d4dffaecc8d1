// The image pack file (".piz"): a 20-byte header, the zlib-compressed entry table, then one zlib
// stream per packed file, back to back. All integers are unsigned 32-bit little-endian. The
// byte layout is described in docs/image-pack-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

constexpr std::size_t kPizHeaderSize = 20;
constexpr std::size_t kPizEntrySize = 268;
constexpr std::size_t kPizNameSize = 256;  // names hold at most 255 characters and a NUL
// Where an entry's 32-bit fields stand, after its name.
constexpr std::size_t kPizEntryOffsetField = 256;
constexpr std::size_t kPizEntryCompressedSizeField = 260;
constexpr std::size_t kPizEntryOriginalSizeField = 264;
constexpr char kPizExtension[] = ".piz";

// Limits of the format, which the writer keeps and the reader checks.
constexpr uint32_t kPizMaxOriginalSize = 0x7FFFFFFF;  // a packed file is smaller than 2 GiB
constexpr uint64_t kPizMaxDataSize = 0xFFFFFFFF;      // the data area's size is 32-bit
constexpr uint32_t kPizMaxFileCount = 1u << 20;       // a table of 268 MiB at most
// The shortest zlib stream (an empty file's) and deflate's largest expansion: every byte of a
// stream inflates to at most 1032 bytes, so a declared size beyond that is a lie.
constexpr uint32_t kPizMinStreamSize = 8;
constexpr uint64_t kPizMaxInflateRatio = 1032;

struct PizHeader {
    uint32_t fileCount = 0;
    uint32_t infoOffset = kPizHeaderSize;
    uint32_t infoSize = 0;
    uint32_t dataOffset = kPizHeaderSize;
    uint32_t dataSize = 0;
};

struct PizFileEntry {
    std::string name;     // relative to the collection folder, "/" between levels
    uint32_t offset = 0;  // from the start of the data area
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
};

// CRC-64/REDIS (reflected 0xAD93D23594C935A9, init 0, no final XOR).
uint64_t crc64Redis(const void* data, std::size_t length);

// "<CRC-64/REDIS of decimal(t) + accessKey>.piz".
std::string pizFileName(int64_t t, const std::string& accessKey);

// workingDir (ending in "/") + accessKey + "/" + pizFileName(t, accessKey).
std::string pizFilePath(const std::string& workingDir, const std::string& accessKey, int64_t t);

// The 20 header bytes, little-endian (decodePizHeader in pizReader.h reads them back).
void encodePizHeader(const PizHeader& header, unsigned char (&out)[kPizHeaderSize]);

// Whether name may stand in an entry: 1 to 255 characters, relative, "/" between levels, every
// level a real name (not empty, "." or ".."), no backslash, no drive prefix ("C:") and no NUL.
// Anything else could place an extracted file outside the folder it is extracted into. False
// with the reason in why.
bool pizNameAcceptable(const std::string& name, std::string* why = nullptr);

// One pass of the packer, held in memory: files are compressed one at a time and appended, then
// the entry table is compressed. Callers write header(), compressedTable() and dataArea() in
// that order.
//
// Memory: each file is compressed straight into the end of the data area, which grows in place
// inside address space reserved once (never copied to a larger block), so a pass holds one copy
// of the pack plus one file's worst-case stream.
class PizWriter {
  public:
    // Room for fileCount entries (fileCount x 268 bytes, zero-filled); more may be added.
    explicit PizWriter(std::size_t fileCount);
    PizWriter(PizWriter&&) noexcept = default;
    PizWriter& operator=(PizWriter&&) noexcept = default;
    PizWriter(const PizWriter&) = delete;
    PizWriter& operator=(const PizWriter&) = delete;

    // Compresses size bytes at data (zlib, default level) under name and appends the stream and
    // the entry. Returns zlib's result (0 on success). A name that pizNameAcceptable() refuses,
    // of kPizNameSize characters or more among them, is refused with Z_DATA_ERROR (which zlib's
    // compression never returns) and nothing is appended. A file larger than kPizMaxOriginalSize,
    // one that would take the data area past kPizMaxDataSize and one past the first
    // kPizMaxFileCount files give Z_BUF_ERROR, no memory for the data area Z_MEM_ERROR; nothing
    // is appended either.
    int addFile(const std::string& name, const unsigned char* data, std::size_t size);

    // Compresses the entry table of the files added so far. Returns zlib's result.
    int compressTable();

    std::size_t fileCount() const;
    std::size_t tableLength() const;  // fileCount() x 268
    PizHeader header() const;         // valid after compressTable()
    const std::vector<unsigned char>& compressedTable() const;
    const unsigned char* dataArea() const;  // never null
    std::size_t dataSize() const;
    // Memory committed to the data area so far (dataSize() rounded up to the commit step).
    std::size_t dataCommitted() const;

  private:
    // The data area: a reservation committed as it fills.
    class DataArea {
      public:
        DataArea() = default;
        DataArea(DataArea&& other) noexcept;
        DataArea& operator=(DataArea&& other) noexcept;
        DataArea(const DataArea&) = delete;
        DataArea& operator=(const DataArea&) = delete;
        ~DataArea();

        // Commits room for extra bytes past size(); false when the reservation cannot hold them.
        bool makeRoom(std::size_t extra);
        unsigned char* end() { return m_base + m_size; }
        void grow(std::size_t bytes) { m_size += bytes; }
        const unsigned char* data() const;
        std::size_t size() const { return m_size; }
        std::size_t committed() const { return m_committed; }

      private:
        void release();

        unsigned char* m_base = nullptr;
        std::size_t m_reserved = 0;
        std::size_t m_committed = 0;
        std::size_t m_size = 0;
    };

    std::vector<unsigned char> m_table;  // m_files x 268 bytes in use, filled entry by entry
    std::size_t m_files = 0;
    std::vector<unsigned char> m_compressedTable;
    DataArea m_data;
};

}  // namespace corvane
