/*
 * Provides the file operations on Windows: each UTF-8 path goes through toWidePath, which may add
 * the extended-length prefix to a long path, and then to the wide system calls; text that is not
 * valid UTF-8 fails the call.
 */
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "native_file.h"
#include "wide_path.h"

namespace tesvion {
namespace platform {

std::FILE* openFile(const std::string& path, const char* mode) {
    std::wstring widePathText;
    std::wstring wideMode;
    // The mode is converted too, since _wfopen takes it as wide text; either failed conversion
    // returns null.
    if (!toWidePath(path, widePathText) || !toWide(mode, wideMode)) {
        return nullptr;
    }
    return _wfopen(widePathText.c_str(), wideMode.c_str());
}

bool removeFile(const std::string& path) {
    std::wstring wide;
    return toWidePath(path, wide) && DeleteFileW(wide.c_str()) != 0;
}

bool pathExists(const std::string& path) {
    std::wstring wide;
    return toWidePath(path, wide) && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool syncToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) {
        return false;
    }
    // The stream's descriptor maps to its system handle; -1 means there is none, so the sync
    // fails.
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!toWidePath(from, wideFrom) || !toWidePath(to, wideTo)) {
        return false;
    }
    // Unlike the C library's rename, replaces an existing file.
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
}  // namespace tesvion
