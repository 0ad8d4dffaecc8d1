/*
 * Gives the host's system layer for POSIX, where paths are passed on as the bytes they are: there
 * is no code page, and resolvedFolder returns its text unchanged. File-system calls use the
 * error_code forms, so failures come back as a reason in `why`, false or an empty result instead
 * of exceptions. Library wraps dlopen with immediate, local binding and keeps the last failure in
 * error_, which symbol also writes.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host_system.h"

namespace fs = std::filesystem;

namespace user_folders {

char separator() {
    return '/';
}

const char* deviceModuleFileName() {
    return "libTesvion.so";
}

const char* cloudClientFileName() {
    return "libCorvane.so";
}

const char* trackingLibraryFileName() {
    return "libTRAKORA.so";
}

unsigned activeCodePage() {
    return 0;
}

// With TMPDIR unset, a prefix of "ufc-" gives "/tmp/ufc-XXXXXX". mkdtemp rewrites the six X's in a
// writable copy and makes the folder with mode 0700.
std::string makePrivateFolder(const std::string& prefix) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = (temporary != nullptr && *temporary != '\0') ? temporary : "/tmp";
    pattern += "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

bool makeFolders(const std::string& path, std::string& why) {
    std::error_code error;
    // A path that already exists leaves no error, so it counts as success.
    fs::create_directories(path, error);
    if (error) {
        why = error.message();
        return false;
    }
    return true;
}

bool removeTree(const std::string& path) {
    std::error_code error;
    // A missing path is not an error and gives true.
    fs::remove_all(path, error);
    return !error;
}

std::string resolvedFolder(const std::string& path) {
    return path;
}

bool enterFolder(const std::string& path, std::string& why) {
    if (chdir(path.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

std::string currentFolder() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    return error ? std::string() : here.string();
}

bool copyFile(const std::string& from, const std::string& to, std::string& why) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        why = error.message();
        return false;
    }
    return true;
}

bool readFile(const std::string& path, std::string& content, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    // The content is replaced by the whole file, read as raw bytes.
    content.assign(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) {
        why = "read error";
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& content, std::string& why) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The stream is closed before it is tested, so a failure while flushing also counts.
    file.close();
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    // Stops at the first error and keeps the names read so far; a folder that cannot be opened
    // gives an empty list.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// Compares device and inode numbers, so different spellings of one folder match, such as a
// relative path or one through a symbolic link. A relative text resolves against the current
// directory.
std::string namesSameFolder(const std::string& narrowText, const std::string& folder) {
    struct stat given {
    }, expected{};
    if (stat(narrowText.c_str(), &given) != 0 || !S_ISDIR(given.st_mode)) {
        return "no folder of that name";
    }
    if (stat(folder.c_str(), &expected) != 0) {
        return "the expected folder is not there";
    }
    return given.st_dev == expected.st_dev && given.st_ino == expected.st_ino ? std::string()
                                                                              : "another folder";
}

// RTLD_NOW binds every symbol at load time, so a missing one fails here; RTLD_LOCAL keeps this
// load's symbols out of the lookups of later loads.
Library::Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason != nullptr ? reason : "dlopen failed";
    }
}

Library::~Library() {
    unload();
}

void* Library::symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    void* address = dlsym(handle_, name);
    // Each miss overwrites the previous error; error_ is mutable so this const lookup can record
    // it.
    if (address == nullptr) {
        error_ = std::string(name) + " is not exported";
    }
    return address;
}

void Library::unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        // Clearing the handle keeps the destructor from closing a library a second time after an
        // explicit unload.
        handle_ = nullptr;
    }
}

}  // namespace user_folders
