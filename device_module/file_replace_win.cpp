#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "file_replace.h"

namespace tesvion {
namespace platform {

bool syncToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) {
        return false;
    }
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // Unlike the C library's rename, replaces an existing file.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
}  // namespace tesvion
