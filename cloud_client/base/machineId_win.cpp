#include <windows.h>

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

// The installation's MachineGuid, read from the 64-bit registry view whatever the process is.
// CORVANE_MACHINE_ID_PATH names a file instead, as on the other platforms (tests, unusual
// systems).
bool readMachineId(std::string& machineId) {
    const char* overridePath = std::getenv("CORVANE_MACHINE_ID_PATH");
    if (overridePath != nullptr && *overridePath != '\0') {
        return readIdentifierFile(overridePath, machineId);
    }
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
