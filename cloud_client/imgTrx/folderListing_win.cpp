#include <windows.h>

#include "imgTrx/folderListing.h"

namespace corvane {

// The wildcard listing of the run time: folder + "/*".
bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    WIN32_FIND_DATAA found;
    const std::string pattern = folder + "/*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntryKind kind = FolderEntryKind::kFile;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            kind = FolderEntryKind::kOther;  // links and junctions are never followed
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = FolderEntryKind::kFolder;
        }
        entries.push_back({name, kind});
    } while (FindNextFileA(search, &found) != 0);
    FindClose(search);
    return true;
}

}  // namespace corvane
