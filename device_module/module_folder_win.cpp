#include <windows.h>

#include "module_folder.h"
#include "wide_path.h"

namespace tesvion {
namespace platform {

std::string currentDirectory() {
    wchar_t buffer[512] = {};
    // A directory that does not fit makes the call return the size it needs and leaves the
    // buffer untouched, so the result is empty.
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), buffer);
    std::string text;
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0] ||
        !toUtf8(buffer, length, text)) {
        // A name that is not valid UTF-16 names no folder the module could reach by its text.
        return std::string();
    }
    return text;
}

char pathSeparator() {
    return '\\';
}

}  // namespace platform
}  // namespace tesvion
