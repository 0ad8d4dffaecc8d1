/*
 * Reads this process's figures from /proc, giving -1 when a file there cannot be opened or read.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "process_figures.h"

namespace console {

long openDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return -1;
    }
    long count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips the . and .. entries; every other entry is one open descriptor.
        count += entry->d_name[0] != '.';
    }
    closedir(directory);
    return count - 1;  // the listing's own descriptor
}

long long residentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return -1;
    }
    long pages = 0, resident = 0;
    const bool read = std::fscanf(file, "%ld %ld", &pages, &resident) == 2;
    std::fclose(file);
    // The second statm field counts resident pages, so 300 pages of 4096 bytes give 1228800.
    return read ? static_cast<long long>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

long processId() {
    return static_cast<long>(getpid());
}

}  // namespace console
