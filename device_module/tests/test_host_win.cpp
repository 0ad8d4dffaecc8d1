#include <windows.h>

#include <mutex>

#include "test_host.h"

namespace testhost {

namespace {

std::wstring wide(const std::string& text, UINT codePage) {
    const int bytes = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, 0, text.data(), bytes, nullptr, 0);
    std::wstring result(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
    if (size > 0) {
        MultiByteToWideChar(codePage, 0, text.data(), bytes, &result[0], size);
    }
    return result;
}

std::string utf8(const wchar_t* text, size_t length) {
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, units, &result[0], size, nullptr, nullptr);
    }
    return result;
}

// The extended-length form of an absolute drive path, which reaches past MAX_PATH.
std::wstring extendedPath(const std::string& path) {
    std::wstring result = wide(path, CP_UTF8);
    for (wchar_t& c : result) {
        c = c == L'/' ? L'\\' : c;
    }
    return L"\\\\?\\" + result;
}

// The debugger's output reaches a debugger as an exception, which a handler of the process sees
// first: the text in UTF-16 (Windows 10 and later) or in the system code page (wine, and after
// the wide form where no debugger took it).
constexpr DWORD kDebugPrint = 0x40010006;
constexpr DWORD kDebugPrintWide = 0x4001000A;

std::mutex g_captureMutex;
std::string* g_captured = nullptr;

LONG CALLBACK collectDebugOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const DWORD code = record.ExceptionCode;
    if ((code != kDebugPrint && code != kDebugPrintWide) || record.NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const size_t length = static_cast<size_t>(record.ExceptionInformation[0]);
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (g_captured != nullptr && length > 0) {
        if (code == kDebugPrintWide) {
            const auto* text = reinterpret_cast<const wchar_t*>(record.ExceptionInformation[1]);
            *g_captured += utf8(text, wcsnlen(text, length));
        } else {
            const auto* text = reinterpret_cast<const char*>(record.ExceptionInformation[1]);
            const std::wstring converted = wide(std::string(text, strnlen(text, length)), GetACP());
            *g_captured += utf8(converted.data(), converted.size());
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// The current directory is kept with a trailing backslash and its terminator in MAX_PATH
// characters (unless the process opted into long paths, which the tests do not).
size_t longestCurrentDirectory() {
    return MAX_PATH - 2;
}

bool fileExists(const std::string& path) {
    return GetFileAttributesW(extendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string folderReachedByLibraryText(const std::string& text) {
    const std::wstring narrowRead = wide(text, GetACP());
    wchar_t full[1024] = {};
    const DWORD fullLength = GetFullPathNameW(narrowRead.c_str(), 1024, full, nullptr);
    if (fullLength == 0 || fullLength >= 1024) {
        return std::string();
    }
    wchar_t longForm[1024] = {};
    const DWORD length = GetLongPathNameW(full, longForm, 1024);
    if (length == 0 || length >= 1024) {
        return std::string();
    }
    return utf8(longForm, length);
}

std::string longPath(const std::string& path) {
    const std::wstring extended = extendedPath(path);
    wchar_t longForm[1024] = {};
    const DWORD length = GetLongPathNameW(extended.c_str(), longForm, 1024);
    if (length <= 4 || length >= 1024) {
        return path;
    }
    return utf8(longForm + 4, length - 4);
}

bool hasExactLibraryText(const std::string& path) {
    const std::wstring text = wide(path, CP_UTF8);
    BOOL usedDefault = FALSE;
    const int size =
        WideCharToMultiByte(GetACP(), WC_NO_BEST_FIT_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    return size > 0 && !usedDefault;
}

struct DiagnosticCapture::State {
    std::string text;
    void* handler = nullptr;
};

DiagnosticCapture::DiagnosticCapture() : state_(std::make_unique<State>()) {
    {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        g_captured = &state_->text;
    }
    state_->handler = AddVectoredExceptionHandler(1, collectDebugOutput);
}

DiagnosticCapture::~DiagnosticCapture() {
    if (state_->handler != nullptr) {
        RemoveVectoredExceptionHandler(state_->handler);
    }
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_captured = nullptr;
}

std::string DiagnosticCapture::text() {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return state_->text;
}

struct HeldFile::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Open for reading with no sharing at all: no one may write, rename or delete it meanwhile.
HeldFile::HeldFile(const std::string& path) {
    const HANDLE handle = CreateFileW(extendedPath(path).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        state_ = std::make_unique<State>();
        state_->handle = handle;
    }
}

HeldFile::~HeldFile() {
    if (state_ != nullptr) {
        CloseHandle(state_->handle);
    }
}

struct FileSizeLimit::Saved {};

FileSizeLimit::FileSizeLimit(size_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace testhost
