// UTF-16 forms of the module's UTF-8 paths, for the Windows units only: the module keeps its
// paths as UTF-8 text and hands them to the wide calls.
#pragma once

#include <cstddef>
#include <string>

namespace tesvion {
namespace platform {

// The UTF-16 form of UTF-8 `text`; false when `text` is not valid UTF-8.
bool toWide(const std::string& text, std::wstring& wide);
// The UTF-8 form of `length` UTF-16 units; false when they hold an unpaired surrogate.
bool toUtf8(const wchar_t* wide, size_t length, std::string& text);

// The UTF-16 form of the UTF-8 `path` for the wide file calls: an absolute path too long for the
// plain form (its folders' limit, MAX_PATH - 12) gets the extended-length form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which the system takes as it is. False when `path` is not UTF-8.
bool toWidePath(const std::string& path, std::wstring& wide);
// `path` without an extended-length prefix, in its plain form.
std::wstring withoutExtendedPrefix(const std::wstring& path);
// Whether `path` has the extended-length prefix.
bool isExtendedPath(const std::wstring& path);
// The short (8.3) form of the existing file or folder at `path` (plain or extended), in the same
// form; empty when the system has none.
std::wstring shortPath(const std::wstring& path);

}  // namespace platform
}  // namespace tesvion
