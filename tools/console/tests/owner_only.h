// Whether a file is readable by its owner only, as the system records it.
#pragma once

#include <string>

namespace console_test {

// True when only the file's owner (the current user) has any access to it: mode 0600 on POSIX;
// on Windows a protected DACL (nothing inherited from the folder) whose only entry allows the
// current user. Otherwise false, with what was found in `found`.
bool ownerOnly(const std::string& path, std::string& found);

}  // namespace console_test
