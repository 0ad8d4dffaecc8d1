#include "base/deviceIdentifier.h"

namespace corvane {

// The per-installation identifier of systemd, or of D-Bus where systemd's is missing.
bool readSystemMachineId(std::string& machineId) {
    return readIdentifierFile("/etc/machine-id", machineId) ||
           readIdentifierFile("/var/lib/dbus/machine-id", machineId);
}

}  // namespace corvane
