// The program's arguments, as UTF-8 text on every platform: the entry point of each platform
// converts them and calls this.
#pragma once

#include <string>
#include <vector>

namespace user_folders {

int hostMain(const std::vector<std::string>& arguments);

}  // namespace user_folders
