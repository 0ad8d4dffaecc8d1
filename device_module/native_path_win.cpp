#include <windows.h>

#include "native_path.h"
#include "wide_path.h"

namespace tesvion {
namespace platform {

namespace {

// The plain form reaches at most MAX_PATH - 1 characters, and a folder must leave room for an
// 8.3 file name below it.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;
constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isDriveAbsolute(const std::wstring& path) {
    return path.size() >= 3 &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && isSeparator(path[2]);
}

// "\\server\share\...", but not a device path ("\\.\") or an extended one ("\\?\").
bool isUncPath(const std::wstring& path) {
    return path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] != L'?' &&
           path[2] != L'.';
}

// The system takes an extended-length path as it is: separators are backslashes, one at a time.
std::wstring withSingleBackslashes(const std::wstring& path) {
    std::wstring result;
    result.reserve(path.size());
    for (const wchar_t c : path) {
        const bool separator = isSeparator(c);
        if (!separator || result.empty() || result.back() != L'\\') {
            result += separator ? L'\\' : c;
        }
    }
    return result;
}

// `wide` in the system code page, only when every character converts to itself: no best-fit
// look-alikes, no default character.
bool exactCodePageText(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) {
        return true;
    }
    const UINT codePage = GetACP();
    // The UTF code pages take neither the best-fit flag nor the default-character report.
    const bool unicodePage = codePage == CP_UTF8 || codePage == CP_UTF7;
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS
                        : unicodePage       ? 0
                                            : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const usedDefaultOut = unicodePage ? nullptr : &usedDefault;
    const int units = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(codePage, flags, wide.data(), units, nullptr, 0, nullptr,
                                         usedDefaultOut);
    if (size <= 0 || usedDefault) {
        return false;
    }
    std::string converted(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, flags, wide.data(), units, &converted[0], size, nullptr,
                            usedDefaultOut) != size ||
        usedDefault) {
        return false;
    }
    text = std::move(converted);
    return true;
}

}  // namespace

bool toWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) {
        return true;
    }
    const int bytes = static_cast<int>(text.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(size));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, &wide[0], size) !=
        size) {
        wide.clear();
        return false;
    }
    return true;
}

bool toUtf8(const wchar_t* wide, size_t length, std::string& text) {
    text.clear();
    if (length == 0) {
        return true;
    }
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) {
        return false;
    }
    text.resize(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, &text[0], size, nullptr,
                            nullptr) != size) {
        text.clear();
        return false;
    }
    return true;
}

bool isExtendedPath(const std::wstring& path) {
    return path.compare(0, 4, kExtendedPrefix) == 0;
}

std::wstring withoutExtendedPrefix(const std::wstring& path) {
    if (path.compare(0, 8, kExtendedUncPrefix) == 0) {
        return L"\\\\" + path.substr(8);
    }
    if (isExtendedPath(path)) {
        return path.substr(4);
    }
    return path;
}

bool toWidePath(const std::string& path, std::wstring& wide) {
    if (!toWide(path, wide)) {
        return false;
    }
    if (wide.size() < kPlainPathLimit || isExtendedPath(wide)) {
        return true;
    }
    if (isDriveAbsolute(wide)) {
        wide = kExtendedPrefix + withSingleBackslashes(wide);
    } else if (isUncPath(wide)) {
        wide = kExtendedUncPrefix + withSingleBackslashes(wide.substr(2));
    }
    return true;
}

std::wstring shortPath(const std::wstring& path) {
    const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::wstring();
    }
    std::wstring result(needed, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), &result[0], needed);
    if (length == 0 || length >= needed) {
        return std::wstring();
    }
    result.resize(length);
    return result;
}

bool narrowLibraryText(const std::string& path, std::string& text) {
    text.clear();
    std::wstring wide;
    if (!toWidePath(path, wide)) {
        return false;
    }
    // The narrow calls take neither the extended-length form nor more than MAX_PATH - 1
    // characters: a text of the plain form that fits is what the library can use in full.
    std::string full;
    const bool fullExact = exactCodePageText(withoutExtendedPrefix(wide), full);
    if (fullExact && full.size() < MAX_PATH) {
        text = std::move(full);
        return true;
    }
    std::wstring shortWide = withoutExtendedPrefix(shortPath(wide));
    if (!shortWide.empty() && isSeparator(wide.back()) && !isSeparator(shortWide.back())) {
        shortWide += L'\\';
    }
    std::string shortText;
    const bool shortExact = !shortWide.empty() && exactCodePageText(shortWide, shortText);
    if (shortExact && (shortText.size() < MAX_PATH || !fullExact)) {
        text = std::move(shortText);
        return true;
    }
    if (fullExact) {
        text = std::move(full);
        return true;
    }
    return false;
}

}  // namespace platform
}  // namespace tesvion
