#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "test_host.h"

namespace testhost {

// A process may enter directories of any depth; getcwd reports up to PATH_MAX characters.
size_t longestCurrentDirectory() {
    return PATH_MAX - 1;
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The library reads the module's bytes as they are.
std::string folderReachedByLibraryText(const std::string& text) {
    return text;
}

std::string longPath(const std::string& path) {
    return path;
}

bool hasExactLibraryText(const std::string&) {
    return true;
}

// Standard error goes to a temporary file meanwhile.
struct DiagnosticCapture::State {
    std::FILE* file = nullptr;
    int savedError = -1;
};

DiagnosticCapture::DiagnosticCapture() : state_(std::make_unique<State>()) {
    std::fflush(stderr);
    state_->file = std::tmpfile();
    state_->savedError = dup(STDERR_FILENO);
    if (state_->file != nullptr && state_->savedError >= 0) {
        dup2(fileno(state_->file), STDERR_FILENO);
    }
}

DiagnosticCapture::~DiagnosticCapture() {
    std::fflush(stderr);
    if (state_->savedError >= 0) {
        dup2(state_->savedError, STDERR_FILENO);
        close(state_->savedError);
    }
    if (state_->file != nullptr) {
        std::fclose(state_->file);
    }
}

std::string DiagnosticCapture::text() {
    std::fflush(stderr);
    std::string text;
    if (state_->file == nullptr) {
        return text;
    }
    std::rewind(state_->file);
    char chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, state_->file)) > 0) {
        text.append(chunk, count);
    }
    std::fseek(state_->file, 0, SEEK_END);
    return text;
}

struct HeldFile::State {};

HeldFile::HeldFile(const std::string&) {}

HeldFile::~HeldFile() = default;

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
