#include <windows.h>

#include <random>

#include "private_directory.h"

namespace test_support {

std::string createPrivateDirectory(const std::string& prefix) {
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(static_cast<DWORD>(sizeof folder), folder);
    if (length == 0 || length > MAX_PATH) {
        return std::string();
    }
    // A directory below the user's own temporary folder inherits its access rights, which are
    // the user's alone. A name already taken is never reused: another name is drawn.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = std::string(folder) + prefix + std::to_string(random());
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            return path;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::string();
        }
    }
    return std::string();
}

}  // namespace test_support
