// The folders users have, one case each: the name of the folder the host is installed in and
// works from, below a private temporary folder. Names are UTF-8 here; the Windows host hands them
// to the system as UTF-16.
#pragma once

#include <string>
#include <vector>

namespace user_folders {

struct FolderCase {
    const char* id;    // the case's name on the command line and in CTest
    const char* name;  // folder (and sub-folders, '/'-separated) below the private folder
    // When non-zero, sub-folders are added below `name` until the folder's full path is exactly
    // this many characters long (Unicode characters; UTF-16 units on Windows are the same for
    // these names), to cross the limits paths meet at 260 characters and beyond.
    int fullPathLength;
};

const std::vector<FolderCase>& folderCases();
// Null when there is no case of that id.
const FolderCase* findFolderCase(const std::string& id);

// The folder of `folderCase` below `base` (no separator at its end), in the platform's
// separators; empty when `base` is already too long for the case's length.
std::string caseFolder(const FolderCase& folderCase, const std::string& base, char separator);

// Characters (code points) of UTF-8 text.
size_t characterCount(const std::string& text);

}  // namespace user_folders
