#include <windows.h>

#include "module_folder.h"

namespace tesvion {
namespace platform {

std::string currentDirectory() {
    char buffer[512] = {};
    // A directory that does not fit makes the call return the size it needs and leaves the
    // buffer untouched, so the result is empty.
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(sizeof buffer), buffer);
    if (length == 0 || length >= sizeof buffer) {
        return std::string();
    }
    return std::string(buffer);
}

char pathSeparator() {
    return '\\';
}

}  // namespace platform
}  // namespace tesvion
