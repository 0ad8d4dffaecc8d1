// Paths of any length for the wide functions of Windows: its "A" functions, and the C run
// time's narrow ones on a system that has not opted into long paths, stop at MAX_PATH (260)
// characters, so an image in a deep folder of the collection could neither be listed nor read.
// Only the Windows units of the platform layer include this.
#pragma once

#include <windows.h>

#include <string>

namespace corvane {

// The text in the ANSI code page, the one the "A" functions and the narrow C run time read
// paths in; empty when it is not valid text there.
inline std::wstring widenPath(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], size);
    return wide;
}

// A wide name back in the ANSI code page; a character the code page lacks reads as '?', as the
// "A" functions give it.
inline std::string narrowName(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size,
                        nullptr, nullptr);
    return narrow;
}

// path made absolute in the extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...")
// that the wide functions take at any length. The system first makes it absolute exactly as it
// does for a short path (either separator, "." and "..", trailing dots and spaces), so both forms
// name the same file. A path already in a device form ("\\?\", "\\.\") is left as the system
// gives it. Empty when the path cannot be converted.
inline std::wstring extendedLengthPath(const std::string& path) {
    const std::wstring wide = widenPath(path);
    if (wide.empty()) {
        return std::wstring();
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (needed == 0) {
            return std::wstring();
        }
        if (needed < full.size()) {
            full.resize(needed);
            break;
        }
        full.assign(needed, L'\0');  // needed counts the terminating NUL here
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        return L"\\\\?\\" + full;
    }
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\' &&
        full.compare(0, 4, L"\\\\?\\") != 0 && full.compare(0, 4, L"\\\\.\\") != 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return full;
}

}  // namespace corvane
