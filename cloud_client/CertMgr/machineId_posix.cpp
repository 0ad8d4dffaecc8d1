#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CertMgr/deviceIdentifier.h"

namespace corvane {

// systemd's per-installation identifier. CORVANE_MACHINE_ID_PATH points elsewhere (tests, and
// systems that keep it in /var/lib/dbus/machine-id).
bool readMachineId(std::string& machineId) {
    const char* overridePath = std::getenv("CORVANE_MACHINE_ID_PATH");
    const char* path =
        overridePath != nullptr && *overridePath != '\0' ? overridePath : "/etc/machine-id";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    machineId = content.str();
    return true;
}

}  // namespace corvane
