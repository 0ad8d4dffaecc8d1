// Names of the image packs in the pack folder, shared by the compress worker (a new pack) and the
// upload worker (a pack moved to a free name because the store holds another object under its
// own). Both choose under one lock and place the file before letting go of it, so two packs never
// meet under one name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace corvane {

// The access key names the folder of the image packs; only a plain folder name (not empty, not
// "." or "..", no "/", "\\" or ":") is used as one, so a key can never lead outside the working
// directory.
bool isPlainFolderName(const std::string& name);

// Held from choosing a name until the file is in place under it.
std::mutex& packNameLock();

// With packNameLock held: the pack's path for second t, or for the first later second whose
// name no queued row, no file and no pack this process named before holds; t becomes the second
// the name was made from (the name stays the CRC-64 of time and access key). A name freed by an
// uploaded and removed pack is not taken again: the store may still hold that object. False
// when no name is free within the hour after t.
bool choosePackPath(const std::string& workingDir, const std::string& accessKey, int64_t& t,
                    std::string& path);

}  // namespace corvane
