// Reading image packs back. The client only ever writes packs, so the reader is not part of the
// shipped library: it is its own static library, linked by the pack tool, the tests and the fuzz
// target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imgTrx/pizFormat.h"

namespace corvane {

// The 20 header bytes, as encodePizHeader() writes them.
PizHeader decodePizHeader(const unsigned char (&in)[kPizHeaderSize]);

// Reads a pack file, checking every field against the file before using it: the header against
// the file's real length, the table and each stream inflated to exactly their declared sizes, the
// entries tiling the data area in order with no gap or overlap (so the work done is linear in the
// file's length), the names by pizNameAcceptable(), and no size trusted for an allocation beyond
// what the bytes present can inflate to. Meant for packs from anywhere: tests, tools, fuzzing.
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
