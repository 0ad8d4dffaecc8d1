// The command line a Windows process is started with: one string the child's C run time splits
// back into its arguments. Plain string work, so it builds everywhere; only Windows units call it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Every argument in quotes, joined by spaces, so that the child sees exactly `arguments` again
// whatever spaces, quotes or backslashes they hold.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace test_support
