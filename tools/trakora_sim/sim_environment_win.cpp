#include <stdlib.h>

#include <string>

#include "sim_settings.h"

namespace trakora_sim {
namespace platform {

// The C run time keeps the environment in UTF-16 too; its narrow copy is in the system code page,
// which a folder of another script does not survive. Names are ASCII.
bool environmentPath(const char* name, std::filesystem::path& value) {
    const std::string narrowName(name);
    const std::wstring wideName(narrowName.begin(), narrowName.end());
    const wchar_t* text = _wgetenv(wideName.c_str());
    if (text == nullptr) {
        return false;
    }
    value = std::wstring(text);
    return true;
}

}  // namespace platform
}  // namespace trakora_sim
