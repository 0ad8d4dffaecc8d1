// A stand-in for the eye-tracking runtime host: it loads the built module with dlopen, obtains
// a device object from CreateTesvion and uses only virtual calls, inside a private working
// directory laid out like the host's ("tesvion/Quorvex/" with the tracking library and "tools/").
#pragma once

#include <string>
#include <vector>

#include "tesvion.h"

namespace testhost {

// A private temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Makes `directory` the current directory until destroyed.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& directory);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string previous_;
};

// Lays out the module folder below `root`: "tesvion/Quorvex/tools/" and, when `trackingLibrary`
// is not empty, a copy of that file as the tracking library. Returns the module folder.
std::string layOutModuleFolder(const std::string& root, const std::string& trackingLibrary);

std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
bool fileExists(const std::string& path);

// The device module, freshly loaded (so its module-wide state is zero) and unloaded at the end.
class Module {
  public:
    Module();
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // A new device object; the host owns it and the module never destroys it.
    Tesvion* create();
    int validateDevice(bool* present) const { return validateDevice_(present); }
    std::string errorMessage(int code) const { return getErrorMessage_(code); }

  private:
    void* handle_ = nullptr;
    Tesvion* (*createTesvion_)() = nullptr;
    int (*validateDevice_)(bool*) = nullptr;
    std::string (*getErrorMessage_)(int) = nullptr;
    std::vector<Tesvion*> devices_;
};

// A library loaded for its control functions (e.g. the simulator, by the same path the module
// loads it from, so both see one instance).
class Library {
  public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

  private:
    void* handle_ = nullptr;
};

}  // namespace testhost
