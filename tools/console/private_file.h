// A small file only its owner can read, for what the console keeps between runs.
#pragma once

#include <string>

namespace console {

// Replaces the file at `path` with `content`, readable and writable by the owner only; refuses to
// follow a symbolic link there. False when it cannot.
bool writePrivateFile(const std::string& path, const std::string& content);

}  // namespace console
