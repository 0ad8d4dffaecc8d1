// The console program as its user starts it: a child process that prints its page's address,
// and plain HTTP exchanges with it over loopback, as a browser (or another site's page) makes them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "socket_layer.h"

namespace console_test {

class RunningConsole {
  public:
    // Starts the program with these arguments and waits until it prints its address; throws
    // std::runtime_error (with what it printed) when it does not.
    RunningConsole(const std::string& program, const std::vector<std::string>& arguments);
    ~RunningConsole();  // stops it if still running
    RunningConsole(const RunningConsole&) = delete;
    RunningConsole& operator=(const RunningConsole&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // Asks it to stop as a person or a supervisor would (SIGTERM; on Windows its stop event) and
    // returns its exit status; -1 when it did not exit normally.
    int stop();

    struct Process;  // the platform's handle on the child and its output

  private:
    std::unique_ptr<Process> process_;
    int port_ = 0;
    std::string token_;
};

// Finds the page's address in what the program printed: its port and token.
bool findAddress(const std::string& printed, int& port, std::string& token);

// Start-up makes the emulator's certificates: slow under the sanitizers (or wine) on a loaded
// machine.
constexpr int kStartTimeoutMs = 180000;

// A connection that sends its bytes and then never reads: a stalled browser. Its receive buffer
// is made small, so the server's data back up quickly.
class StalledConnection {
  public:
    StalledConnection(int port, const std::string& bytes);
    ~StalledConnection();
    StalledConnection(const StalledConnection&) = delete;
    StalledConnection& operator=(const StalledConnection&) = delete;

  private:
    socket_layer::Socket socket_ = socket_layer::kNoSocket;
};

// Connects to 127.0.0.1:port, sends `request`, and reads until `enough` holds for what arrived,
// the server closes, or timeoutMs passes. Returns what arrived.
std::string exchange(int port, const std::string& request,
                     const std::function<bool(const std::string&)>& enough, int timeoutMs);

}  // namespace console_test
