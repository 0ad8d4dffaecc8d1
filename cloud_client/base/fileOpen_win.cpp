#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "base/fileOpen.h"
#include "base/longPath_win.h"

namespace corvane {

// Through the wide run time, a long path in its extended-length form. A path that has no wide
// form (text in no code page, or one the system cannot make absolute) names no file.
std::FILE* openFile(const std::string& path, const char* mode) {
    const std::wstring wide = systemPath(path);
    const std::wstring wideMode = widenText(CP_UTF8, mode);
    if (wide.empty() || wideMode.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return nullptr;
    }
    return _wfopen(wide.c_str(), wideMode.c_str());
}

}  // namespace corvane
