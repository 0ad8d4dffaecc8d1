#include "test_support/directories.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "private_directory.h"

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir() : path_(createPrivateDirectory("eyehost-test-")) {
    if (path_.empty()) {
        throw std::runtime_error("no private temporary directory could be created");
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(fs::u8path(path_), ignored);
}

// Paths are UTF-8 text, so a folder in any script is entered (on Windows through the wide calls).
CurrentDirectory::CurrentDirectory(const std::string& directory)
    : previous_(fs::current_path().u8string()) {
    fs::current_path(fs::u8path(directory));
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(fs::u8path(previous_), ignored);
}

}  // namespace test_support
