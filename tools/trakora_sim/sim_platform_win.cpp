#include <stdlib.h>
#include <windows.h>

#include <string>

#include "sim_platform.h"

namespace trakora_sim {
namespace platform {

// The C run time keeps the environment in UTF-16 too; its narrow copy is in the system code page,
// which a folder of another script does not survive. Names are ASCII.
bool environmentPath(const char* name, std::filesystem::path& value) {
    const std::string narrowName(name);
    const std::wstring wideName(narrowName.begin(), narrowName.end());
    const wchar_t* text = _wgetenv(wideName.c_str());
    if (text == nullptr) {
        return false;
    }
    value = std::wstring(text);
    return true;
}

std::filesystem::path reachableFolder(const std::filesystem::path& folder) {
    constexpr size_t kPlainFolderLimit = MAX_PATH - 12;
    const std::wstring plain = folder.lexically_normal().native();
    if (plain.size() < kPlainFolderLimit || plain.size() < 3 || plain[1] != L':') {
        return folder;
    }
    // The extended-length form reaches the folder to create it; listing and removing below it
    // then go through the short form, which the C++ library's directory calls take.
    const std::wstring extended = L"\\\\?\\" + plain;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(extended), ignored);
    const DWORD needed = GetShortPathNameW(extended.c_str(), nullptr, 0);
    if (needed == 0) {
        return folder;
    }
    std::wstring shortForm(needed, L'\0');
    const DWORD length = GetShortPathNameW(extended.c_str(), &shortForm[0], needed);
    if (length == 0 || length >= needed || length - 4 >= kPlainFolderLimit) {
        return folder;
    }
    return std::filesystem::path(shortForm.substr(4, length - 4));
}

}  // namespace platform
}  // namespace trakora_sim
