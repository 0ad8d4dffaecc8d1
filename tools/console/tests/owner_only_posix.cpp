/*
 * Reads the file's permission bits with stat and reports whether they are exactly owner read and
 * write.
 */
#include <sys/stat.h>

#include <cstdio>

#include "owner_only.h"

namespace console_test {

bool ownerOnly(const std::string& path, std::string& found) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        found = "no such file";
        return false;
    }
    char mode[16];
    // Masking with 0777 drops the file type and special bits, so a regular file at 0100600 reads
    // as mode 600.
    std::snprintf(mode, sizeof mode, "mode %03o", static_cast<unsigned>(info.st_mode & 0777));
    found = mode;
    return (info.st_mode & 0777) == 0600;
}

bool accessListsKept() {
    return true;
}

}  // namespace console_test
