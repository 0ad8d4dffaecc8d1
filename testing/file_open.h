// Platform layer of the test helpers: opening a file by a UTF-8 path.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

// The C library's fopen for the UTF-8 `path` (on Windows through the wide call, in the
// extended-length form when the path is long); null with errno set when it cannot.
std::FILE* openFile(const std::string& path, const char* mode);

}  // namespace test_support
