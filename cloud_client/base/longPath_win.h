// Paths for the wide functions of Windows. The client holds every path as UTF-8 text (see
// base/pathText.h) and hands the system its UTF-16 form; paths of any length go in the
// extended-length form, since the wide functions stop at MAX_PATH (260) characters otherwise on a
// system that has not opted into long paths, and an image in a deep folder of the collection
// could neither be listed nor read. Only the Windows units of the platform layer include this.
#pragma once

#include <windows.h>

#include <string>

namespace corvane {

// From this many UTF-16 units on, a path goes to the system in its extended-length form: the
// plain form of a folder must leave room for an 8.3 name (MAX_PATH - 12).
constexpr std::size_t kLongPathFrom = MAX_PATH - 12;

// The code page of the system's ANSI text: the one fallback for paths that are not UTF-8.
inline UINT ansiCodePage() {
    return GetACP();
}

// text read in codePage; empty when it is not valid text there.
inline std::wstring widenText(UINT codePage, const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], size);
    return wide;
}

// The UTF-16 form of a path text: UTF-8, or else (a caller or a row of an earlier version that
// passed ANSI bytes) the ANSI code page. Empty when the text is neither.
inline std::wstring widenPath(const std::string& text) {
    std::wstring wide = widenText(CP_UTF8, text);
    return wide.empty() ? widenText(ansiCodePage(), text) : wide;
}

// UTF-16 text as UTF-8 (a lone surrogate, which a file name may hold, becomes U+FFFD).
inline std::string utf8Text(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size,
                        nullptr, nullptr);
    return narrow;
}

// path made absolute in the extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...")
// that the wide functions take at any length. The system first makes it absolute exactly as it
// does for a short path (either separator, "." and "..", trailing dots and spaces), so both forms
// name the same file. A path already in a device form ("\\?\", "\\.\") is left as the system
// gives it. Empty when the path cannot be converted.
inline std::wstring extendedLengthPath(const std::wstring& wide) {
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

inline std::wstring extendedLengthPath(const std::string& path) {
    return extendedLengthPath(widenPath(path));
}

// The form of a path text the wide functions are given: the plain UTF-16 form while it is short
// enough for it, so the system reads it as it reads every other program's (trailing spaces and
// dots of a step included); the extended-length form past that. Empty when the text is in no code
// page or cannot be made absolute.
inline std::wstring systemPath(const std::string& path) {
    const std::wstring wide = widenPath(path);
    return wide.size() < kLongPathFrom ? wide : extendedLengthPath(wide);
}

}  // namespace corvane
