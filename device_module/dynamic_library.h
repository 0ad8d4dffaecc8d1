// Platform layer: loading a shared library and finding its symbols.
#pragma once

#include <string>

namespace tesvion {
namespace platform {

using NativeLibrary = void*;

// File name of the tracking library inside the module folder.
const char* trackingLibraryFileName();

// Loads the library at the UTF-8 `path`; null when it cannot be loaded, with `failure` saying
// why in the system's words. Dependencies are searched next to the library first.
NativeLibrary openLibrary(const std::string& path, std::string& failure);
// Address of the exported `name`, or null.
void* findSymbol(NativeLibrary library, const char* name);
void closeLibrary(NativeLibrary library);

}  // namespace platform
}  // namespace tesvion
