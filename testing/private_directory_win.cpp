#include <windows.h>

#include <random>

#include "private_directory.h"
#include "test_support/wide_text_win.h"

namespace test_support {

std::string createPrivateDirectory(const std::string& prefix) {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(static_cast<DWORD>(MAX_PATH + 1), folder);
    if (length == 0 || length > MAX_PATH) {
        return std::string();
    }
    const std::wstring wideFolder(folder, length);
    // A directory below the user's own temporary folder inherits its access rights, which are
    // the user's alone. A name already taken is never reused: another name is drawn.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = wideFolder + wideFromUtf8(prefix) + std::to_wstring(random());
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            return utf8FromWide(path);
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::string();
        }
    }
    return std::string();
}

}  // namespace test_support
