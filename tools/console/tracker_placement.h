// The tracking library in the device module's folder: a real one put there by a person stays;
// otherwise the console puts the simulated one there, as the module loads it.
#pragma once

#include <filesystem>
#include <string>

namespace console {

// The tracking library's file name in the module's folder on this platform.
extern const char kTrackingLibraryName[];

enum class Placement {
    kReal,       // a library the console did not put there: left as it is
    kSimulated,  // the simulated library is in place
    kFailed,     // neither: the reason is in `error`
};

// Puts the simulated library (`simulator`) at `library` unless a real one is there. On POSIX it
// is a symbolic link, and any regular file is a real library. Windows programs cannot count on
// making links: there it is a copy, recognised as the console's own by the digest it notes beside
// it, so it is refreshed when the simulator changes and never mistaken for a real library.
Placement placeTrackingLibrary(const std::filesystem::path& simulator,
                               const std::filesystem::path& library, std::string& error);

}  // namespace console
