#include <limits.h>
#include <sys/resource.h>

#include <csignal>

#include "test_host.h"

namespace testhost {

// A process may enter directories of any depth; getcwd reports up to PATH_MAX characters.
size_t longestCurrentDirectory() {
    return PATH_MAX - 1;
}

// The signal that would end the process at the limit is ignored, so the write just fails.
struct FileSizeLimit::Saved {
    rlimit limit{};
    void (*signal)(int) = SIG_DFL;
};

FileSizeLimit::FileSizeLimit(size_t bytes) : saved_(std::make_unique<Saved>()) {
    saved_->signal = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_->limit);
    rlimit limited = saved_->limit;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_->limit);
    std::signal(SIGXFSZ, saved_->signal);
}

}  // namespace testhost
