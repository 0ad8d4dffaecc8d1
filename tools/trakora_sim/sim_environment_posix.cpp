/*
 * Reads an environment variable into a path byte for byte, returning false when it is unset.
 */
#include <cstdlib>

#include "sim_settings.h"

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

}  // namespace platform
}  // namespace trakora_sim
