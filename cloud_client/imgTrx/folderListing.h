// The platform layer's folder listing, for the compress worker's collection of eye images.
#pragma once

#include <string>
#include <vector>

namespace corvane {

enum class FolderEntryKind {
    kFile,    // a regular file
    kFolder,  // a real folder, not a link to one
    kOther,   // symbolic links, junctions and special files: never read or followed
};

struct FolderEntry {
    std::string name;
    FolderEntryKind kind;
};

// The entries of folder in the order the file system returns them, without "." and "..".
// Returns false, with no entries, when the folder cannot be listed.
bool listFolder(const std::string& folder, std::vector<FolderEntry>& entries);

}  // namespace corvane
