/*
 * Opens the path in its system form and sorts what it finds into a BoundedFileRead, checking the
 * opened handle itself: the disk type first, then the folder attribute, then the size.
 * readOpenedRegularFile then reads the file in capped chunks, and the handle is closed on every
 * return.
 */
#include <windows.h>

#include "base/boundedFile.h"
#include "base/longPath_win.h"

namespace corvane {

namespace {

// Owns one handle and closes it on destruction unless it is INVALID_HANDLE_VALUE; copying is
// deleted, so the handle is closed once.
class Handle {
  public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

}  // namespace

BoundedFileRead readBoundedRegularFile(const std::string& path, std::size_t maxBytes,
                                       std::string& content) {
    const std::wstring wide = systemPath(path);
    if (wide.empty()) {
        return BoundedFileRead::kMissing;  // text in no code page names no file
    }
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without it, it would be refused as
    // unreadable instead of as what it is, not a regular file.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing folder on the way counts as missing too; any other error, a sharing refusal
        // say, counts as unreadable.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? BoundedFileRead::kMissing
                   : BoundedFileRead::kUnreadable;
    }
    // Pipes and character devices are not disk files.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return BoundedFileRead::kNotRegular;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information)) {
        return BoundedFileRead::kUnreadable;
    }
    // A folder opened with backup semantics passes the disk type check, so its attribute is what
    // tells it apart.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return BoundedFileRead::kNotRegular;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return BoundedFileRead::kUnreadable;
    }
    return readOpenedRegularFile(
        static_cast<long long>(size.QuadPart), maxBytes,
        [&file](char* buffer, std::size_t wanted) -> long long {
            DWORD count = 0;
            // ReadFile takes a DWORD count: reading at most 0x10000000 bytes per call keeps the
            // cast exact, and readOpenedRegularFile loops over the shorter reads.
            if (!ReadFile(file.get(), buffer,
                          static_cast<DWORD>(wanted < 0x10000000u ? wanted : 0x10000000u), &count,
                          nullptr)) {
                // -1 makes readOpenedRegularFile answer kUnreadable.
                return -1;
            }
            return static_cast<long long>(count);
        },
        content);
}

}  // namespace corvane
