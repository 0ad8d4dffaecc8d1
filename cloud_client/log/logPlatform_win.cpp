#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "log/logPlatform.h"

namespace corvane {

namespace {

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

}  // namespace

std::FILE* openLogFile(const std::string& path, int& error) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its
    // target, so it can be refused below; OPEN_ALWAYS does not empty what it opens.
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = errnoOf(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        error = EINVAL;
        return nullptr;
    }
    if (!SetEndOfFile(file)) {  // the position is 0 after opening: this empties the file
        error = errnoOf(GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        error = EBADF;
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        error = errno;
        _close(fd);  // closes the handle too
    }
    return stream;
}

void writeDebuggerOutput(const char* text) {
    OutputDebugStringA(text);
}

void toLocalTime(std::time_t time, std::tm& out) {
    if (localtime_s(&out, &time) != 0) {
        out = std::tm{};
    }
}

}  // namespace corvane
