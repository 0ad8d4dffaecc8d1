/*
 * Opens a file by a UTF-8 path through the wide-character fopen, with both path and mode converted
 * to UTF-16 first.
 */
#include <windows.h>

#include <cerrno>

#include "file_open.h"
#include "test_support/wide_text_win.h"

namespace test_support {

std::FILE* openFile(const std::string& path, const char* mode) {
    std::wstring widePath = wideFromUtf8(path);
    // A drive-letter path of 248 characters or more gets the extended-length prefix, which takes
    // only backslashes.
    if (widePath.size() >= MAX_PATH - 12 && widePath.size() > 2 && widePath[1] == L':') {
        for (wchar_t& c : widePath) {
            c = c == L'/' ? L'\\' : c;
        }
        widePath = L"\\\\?\\" + widePath;
    }
    if (widePath.empty() && !path.empty()) {
        errno = EINVAL;  // not UTF-8
        return nullptr;
    }
    return _wfopen(widePath.c_str(), wideFromUtf8(mode).c_str());
}

}  // namespace test_support
