#include <cstdio>
#include <cstdlib>

#include "base/deviceIdentifier.h"

namespace corvane {

namespace {

bool readIdentifierFile(const char* path, std::string& machineId) {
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

}  // namespace

// The per-installation identifier of systemd, or of D-Bus where systemd's is missing.
// CORVANE_MACHINE_ID_PATH names another file instead (tests, unusual systems).
bool readMachineId(std::string& machineId) {
    const char* overridePath = std::getenv("CORVANE_MACHINE_ID_PATH");
    if (overridePath != nullptr && *overridePath != '\0') {
        return readIdentifierFile(overridePath, machineId);
    }
    return readIdentifierFile("/etc/machine-id", machineId) ||
           readIdentifierFile("/var/lib/dbus/machine-id", machineId);
}

}  // namespace corvane
