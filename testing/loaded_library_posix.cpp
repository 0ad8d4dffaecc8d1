/*
 * POSIX side of LoadedLibrary and its two free functions, built on dlopen, dlsym and dlclose, with
 * each failure's text taken from dlerror right after the call that failed.
 */
#include "test_support/loaded_library.h"

#include <dlfcn.h>

namespace test_support {

namespace {

std::string lastError() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

bool unloadingMayWaitForThreads() {
    return true;
}

bool libraryLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the library is already mapped, and that handle is a new
    // reference that must be dropped again.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);  // only the reference just taken
    return true;
}

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        error_ = lastError();
    }
}

LoadedLibrary::~LoadedLibrary() {
    unload();
}

void* LoadedLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        error_ = lastError();
    }
    return address;
}

void LoadedLibrary::unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        // Cleared so that the destructor's own call to unload does nothing after an explicit
        // unload.
        handle_ = nullptr;
    }
}

}  // namespace test_support
