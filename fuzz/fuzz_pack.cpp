// The image pack reader on arbitrary files: open, then extract every entry the table lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgTrx/pizFormat.h"
#include "imgTrx/pizReader.h"
#include "test_support/directories.h"

namespace {

// One private folder per process, in the temporary folder (point TMPDIR at a RAM-backed one for
// speed); each input overwrites the same file.
const std::string& packPath() {
    // Removed with its contents when the process ends.
    static const test_support::TempDir folder;
    static const std::string path = folder.path() + "/input.piz";
    return path;
}

bool writeFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!writeFile(packPath(), data, size)) {
        std::abort();
    }
    corvane::PizReader reader;
    if (!reader.open(packPath())) {
        return 0;
    }
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < reader.entries().size(); ++i) {
        const corvane::PizFileEntry& entry = reader.entries()[i];
        if (!corvane::pizNameAcceptable(entry.name)) {
            std::abort();  // open() promised to check every name
        }
        if (reader.extract(i, out) && out.size() != entry.originalSize) {
            std::abort();
        }
    }
    return 0;
}
