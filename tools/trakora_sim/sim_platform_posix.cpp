#include <cstdlib>

#include "sim_platform.h"

namespace trakora_sim {
namespace platform {

bool environmentPath(const char* name, std::filesystem::path& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

// Paths of any length reach the file system as they are.
std::filesystem::path reachableFolder(const std::filesystem::path& folder) {
    return folder;
}

}  // namespace platform
}  // namespace trakora_sim
