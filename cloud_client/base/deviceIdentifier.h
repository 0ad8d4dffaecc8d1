// The device identity provider: the text the cloud requests carry as "hwFingerprint".
#pragma once

#include <string>

namespace corvane {

// Fills identifier with a stable, non-reversible identifier of this machine (64 lowercase hex
// digits) and returns 0; on failure returns kDeviceIdentifierUnavailable and leaves it alone.
int getDeviceIdentifier(std::string& identifier);

// The "machineIdFile" setting: a file that stands in for the machine's own identifier, for
// systems that have none (a container, say). Empty: the machine's own. Every initialisation sets
// it; the identifier is read afresh from it at every call.
void useMachineIdFile(const std::string& path);

// Reads an identifier file: a regular file of at most a short line's size (a longer one is no
// identifier). Raw, possibly with white space around it. Shared by the platform layers.
bool readIdentifierFile(const std::string& path, std::string& machineId);

// Platform layer: reads the machine's own identifier (raw, possibly with white space around it).
bool readSystemMachineId(std::string& machineId);

}  // namespace corvane
