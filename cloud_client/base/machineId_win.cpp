#include <windows.h>

#include "base/deviceIdentifier.h"
#include "base/longPath_win.h"

namespace corvane {

// The installation's MachineGuid, read from the 64-bit registry view whatever the process is.
bool readSystemMachineId(std::string& machineId) {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    machineId = utf8Text(value);
    return true;
}

}  // namespace corvane
