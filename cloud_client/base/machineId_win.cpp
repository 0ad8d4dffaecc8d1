#include <windows.h>

#include "base/deviceIdentifier.h"

namespace corvane {

// The installation's MachineGuid, read from the 64-bit registry view whatever the process is.
bool readSystemMachineId(std::string& machineId) {
    char value[128] = {};
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    machineId = value;
    return true;
}

}  // namespace corvane
