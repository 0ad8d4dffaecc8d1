#include <cstdio>
#include <cstdlib>

#include "CertMgr/deviceIdentifier.h"

namespace corvane {

// systemd's per-installation identifier. CORVANE_MACHINE_ID_PATH points elsewhere (tests, and
// systems that keep it in /var/lib/dbus/machine-id).
bool readMachineId(std::string& machineId) {
    const char* overridePath = std::getenv("CORVANE_MACHINE_ID_PATH");
    const char* path =
        overridePath != nullptr && *overridePath != '\0' ? overridePath : "/etc/machine-id";
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    // An identifier is a short line; more than this is not one.
    char buffer[256];
    const size_t length = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    machineId.assign(buffer, length);
    return true;
}

}  // namespace corvane
