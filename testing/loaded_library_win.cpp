#include <windows.h>

#include <string>

#include "test_support/loaded_library.h"
#include "test_support/wide_text_win.h"

namespace test_support {

namespace {

std::string lastError() {
    return systemErrorText(GetLastError());
}

// The UTF-8 `path` as the wide calls take it: a drive path too long for the plain form in the
// extended-length form, as the device module gives it, so both load one instance.
std::wstring widePath(const std::string& path) {
    std::wstring result = wideFromUtf8(path);
    if (result.size() >= MAX_PATH - 12 && result.size() > 2 && result[1] == L':') {
        for (wchar_t& c : result) {
            c = c == L'/' ? L'\\' : c;
        }
        result = L"\\\\?\\" + result;
    }
    return result;
}

}  // namespace

bool unloadingMayWaitForThreads() {
    return false;
}

bool libraryLoaded(const std::string& path) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, widePath(path).c_str(),
                              &module) != 0;
}

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(LoadLibraryExW(widePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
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
    void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    if (address == nullptr) {
        error_ = lastError();
    }
    return address;
}

void LoadedLibrary::unload() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

}  // namespace test_support
