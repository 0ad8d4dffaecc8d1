/*
 * Loads libraries with dlopen, resolving every symbol at once and keeping them out of the global
 * namespace. A failed load leaves dlerror's text in `failure`.
 */
#include <dlfcn.h>

#include "dynamic_library.h"

namespace tesvion {
namespace platform {

const char* trackingLibraryFileName() {
    return "libTRAKORA.so";
}

NativeLibrary openLibrary(const std::string& path, std::string& failure) {
    NativeLibrary library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        // dlerror can return null, which would not form a string, so an empty reason is stored
        // then.
        failure = reason != nullptr ? reason : "";
    }
    return library;
}

void* findSymbol(NativeLibrary library, const char* name) {
    return dlsym(library, name);
}

void closeLibrary(NativeLibrary library) {
    dlclose(library);
}

}  // namespace platform
}  // namespace tesvion
