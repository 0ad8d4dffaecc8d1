/*
 * Opens a file by its UTF-8 path; fopen takes the bytes unchanged.
 */
#include "file_open.h"

namespace test_support {

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace test_support
