// The settings file, corvane.json, with arbitrary contents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CertMgr/SystemVariable.h"
#include "test_support/directories.h"

namespace {

// One folder per process and one fixed file name in it; every input overwrites the same file, so
// the loader always finds the name it looks for.
const std::string& settingsPath() {
    // Removed with its contents when the process ends.
    static const test_support::TempDir folder;
    static const std::string path = folder.path() + "/corvane.json";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(settingsPath().c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    // A short write or a failed close aborts, since loading a truncated file would test bytes
    // other than the input.
    if (std::fclose(file) != 0 || !written) {
        std::abort();
    }
    corvane::CorvaneSettings settings;
    corvane::loadSettings(settingsPath(), settings);
    return 0;
}
