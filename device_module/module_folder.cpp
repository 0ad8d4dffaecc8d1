#include "module_folder.h"

#include "dynamic_library.h"

namespace tesvion {

std::string moduleFolder() {
    const char separator = platform::pathSeparator();
    std::string folder = platform::currentDirectory();
    folder += separator;
    folder += "tesvion";
    folder += separator;
    folder += "Quorvex";
    folder += separator;
    return folder;
}

std::string toolsFolder() {
    std::string folder = moduleFolder();
    folder += "tools";
    folder += platform::pathSeparator();
    return folder;
}

std::string trackingLibraryPath() {
    // Code is loaded only from below a current directory that could be read. Without one the
    // module folder falls back to the root of the drive, where any user may create folders and
    // place a library of their own.
    if (platform::currentDirectory().empty()) {
        return std::string();
    }
    return moduleFolder() + platform::trackingLibraryFileName();
}

std::string coefficientFilePath() {
    return toolsFolder() + "coe.dat";
}

}  // namespace tesvion
