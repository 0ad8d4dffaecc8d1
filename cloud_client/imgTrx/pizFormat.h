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
constexpr char kPizExtension[] = ".piz";

struct PizHeader {
    uint32_t fileCount = 0;
    uint32_t infoOffset = kPizHeaderSize;
    uint32_t infoSize = 0;
    uint32_t dataOffset = kPizHeaderSize;
    uint32_t dataSize = 0;
};

struct PizFileEntry {
    std::string name;  // relative to the collection folder, "/" between levels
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

// The 20 header bytes, little-endian.
void encodePizHeader(const PizHeader& header, unsigned char (&out)[kPizHeaderSize]);

// One pass of the packer, held in memory: files are compressed one at a time and appended, then
// the entry table is compressed. Callers write header(), compressedTable() and dataArea() in
// that order.
class PizWriter {
  public:
    // Room for fileCount entries (fileCount x 268 bytes, zero-filled).
    explicit PizWriter(std::size_t fileCount);

    // Compresses size bytes at data (zlib, default level) under name and appends the stream and
    // the entry. Returns zlib's result (0 on success). A name of kPizNameSize characters or more
    // is refused with Z_DATA_ERROR and nothing is appended.
    int addFile(const std::string& name, const unsigned char* data, std::size_t size);

    // Compresses the entry table of the files added so far. Returns zlib's result.
    int compressTable();

    std::size_t fileCount() const;
    std::size_t tableLength() const;  // fileCount() x 268
    PizHeader header() const;         // valid after compressTable()
    const std::vector<unsigned char>& compressedTable() const;
    const unsigned char* dataArea() const;
    std::size_t dataSize() const;

  private:
    std::vector<unsigned char> m_table;  // fileCount x 268 bytes, filled entry by entry
    std::size_t m_files = 0;
    std::vector<unsigned char> m_compressedTable;
    std::vector<unsigned char> m_data;  // the data area
};

// Reads a pack file, checking every field against the file before using it.
class PizReader {
  public:
    // Reads and checks the header and the entry table. Returns false with a reason in why.
    bool open(const std::string& path, std::string* why = nullptr);

    const PizHeader& header() const { return m_header; }
    const std::vector<PizFileEntry>& entries() const { return m_entries; }

    // Inflates entry index to exactly its originalSize bytes. Returns false with a reason.
    bool extract(std::size_t index, std::vector<unsigned char>& out,
                 std::string* why = nullptr) const;

  private:
    std::string m_path;
    uint64_t m_fileSize = 0;
    PizHeader m_header;
    std::vector<PizFileEntry> m_entries;
};

}  // namespace corvane
