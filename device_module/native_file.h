// Files named by the module's paths. A path is UTF-8 text on every platform; the platform units
// hand it to the system in the system's own form (UTF-16 on Windows), so a folder in any script
// and of any length the system allows is reached.
//
// Replacing a file happens in one step, so that a reader finds either the old contents or the
// new ones, never a mixture or a short file, even after a crash or a power loss half-way.
#pragma once

#include <cstdio>
#include <string>

namespace tesvion {
namespace platform {

// Opens the file at `path` with the C library's `mode` ("rb", "wb"); null when it cannot.
std::FILE* openFile(const std::string& path, const char* mode);
// Removes the file at `path`; false when it is not there or cannot be removed.
bool removeFile(const std::string& path);
// Whether anything (a file or a folder) is at `path`.
bool pathExists(const std::string& path);
// Flushes stream and has the system write its file's data to the disk. False on failure.
bool syncToDisk(std::FILE* stream);
// Renames `from` to `to`, replacing a file already at `to` in one step. False on failure, with
// both files left as they were.
bool replaceFile(const std::string& from, const std::string& to);

}  // namespace platform
}  // namespace tesvion
