/*
 * Reads the current directory through getcwd; a path over 511 characters, or any failure, gives
 * empty text.
 */
#include <unistd.h>

#include "module_folder.h"

namespace tesvion {
namespace platform {

std::string currentDirectory() {
    char buffer[512] = {};
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return std::string();
    }
    return std::string(buffer);
}

char pathSeparator() {
    return '/';
}

}  // namespace platform
}  // namespace tesvion
