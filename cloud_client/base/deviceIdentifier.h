// The device identity provider: the text the cloud requests carry as "hwFingerprint".
#pragma once

#include <string>

namespace corvane {

// Fills identifier with a stable, non-reversible identifier of this machine (64 lowercase hex
// digits) and returns 0; on failure returns kDeviceIdentifierUnavailable and leaves it alone.
int getDeviceIdentifier(std::string& identifier);

// Platform layer: reads the machine's own identifier (raw, possibly with white space around it).
bool readMachineId(std::string& machineId);

}  // namespace corvane
