/*
 * Lists one folder with opendir and readdir and sorts each entry by a status read relative to the
 * open folder without following links; DirCloser closes the DIR handle on every return.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "imgTrx/folderListing.h"

namespace corvane {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        return false;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // lstat, so a link is seen as a link and never followed out of the folder.
        struct stat info {};
        // An entry whose status cannot be read stays kOther, so callers neither read it nor walk
        // into it.
        FolderEntryKind kind = FolderEntryKind::kOther;
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(info.st_mode)) {
                kind = FolderEntryKind::kFile;
            } else if (S_ISDIR(info.st_mode)) {
                kind = FolderEntryKind::kFolder;
            }
        }
        entries.push_back({name, kind});
    }
    return true;
}

}  // namespace corvane
