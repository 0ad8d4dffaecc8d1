// Environment variables for tests that steer a loaded library through its environment (the
// simulated tracking library's settings, the device module's sysfs root).
#pragma once

#include <string>

namespace test_support {

// Sets `name` to `value` for this process, where libraries loaded into it read it too.
void setEnvironment(const std::string& name, const std::string& value);
// Removes `name`; nothing happens when it is not set.
void unsetEnvironment(const std::string& name);

}  // namespace test_support
