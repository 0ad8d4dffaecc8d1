/*
 * std::fopen takes the path bytes as they are; no long-path form is needed.
 */
#include "base/fileOpen.h"

namespace corvane {

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace corvane
