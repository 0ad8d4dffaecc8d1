#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/boundedFile.h"

namespace corvane {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

BoundedFileRead readBoundedRegularFile(const std::string& path, std::size_t maxBytes,
                                       std::string& content) {
    // O_NONBLOCK: opening a pipe without a writer, or a device, returns at once; the type is
    // checked on what was opened, so nothing can swap the file between check and read.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        return errno == ENOENT || errno == ENOTDIR ? BoundedFileRead::kMissing
                                                   : BoundedFileRead::kUnreadable;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return BoundedFileRead::kUnreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        return BoundedFileRead::kNotRegular;
    }
    return readOpenedRegularFile(
        static_cast<long long>(info.st_size), maxBytes,
        [&file](char* buffer, std::size_t size) -> long long {
            for (;;) {
                const ssize_t count = ::read(file.get(), buffer, size);
                if (count >= 0 || errno != EINTR) {
                    return count;
                }
            }
        },
        content);
}

}  // namespace corvane
