/*
 * Writes the file with one open call that refuses a symbolic link as its last name, then narrows
 * its rights and writes every byte.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_file.h"

namespace console {

bool writePrivateFile(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // An older file may have been made with wider rights.
    bool ok = fchmod(fd, 0600) == 0;
    size_t written = 0;
    // A short write resumes where it stopped, and an error or a zero-byte write ends the loop.
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        ok = n > 0;
        written += ok ? static_cast<size_t>(n) : 0;
    }
    return close(fd) == 0 && ok;
}

}  // namespace console
