#include <windows.h>

#include "base/longPath_win.h"
#include "imgTrx/folderListing.h"

namespace corvane {

// The wide listing, a long folder on its extended-length path, so a folder deeper than MAX_PATH is
// listed like any other instead of failing.
bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    const std::wstring path = systemPath(folder);
    if (path.empty()) {
        return false;
    }
    const std::wstring pattern = path + (path.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        FolderEntryKind kind = FolderEntryKind::kFile;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            kind = FolderEntryKind::kOther;  // links and junctions are never followed
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = FolderEntryKind::kFolder;
        }
        entries.push_back({utf8Text(name), kind});
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return true;
}

}  // namespace corvane
