// How the console is asked to stop cleanly: by the person at its terminal or by whoever started
// it (a test, a service manager).
#pragma once

#include <atomic>
#include <memory>

namespace console {

// While it lives, sets `stop` when the console is asked to stop: Ctrl-C or SIGTERM on POSIX;
// Ctrl-C, Ctrl-Break, closing its console window, or its stop event (requestStop) on Windows,
// which has no signal another process can send.
class StopRequests {
  public:
    explicit StopRequests(std::atomic<bool>& stop);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    struct Watch;

  private:
    std::unique_ptr<Watch> watch_;
};

// Asks the console running as process `pid` to stop (SIGTERM; on Windows, its stop event, which
// only the same user can set). False when there is none to ask.
bool requestStop(long pid);

}  // namespace console
