// A built library loaded at run time the way its callers load it, for the programs that drive
// the deliverables from outside (tests and the demo).
#pragma once

#include <string>

namespace test_support {

// Whether a library's static destructors may wait for the library's own threads to end while
// it is unloaded. Not on Windows: a thread ends under the loader's lock, which the unloading
// holds, so the wait would never end; there callers stop a library's threads before unloading it.
bool unloadingMayWaitForThreads();

// Whether the library at path is still mapped into this process, loaded by anyone, without loading
// it: after the last unload a library that is really gone answers false.
bool libraryLoaded(const std::string& path);

// Owns one load of a shared library, its symbols bound at once and kept out of the global
// scope (RTLD_NOW | RTLD_LOCAL on POSIX), released when this object goes unless unload() came
// first. Loading the same path twice shares one instance of the library. The path is UTF-8
// text (on Windows it is loaded through the wide calls, in the extended-length form when long).
class LoadedLibrary {
  public:
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }

    // The address of an exported symbol; null when it is missing or nothing is loaded.
    void* symbol(const char* name) const;

    // An exported function, typed as the caller believes it to be; null when missing.
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

    // The last failure: why the library did not load, or why a symbol was not found.
    const std::string& error() const { return error_; }

    // Unloads before this object goes, e.g. to see that the library's own threads end with it.
    void unload();

  private:
    void* handle_ = nullptr;
    mutable std::string error_;
};

}  // namespace test_support
