#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "base/longPath_win.h"
#include "log/logPlatform.h"

namespace corvane {

namespace {

// The C run time's own translation of system errors (what fopen would set), so the log's
// reason reads on Windows as it would for any other file the process cannot open. A name the
// system refuses (ERROR_INVALID_NAME, say a line feed in it) is not in its table and so reads as
// EINVAL, like everything else the table leaves out.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_FAIL_I24:
        case ERROR_DRIVE_LOCKED:
        case ERROR_SEEK_ON_DEVICE:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED:
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE:
            return EBADF;
        case ERROR_ARENA_TRASHED:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_INVALID_BLOCK:
        case ERROR_NOT_ENOUGH_QUOTA:
            return ENOMEM;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        default:
            return EINVAL;
    }
}

}  // namespace

std::FILE* openLogFile(const std::string& path, int& error) {
    const std::wstring wide = systemPath(path);
    if (wide.empty()) {
        error = ENOENT;  // text in no code page names no file
        return nullptr;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its
    // target, so it can be refused below; OPEN_ALWAYS does not empty what it opens.
    const HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

// The text is UTF-8: a debugger gets it as UTF-16, so a path in any script reads as it is.
void writeDebuggerOutput(const char* text) {
    const std::wstring wide = widenPath(text);
    if (!wide.empty()) {
        OutputDebugStringW(wide.c_str());
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void toLocalTime(std::time_t time, std::tm& out) {
    if (localtime_s(&out, &time) != 0) {
        out = std::tm{};
    }
}

}  // namespace corvane
