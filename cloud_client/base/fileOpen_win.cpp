#include <windows.h>

#include <cstdio>

#include "base/fileOpen.h"
#include "base/longPath_win.h"

namespace corvane {

// Through the path's extended-length form, which the wide run time takes at any length; a path
// that has none (not valid text in the ANSI code page) goes to the narrow run time as it is, so
// errno says why it cannot be opened.
std::FILE* openFile(const std::string& path, const char* mode) {
    const std::wstring wide = extendedLengthPath(path);
    const std::wstring wideMode = widenPath(mode);
    if (wide.empty() || wideMode.empty()) {
        return std::fopen(path.c_str(), mode);
    }
    return _wfopen(wide.c_str(), wideMode.c_str());
}

}  // namespace corvane
