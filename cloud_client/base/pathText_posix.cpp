#include "base/pathText.h"

namespace corvane {

// A POSIX path is bytes: whatever the caller passed names the file it means.
std::string pathTextFromOutside(const std::string& text) {
    return text;
}

std::string folderAsNamed(const std::string& text) {
    return text;
}

std::filesystem::path toFsPath(const std::string& text) {
    return std::filesystem::path(text);
}

DatabaseLocation databaseLocation(const std::string& path) {
    return DatabaseLocation{path, nullptr};
}

}  // namespace corvane
