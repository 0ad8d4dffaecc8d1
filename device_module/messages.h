// Texts the module reports to the host: result-code messages and the device's identity.
#pragma once

#include <string>

namespace tesvion {

// The identity the device object reports; nothing is asked of the device.
std::string firmwareVersionText();
std::string serialNumberText();

}  // namespace tesvion
