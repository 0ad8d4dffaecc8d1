#include <cstdio>
#include <cstdlib>

#include "CertMgr/deviceIdentifier.h"

namespace corvane {

// The per-installation identifier of systemd, or of D-Bus where systemd's is missing.
// CORVANE_MACHINE_ID_PATH names another file instead (tests, unusual systems).
bool readMachineId(std::string& machineId) {
    const char* overridePath = std::getenv("CORVANE_MACHINE_ID_PATH");
    const bool overridden = overridePath != nullptr && *overridePath != '\0';
    const char* const standardPaths[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    for (const char* path : standardPaths) {
        std::FILE* file = std::fopen(overridden ? overridePath : path, "rb");
        if (file == nullptr) {
            if (overridden) {
                return false;
            }
            continue;
        }
        // An identifier is a short line; more than this is not one.
        char buffer[256];
        const size_t length = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        machineId.assign(buffer, length);
        return true;
    }
    return false;
}

}  // namespace corvane
