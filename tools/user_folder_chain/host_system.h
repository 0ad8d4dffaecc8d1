// The host's side of the operating system, as a real host has it: every path is UTF-8 text here,
// and the Windows unit turns it into UTF-16 and uses only the wide calls, so the host itself
// never loses a character of a user's folder. What the libraries do with the same folder is what
// the chain tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace user_folders {

// The platform's folder separator, for the paths the host builds.
char separator();
// The file names a host ships and lays out: the device module, the cloud client and the
// maker's tracking library (the simulated one stands in for it).
const char* deviceModuleFileName();
const char* cloudClientFileName();
const char* trackingLibraryFileName();

// The ANSI code page the system gives programs (0 where there is none, as on Linux).
unsigned activeCodePage();

// A new folder below the system's temporary folder that only this user can reach; empty when
// none could be made.
std::string makePrivateFolder(const std::string& prefix);
// Makes `path` and every missing folder above it. False with the system's reason in `why`.
bool makeFolders(const std::string& path, std::string& why);
// Removes `path` with everything in it (long paths included); false when anything stayed.
bool removeTree(const std::string& path);
// The folder as the system resolves the text: on Windows what the Win32 path rules make of it
// (a trailing space or dot of the last name dropped, separators unified); elsewhere the text.
std::string resolvedFolder(const std::string& path);

bool enterFolder(const std::string& path, std::string& why);
std::string currentFolder();

bool copyFile(const std::string& from, const std::string& to, std::string& why);
bool readFile(const std::string& path, std::string& content, std::string& why);
bool writeFile(const std::string& path, const std::string& content, std::string& why);
bool isFile(const std::string& path);
bool isFolder(const std::string& path);
// Names of the entries of a folder (no "." or ".."); empty when it cannot be listed.
std::vector<std::string> folderEntries(const std::string& path);

// Whether the text a tracking library received as its folder (narrow text, as the maker's
// library takes it: the ANSI code page on Windows) names the same folder as `folder`. Empty when
// it does, else why not.
std::string namesSameFolder(const std::string& narrowText, const std::string& folder);

// One load of a shared library, by its full path, released when the object goes.
class Library {
  public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const;
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }
    void unload();

  private:
    void* handle_ = nullptr;
    mutable std::string error_;
};

}  // namespace user_folders
