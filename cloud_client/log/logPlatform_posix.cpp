#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/logPlatform.h"

namespace corvane {

std::FILE* openLogFile(const std::string& path, int& error) {
    // Not emptied on open: only once it is known to be a regular file. O_NONBLOCK keeps a pipe
    // without a reader from holding up the open.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::ftruncate(fd, 0) != 0) {
            error = errno;
        } else if (std::FILE* stream = ::fdopen(fd, "wb")) {
            return stream;
        } else {
            error = errno;
        }
    }
    ::close(fd);
    return nullptr;
}

void writeDebuggerOutput(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void toLocalTime(std::time_t time, std::tm& out) {
    if (localtime_r(&time, &out) == nullptr) {
        out = std::tm{};
    }
}

}  // namespace corvane
