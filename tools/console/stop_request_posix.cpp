/*
 * On POSIX, SIGINT and SIGTERM set the flag of the live StopRequests, reached through a global
 * atomic pointer because a signal handler gets no context; requestStop sends SIGTERM.
 */
#include <signal.h>

#include "stop_request.h"

namespace console {

namespace {

std::atomic<std::atomic<bool>*> g_stop{nullptr};

extern "C" void onStopSignal(int) {
    if (std::atomic<bool>* stop = g_stop.load()) {
        stop->store(true);
    }
}

}  // namespace

struct StopRequests::Watch {};

StopRequests::StopRequests(std::atomic<bool>& stop) {
    g_stop.store(&stop);
    signal(SIGINT, onStopSignal);
    signal(SIGTERM, onStopSignal);
}

StopRequests::~StopRequests() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_stop.store(nullptr);
}

bool requestStop(long pid) {
    // Requiring pid > 0 keeps kill from signalling a whole process group, as 0 or a negative pid
    // would.
    return pid > 0 && kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace console
