#include <windows.h>

#include "dynamic_library.h"

namespace tesvion {
namespace platform {

const char* trackingLibraryFileName() {
    return "TRAKORA.dll";
}

NativeLibrary openLibrary(const std::string& path) {
    // The altered search path makes the library's own dependencies resolve from its folder.
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* findSymbol(NativeLibrary library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(NativeLibrary library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
}  // namespace tesvion
