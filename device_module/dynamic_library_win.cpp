#include <windows.h>

#include "dynamic_library.h"
#include "wide_path.h"

namespace tesvion {
namespace platform {

namespace {

// The altered search path makes the library's own dependencies resolve from its folder.
HMODULE load(const std::wstring& path) {
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

const char* trackingLibraryFileName() {
    return "TRAKORA.dll";
}

NativeLibrary openLibrary(const std::string& path, std::string& failure) {
    std::wstring wide;
    if (!toWidePath(path, wide)) {
        failure = "the path is not UTF-8";
        return nullptr;
    }
    HMODULE library = load(wide);
    const DWORD error = library == nullptr ? GetLastError() : 0;
    if (library == nullptr && isExtendedPath(wide)) {
        // A loader that takes no extended-length path may still take the short form of a
        // long one, when that fits the plain form.
        const std::wstring shortened = withoutExtendedPrefix(shortPath(wide));
        if (!shortened.empty() && shortened.size() < MAX_PATH) {
            library = load(shortened);
        }
    }
    if (library == nullptr) {
        failure = "system error " + std::to_string(error);
    }
    return library;
}

void* findSymbol(NativeLibrary library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(NativeLibrary library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
}  // namespace tesvion
