/*
 * Provides the file operations on POSIX by handing the UTF-8 path's bytes straight to the C
 * library and system calls.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "native_file.h"

namespace tesvion {
namespace platform {

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool removeFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool pathExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

bool syncToDisk(std::FILE* stream) {
    // fflush moves the stream's buffer to the system first; fsync then forces the file's data to
    // disk.
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
}  // namespace tesvion
