#include "native_path.h"

namespace tesvion {
namespace platform {

// The tracking library reads its folder as bytes, as the module's paths are.
bool narrowLibraryText(const std::string& path, std::string& text) {
    text = path;
    return true;
}

}  // namespace platform
}  // namespace tesvion
