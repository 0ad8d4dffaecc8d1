/*
 * Places the simulated tracking library as a symbolic link, after checking, without following
 * links, what is already at the library path.
 */
#include <system_error>

#include "tracker_placement.h"

namespace console {

namespace fs = std::filesystem;

const char kTrackingLibraryName[] = "libTRAKORA.so";

Placement placeTrackingLibrary(const fs::path& simulator, const fs::path& library,
                               std::string& error) {
    std::error_code code;
    // symlink_status does not follow links, so a link, even a dangling one, is never taken for a
    // real library.
    const fs::file_status status = fs::symlink_status(library, code);
    if (fs::is_regular_file(status)) {
        return Placement::kReal;
    }
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = library.string() + " is neither a library nor a link";
        return Placement::kFailed;
    }
    // An old link is removed first because create_symlink fails on an existing path;
    // create_symlink then resets code, so only its own failure is reported.
    fs::remove(library, code);
    fs::create_symlink(simulator, library, code);
    if (code) {
        error = "cannot link the simulated tracking library: " + code.message();
        return Placement::kFailed;
    }
    return Placement::kSimulated;
}

}  // namespace console
