/*
 * Starts the console with fork and execv, its standard output sent through a pipe, and reads the
 * pipe until the printed address appears or kStartTimeoutMs passes. stop sends SIGTERM, reaps the
 * child and closes the pipe; the failing constructor and the destructor both call it.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "running_console.h"

namespace console_test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

struct RunningConsole::Process {
    pid_t pid = -1;
    int output = -1;
};

RunningConsole::RunningConsole(const std::string& program,
                               const std::vector<std::string>& arguments)
    : process_(std::make_unique<Process>()) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::runtime_error("no pipe");
    }
    // argv is built before fork, so the child only calls dup2, close, execv and _exit.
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
        // _exit skips the parent's atexit handlers and stdio buffers; 127 marks a program that
        // could not be run.
        _exit(127);
    }
    // Without closing the parent's write end the pipe never reaches end of file, and a child that
    // exits silently would only be noticed at the deadline.
    close(pipeEnds[1]);
    process_->pid = child;
    process_->output = pipeEnds[0];

    std::string printed;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!findAddress(printed, port_, token_)) {
        pollfd entry{process_->output, POLLIN, 0};
        // Cleared so the EINTR test refers to this poll: on a timeout poll returns 0, got becomes
        // -1 with errno still 0, and start-up fails instead of looping.
        errno = 0;
        const int ready = poll(&entry, 1, remainingMs(end));
        char buffer[1024];
        const ssize_t got = ready > 0 ? read(process_->output, buffer, sizeof buffer) : -1;
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            stop();
            throw std::runtime_error("the console printed no address: " + printed);
        }
        printed.append(buffer, static_cast<size_t>(got));
    }
}

RunningConsole::~RunningConsole() {
    stop();
}

int RunningConsole::stop() {
    // The pid is reset below, so a second call, such as the destructor's after an explicit stop,
    // returns -1 without signalling.
    if (process_->pid <= 0) {
        return -1;
    }
    kill(process_->pid, SIGTERM);
    int status = 0;
    const pid_t waited = waitpid(process_->pid, &status, 0);
    process_->pid = -1;
    close(process_->output);
    process_->output = -1;
    // A child ended by a signal, including an unhandled SIGTERM, gives -1.
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace console_test
