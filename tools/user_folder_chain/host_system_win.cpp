// The host's Windows side: UTF-8 text in, UTF-16 and the wide calls only, as a host that must
// not lose a character of a user's folder does. Paths are resolved by the system's own rules
// (GetFullPathNameW) and, where long, handed on in extended-length form, so that the host works
// from every folder of the table whatever its length.
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "host_system.h"
#include "test_support/wide_text_win.h"

namespace user_folders {

namespace {

// Below this many characters every Win32 call takes a path as it is; CreateDirectoryW's limit
// (MAX_PATH less room for an 8.3 name) is the lowest.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;
// Files the host reads are its own and small; anything larger is not what it wrote.
constexpr LONGLONG kReadLimit = 64LL * 1024 * 1024;

using test_support::utf8FromWide;
using test_support::wideFromUtf8;

std::string systemError(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return (message.empty() ? std::string("error") : utf8FromWide(message)) + " (" +
           std::to_string(code) + ")";
}

std::string lastError() {
    return systemError(GetLastError());
}

// The full path the system makes of the text (relative to the current directory, separators
// unified, "." and ".." and a trailing space or dot of the last name dropped).
std::wstring fullPath(const std::string& path) {
    const std::wstring text = wideFromUtf8(path);
    if (text.empty()) {
        return std::wstring();
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0) {
            return std::wstring();
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// The full path in the form every wide call takes whatever its length.
std::wstring systemPath(const std::string& path) {
    const std::wstring full = fullPath(path);
    if (full.size() < kPlainPathLimit || full.compare(0, 4, L"\\\\?\\") == 0) {
        return full;
    }
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The identity of the file or folder an open handle refers to.
bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    return GetFileInformationByHandle(handle, &information) != 0;
}

void removeTreeWide(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // A link to a folder is removed, never followed.
            if (folder && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                removeTreeWide(child);
            } else if (!folder) {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
                continue;
            }
            RemoveDirectoryW(child.c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
}

}  // namespace

char separator() {
    return '\\';
}

const char* deviceModuleFileName() {
    return "Tesvion.dll";
}

const char* cloudClientFileName() {
    return "Corvane.dll";
}

const char* trackingLibraryFileName() {
    return "TRAKORA.dll";
}

unsigned activeCodePage() {
    return GetACP();
}

std::string makePrivateFolder(const std::string& prefix) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), &folder[0]);
    if (length == 0 || length > MAX_PATH) {
        return std::string();
    }
    folder.resize(length);
    // Below the user's own temporary folder, with its access rights; a name already taken is
    // never reused.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = folder + wideFromUtf8(prefix) + std::to_wstring(random());
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            return utf8FromWide(path);
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::string();
        }
    }
    return std::string();
}

bool makeFolders(const std::string& path, std::string& why) {
    const std::wstring full = fullPath(path);
    if (full.empty()) {
        why = "not a path: " + lastError();
        return false;
    }
    // Each folder from the first below the drive's root (or the share) down to the last.
    size_t from = full.compare(0, 2, L"\\\\") == 0 ? full.find(L'\\', full.find(L'\\', 2) + 1)
                                                   : full.find(L'\\');
    while (from != std::wstring::npos) {
        const size_t next = full.find(L'\\', from + 1);
        const std::wstring folder = full.substr(0, next);
        if (folder.size() > from + 1) {
            const std::wstring target =
                folder.size() < kPlainPathLimit ? folder : L"\\\\?\\" + folder;
            if (!CreateDirectoryW(target.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                why = lastError();
                return false;
            }
        }
        from = next;
    }
    return true;
}

bool removeTree(const std::string& path) {
    const std::wstring root = systemPath(path);
    const std::wstring extended = root.compare(0, 4, L"\\\\?\\") == 0 ? root : L"\\\\?\\" + root;
    removeTreeWide(extended);
    RemoveDirectoryW(extended.c_str());
    return GetFileAttributesW(extended.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::string resolvedFolder(const std::string& path) {
    return utf8FromWide(fullPath(path));
}

bool enterFolder(const std::string& path, std::string& why) {
    // The plain full path: a current directory in extended-length form is not what hosts have.
    // Past MAX_PATH it takes a long-path-aware host (its manifest says so) on a system that
    // allows long paths.
    const std::wstring full = fullPath(path);
    if (full.empty() || !SetCurrentDirectoryW(full.c_str())) {
        why = lastError();
        return false;
    }
    return true;
}

std::string currentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]);
        if (length == 0) {
            return std::string();
        }
        if (length < folder.size()) {
            folder.resize(length);
            return utf8FromWide(folder);
        }
        folder.resize(length);
    }
}

bool copyFile(const std::string& from, const std::string& to, std::string& why) {
    if (!CopyFileW(systemPath(from).c_str(), systemPath(to).c_str(), FALSE)) {
        why = lastError();
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& content, std::string& why) {
    Handle file(CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || !GetFileSizeEx(file.get(), &size)) {
        why = lastError();
        return false;
    }
    if (size.QuadPart > kReadLimit) {
        why = "larger than the host reads";
        return false;
    }
    content.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < content.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), &content[done], static_cast<DWORD>(content.size() - done), &read,
                      nullptr)) {
            why = lastError();
            return false;
        }
        if (read == 0) {  // shortened while being read: what is there
            content.resize(done);
            break;
        }
        done += read;
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& content, std::string& why) {
    Handle file(CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        why = lastError();
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr) ||
        written != content.size() || !FlushFileBuffers(file.get())) {
        why = lastError();
        return false;
    }
    return true;
}

bool isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    std::wstring pattern = systemPath(path);
    if (pattern.empty()) {
        return names;
    }
    pattern += L"\\*";
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(utf8FromWide(name));
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::string namesSameFolder(const std::string& narrowText, const std::string& folder) {
    // Opened the way the maker's library opens what it is given: narrow text through the ANSI
    // calls, which read it in the system's code page and, like any program that is not
    // long-path aware, only up to MAX_PATH.
    Handle given(CreateFileA(narrowText.c_str(), 0,  // narrow-ok: what the tracker itself does
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!given.valid()) {
        return "the tracker cannot open it: " + lastError();
    }
    Handle expected(CreateFileW(systemPath(folder).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!expected.valid() || !identity(given.get(), a) || !identity(expected.get(), b)) {
        return "cannot compare it with the tools folder: " + lastError();
    }
    const bool same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    return same ? std::string() : "it names another folder than " + folder;
}

Library::Library(const std::string& path) {
    // The plain full path first, as hosts load their libraries; a path past MAX_PATH in
    // extended-length form. The altered search path resolves the library's own dependencies
    // from its folder.
    const std::wstring full = fullPath(path);
    handle_ = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle_ == nullptr && full.size() >= MAX_PATH) {
        handle_ =
            LoadLibraryExW((L"\\\\?\\" + full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (handle_ == nullptr) {
        error_ = lastError();
    }
}

Library::~Library() {
    unload();
}

void* Library::symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
    if (address == nullptr) {
        error_ = std::string(name) + ": " + lastError();
    }
    return address;
}

void Library::unload() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

}  // namespace user_folders
