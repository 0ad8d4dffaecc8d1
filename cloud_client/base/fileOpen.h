// The pipeline's one way to open a file as a C stream: the platform layer's, so a path past the
// Windows MAX_PATH limit (an image in a deep folder of the collection) opens like any other.
#pragma once

#include <cstdio>
#include <string>

namespace corvane {

// Opens path as std::fopen does, with the same modes; null with errno set on failure.
std::FILE* openFile(const std::string& path, const char* mode);

}  // namespace corvane
