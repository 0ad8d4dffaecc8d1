/*
 * Implements the test platform helpers for POSIX systems: loopback sockets, symbolic links and
 * FIFOs, child processes through fork and execv, and figures read from Linux's /proc/self.
 * DebuggerOutput points descriptor 2 at a scratch file from construction until finish, which puts
 * the saved descriptor back and returns the file's contents. limitFileSize and
 * restoreFileSizeLimit share saved state in file-scope statics, so a restore undoes only the
 * latest limit.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "testPlatform.h"

namespace corvane_test {

namespace fs = std::filesystem;

// The address is zeroed, so port 0 is bound and the kernel picks a free port; getsockname then
// reads the chosen port back into address.
SocketHandle openLoopbackSocket(bool listening, int& port) {
    const int handle = socket(AF_INET, SOCK_STREAM, 0);
    if (handle < 0) {
        return kNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Any failing step closes the descriptor before returning kNoSocket, so a failed call leaks
    // nothing.
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(handle, 16) != 0) ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(handle);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return handle;
}

void closeSocket(SocketHandle socket) {
    if (socket != kNoSocket) {
        close(static_cast<int>(socket));
    }
}

bool hasPendingConnection(SocketHandle socket) {
    // With a timeout of 0, poll returns at once; a listening socket reports POLLIN when a
    // connection waits to be accepted.
    pollfd waiting{static_cast<int>(socket), POLLIN, 0};
    return poll(&waiting, 1, 0) > 0;
}

bool makeSymbolicLink(const std::string& target, const std::string& link, bool directory,
                      std::string& error) {
    std::error_code failure;
    if (directory) {
        fs::create_directory_symlink(target, link, failure);
    } else {
        fs::create_symlink(target, link, failure);
    }
    // The message is written even on success; callers read it only when false comes back.
    error = failure.message();
    return !failure;
}

bool symbolicLinksWork() {
    return true;
}

bool makeSpecialFile(const std::string& path, std::string& error) {
    // Mode 0600 limits the FIFO to its owner; since no one opens the write end, nothing can ever
    // be read from it.
    if (mkfifo(path.c_str(), 0600) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// A FIFO holds no descriptor, so there is nothing to release; callers remove the path themselves.
void releaseSpecialFile(const std::string&) {}

std::string specialFileDescription() {
    return "a pipe nobody writes to";
}

bool specialFileIsRegular() {
    return false;
}

std::string endlessDevicePath() {
    return "/dev/zero";
}

std::vector<std::string> folderSpellings(const std::string& folder) {
    return {folder};
}

bool fileHeldOpen(const std::string& path) {
    std::error_code failure;
    // canonical resolves links and fails for a missing file, which therefore counts as not held.
    const fs::path target = fs::canonical(path, failure);
    if (failure) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // A failed read_symlink yields an empty path, which never equals target, so the loop moves
        // on.
        if (fs::read_symlink(entry.path(), failure) == target) {
            return true;
        }
    }
    return false;
}

struct DebuggerOutput::State {
    std::string file;
    int saved = -1;
};

DebuggerOutput::DebuggerOutput(const std::string& scratchFile)
    : m_state(std::make_unique<State>()) {
    m_state->file = scratchFile;
    // Flushing first keeps earlier buffered output on the real stderr instead of the scratch file.
    std::fflush(stderr);
    m_state->saved = dup(fileno(stderr));
    std::FILE* target = std::fopen(scratchFile.c_str(), "wb");
    if (target != nullptr) {
        // Descriptor 2 now refers to the file; closing the FILE leaves that copy open. If fopen
        // fails, stderr is left unchanged.
        dup2(fileno(target), fileno(stderr));
        std::fclose(target);
    }
}

DebuggerOutput::~DebuggerOutput() {
    finish();
}

std::string DebuggerOutput::finish() {
    // saved is reset to -1 after the restore, so the destructor's call after an explicit finish
    // only rereads the file.
    if (m_state->saved >= 0) {
        std::fflush(stderr);
        dup2(m_state->saved, fileno(stderr));
        close(m_state->saved);
        m_state->saved = -1;
    }
    std::ifstream in(m_state->file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProcessHandle startProcess(const std::vector<std::string>& arguments, const std::string& folder) {
    // execv takes non-const char*, so writable copies are made before fork for the child to use.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            // Exit codes 126 and 127 distinguish a failed chdir from a failed exec; _exit skips
            // the parent's atexit handlers in the child.
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid > 0 ? pid : kNoProcess;
}

void killProcess(ProcessHandle process) {
    kill(static_cast<pid_t>(process), SIGKILL);
}

ProcessEnd waitProcess(ProcessHandle process, std::chrono::seconds guard) {
    ProcessEnd end;
    const auto pid = static_cast<pid_t>(process);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The killed child is reaped so no zombie remains; end keeps its defaults, reporting
            // neither exited nor killed.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    // Only SIGKILL counts as killed; any other signal gives exited false, code -1 and killed
    // false.
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return end;
}

void killThisProcess() {
    kill(getpid(), SIGKILL);
    _exit(137);  // not reached
}

long long residentBytes() {
    long long pages = 0;
    long long resident = -1;
    // The program's size, then its resident part, in pages.
    std::ifstream("/proc/self/statm") >> pages >> resident;
    // For example, 300 resident pages at a 4096-byte page size give 1228800; if the read fails,
    // resident stays -1.
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

long long openHandleCount() {
    long long count = 0;
    // The iterator's own open descriptor appears in the listing, so it is included in the count.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

bool readOnlyFoldersStopThisProcess() {
    // Root bypasses write permission, so only other users are stopped by a read-only folder.
    return geteuid() != 0;
}

namespace {
rlimit s_savedLimit{};
struct sigaction s_savedSignal {};
bool s_limited = false;
}  // namespace

bool limitFileSize(long long bytes) {
    // Writes past the limit then fail with EFBIG instead of ending the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (getrlimit(RLIMIT_FSIZE, &s_savedLimit) != 0 ||
        sigaction(SIGXFSZ, &ignore, &s_savedSignal) != 0) {
        return false;
    }
    rlimit limited = s_savedLimit;
    // Only the soft limit changes; setrlimit fails when bytes exceeds the hard limit.
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    s_limited = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    return s_limited;
}

void restoreFileSizeLimit() {
    if (s_limited) {
        setrlimit(RLIMIT_FSIZE, &s_savedLimit);
        sigaction(SIGXFSZ, &s_savedSignal, nullptr);
        s_limited = false;
    }
}

std::string inAnsiCodePage(const std::string&) {
    return std::string();  // a POSIX path is bytes: there is no second reading of them
}

unsigned ansiCodePage() {
    return 0;
}

}  // namespace corvane_test
