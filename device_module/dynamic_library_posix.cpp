#include <dlfcn.h>

#include "dynamic_library.h"

namespace tesvion {
namespace platform {

const char* trackingLibraryFileName() {
    return "libTRAKORA.so";
}

NativeLibrary openLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(NativeLibrary library, const char* name) {
    return dlsym(library, name);
}

void closeLibrary(NativeLibrary library) {
    dlclose(library);
}

}  // namespace platform
}  // namespace tesvion
