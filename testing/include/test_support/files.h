// Whole-file reading and writing for the programs that check what a library left on disk. A file
// that cannot be read or written is the test's failure, never an empty result: each function
// throws std::runtime_error naming the file and the reason. Paths are UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Every byte of the file at `path`.
std::string readFile(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);
// The same, but empty when there is no file at `path`, for a check that a file stayed absent or
// a look at a file that may not have been written yet. Any other failure still throws.
std::string readFileIfPresent(const std::string& path);

// Replaces the file at `path` (creating it) with exactly `content`.
void writeFile(const std::string& path, std::string_view content);
void writeFile(const std::string& path, const std::vector<unsigned char>& content);

}  // namespace test_support
