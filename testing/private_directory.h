// Platform layer of the test helpers: a new directory only the current user can reach.
#pragma once

#include <string>

namespace test_support {

// Creates a new, empty directory under the system's temporary folder, named after the ASCII
// `prefix` and something unique; returns its path as UTF-8 text, or an empty text when none
// could be created.
std::string createPrivateDirectory(const std::string& prefix);

}  // namespace test_support
