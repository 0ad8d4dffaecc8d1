// A stand-in for the eye-tracking runtime host: it loads the built module with dlopen, obtains
// a device object from CreateTesvion and uses only virtual calls, inside a private working
// directory laid out like the host's ("tesvion/Quorvex/" with the tracking library and "tools/").
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support/directories.h"
#include "test_support/loaded_library.h"
#include "tesvion.h"

namespace testhost {

using test_support::CurrentDirectory;
using test_support::TempDir;
// A library loaded for its control functions (e.g. the simulator, by the same path the module
// loads it from, so both see one instance).
using Library = test_support::LoadedLibrary;

// The separator of the module's paths: the file system's own, "\\" on Windows and "/" elsewhere.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
// The file the module loads the tracking library from, in its module folder.
constexpr char kTrackingLibraryFileName[] = TRACKING_LIBRARY_FILE_NAME;

// "<root>/tesvion/Quorvex/" with the module's separator, as the module forms it below `root`.
std::string moduleFolderBelow(const std::string& root);

// The longest current directory the system lets a process have. Windows refuses one of MAX_PATH
// characters or more, so there the module's 512-character buffer always holds it.
size_t longestCurrentDirectory();

// Lays out the module folder below `root`: "tesvion/Quorvex/tools/" and, when `trackingLibrary`
// is not empty, a copy of that file as the tracking library. Returns the module folder.
std::string layOutModuleFolder(const std::string& root, const std::string& trackingLibrary);

// Paths are UTF-8 text on every platform, as the module keeps them.
bool fileExists(const std::string& path);

// The folder (UTF-8) that the tracking library reaches with the narrow `text` the module gave
// it, read the way the system's narrow calls read it: in the system code page, short (8.3)
// names resolved, on Windows; as it is elsewhere. Empty when the text names nothing.
std::string folderReachedByLibraryText(const std::string& text);
// The existing `path` (UTF-8) with every short (8.3) name in it replaced by the long one, as
// folderReachedByLibraryText gives it; `path` itself where names have no short forms.
std::string longPath(const std::string& path);
// Whether `path` has a narrow text of its own for the tracking library: on Windows, whether it
// converts exactly to the system code page (otherwise the library gets its short name).
bool hasExactLibraryText(const std::string& path);

// Collects what the module writes on its diagnostic output while this lives: standard error on
// POSIX, the debugger's output (OutputDebugString) on Windows.
class DiagnosticCapture {
  public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    // Everything written so far, as UTF-8 text.
    std::string text();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Another program holding the file at `path` open without letting anyone else in (a virus
// scanner, say), as long as this lives. Only Windows has such locks; elsewhere `active()` is
// false and the file stays free.
class HeldFile {
  public:
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool active() const { return state_ != nullptr; }

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A limit on the size of the files the process writes, for as long as it lives: writes past
// `bytes` fail, as when the disk fills up. Windows has no such limit; there `active()` is false.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return saved_ != nullptr; }

  private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The device module, freshly loaded (so its module-wide state is zero) and unloaded at the end.
class Module {
  public:
    Module();
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool loaded() const { return library_.loaded(); }
    // A new device object; the host owns it and the module never destroys it.
    Tesvion* create();
    int validateDevice(bool* present) const { return validateDevice_(present); }
    std::string errorMessage(int code) const { return getErrorMessage_(code); }

  private:
    Library library_;
    Tesvion* (*createTesvion_)() = nullptr;
    int (*validateDevice_)(bool*) = nullptr;
    std::string (*getErrorMessage_)(int) = nullptr;
    std::vector<Tesvion*> devices_;
};

}  // namespace testhost
