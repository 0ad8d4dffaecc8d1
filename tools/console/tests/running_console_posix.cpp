#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>

#include "running_console.h"

namespace console_test {

namespace {

using Clock = std::chrono::steady_clock;

// Start-up makes the emulator's certificates: slow under the sanitizers on a loaded machine.
constexpr int kStartTimeoutMs = 180000;

int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

RunningConsole::RunningConsole(const std::string& program,
                               const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::runtime_error("no pipe");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    pid_ = child;
    output_ = pipeEnds[0];

    std::string printed;
    static const std::regex address(R"(Console page: http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/)");
    std::smatch match;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!std::regex_search(printed, match, address)) {
        pollfd entry{output_, POLLIN, 0};
        errno = 0;
        const int ready = poll(&entry, 1, remainingMs(end));
        char buffer[1024];
        const ssize_t got = ready > 0 ? read(output_, buffer, sizeof buffer) : -1;
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            stop();
            throw std::runtime_error("the console printed no address: " + printed);
        }
        printed.append(buffer, static_cast<size_t>(got));
    }
    port_ = std::stoi(match[1]);
    token_ = match[2];
}

RunningConsole::~RunningConsole() {
    stop();
}

int RunningConsole::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    const pid_t waited = waitpid(static_cast<pid_t>(pid_), &status, 0);
    pid_ = -1;
    close(output_);
    output_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

StalledConnection::StalledConnection(int port, const std::string& bytes) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        close(fd_);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

StalledConnection::~StalledConnection() {
    close(fd_);
}

std::string exchange(int port, const std::string& request,
                     const std::function<bool(const std::string&)>& enough, int timeoutMs) {
    std::string received;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return received;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!enough(received)) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, remainingMs(end)) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return received;
}

}  // namespace console_test
