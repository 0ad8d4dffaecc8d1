// Whether a file is readable by its owner only, as the system records it.
#pragma once

#include <string>

namespace console_test {

// True when only the file's owner (the current user) has any access to it: mode 0600 on POSIX;
// on Windows a protected DACL (nothing inherited from the folder) whose only entry allows the
// current user. Otherwise false, with what was found in `found`.
bool ownerOnly(const std::string& path, std::string& found);

// Whether the file system keeps what ownerOnly reads: wine 8 keeps no access list on a file (it
// takes the list it is given, answers success and gives the file the Linux default mode), so
// there nothing can be read back. True everywhere else.
bool accessListsKept();

}  // namespace console_test
