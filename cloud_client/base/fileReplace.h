// Replacing a file in one step, so that a reader finds either the old contents or the new ones,
// never a short or empty file, even after a crash, a full disk or a power loss half-way.
#pragma once

#include <cstdio>
#include <string>

namespace corvane {

// Flushes stream and has the system write its file's data to the disk. False on failure.
bool syncToDisk(std::FILE* stream);

// Renames from to to, replacing a file already at to in one step. False on failure, with both
// files left as they were.
bool replaceFile(const std::string& from, const std::string& to);

}  // namespace corvane
