// What the simulator does differently on each platform to reach the folders a caller names.
#pragma once

#include <filesystem>

namespace trakora_sim {
namespace platform {

// The value of the environment variable `name` as a path, in the system's own encoding; false
// when it is not set.
bool environmentPath(const char* name, std::filesystem::path& value);

// The absolute `folder`, created if need be, in a form the file calls below it can use: itself,
// or on Windows, where a folder's plain form ends at 248 characters, its short (8.3) form when it
// is longer, as the maker's library would use it. Creation failures are left to the caller's
// own attempt, which reports them.
std::filesystem::path reachableFolder(const std::filesystem::path& folder);

}  // namespace platform
}  // namespace trakora_sim
