#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "base/fileReplace.h"
#include "base/longPath_win.h"

namespace corvane {

bool syncToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) {
        return false;
    }
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

// The C library's rename refuses a target that exists; MoveFileEx replaces it, and returns only
// once the move is on the disk. Through the wide forms the files were opened by.
bool replaceFile(const std::string& from, const std::string& to) {
    const std::wstring wideFrom = systemPath(from);
    const std::wstring wideTo = systemPath(to);
    if (wideFrom.empty() || wideTo.empty()) {
        return false;  // text in no code page names no file
    }
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace corvane
