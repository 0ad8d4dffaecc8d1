// The console program as its user starts it: a child process that prints its page's address,
// and plain HTTP exchanges with it over loopback, as a browser (or another site's page) makes them.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

    // Asks it to stop (SIGTERM) and returns its exit status; -1 when it did not exit normally.
    int stop();

  private:
    long pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::string token_;
};

// A connection that sends its bytes and then never reads: a stalled browser. Its receive buffer
// is made small, so the server's data back up quickly.
class StalledConnection {
  public:
    StalledConnection(int port, const std::string& bytes);
    ~StalledConnection();
    StalledConnection(const StalledConnection&) = delete;
    StalledConnection& operator=(const StalledConnection&) = delete;

  private:
    int fd_ = -1;
};

// Connects to 127.0.0.1:port, sends `request`, and reads until `enough` holds for what arrived,
// the server closes, or timeoutMs passes. Returns what arrived.
std::string exchange(int port, const std::string& request,
                     const std::function<bool(const std::string&)>& enough, int timeoutMs);

}  // namespace console_test
