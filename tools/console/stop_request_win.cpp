#include <windows.h>

#include <string>
#include <thread>

#include "stop_request.h"

namespace console {

namespace {

std::atomic<std::atomic<bool>*> g_stop{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    std::atomic<bool>* stop = g_stop.load();
    if (stop == nullptr) {
        return FALSE;
    }
    stop->store(true);
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process once this returns: a moment for the clean stop first.
        Sleep(3000);
    }
    return TRUE;
}

// Named after the process id in the session's own namespace; its default security lets only the
// same user (and the system) open it.
std::wstring stopEventName(long pid) {
    return L"Local\\eyehost-console-stop-" + std::to_wstring(pid);
}

struct EventHandle {
    HANDLE handle = nullptr;
    explicit EventHandle(HANDLE opened) : handle(opened) {}
    ~EventHandle() {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
};

}  // namespace

// A thread waits for the stop event or for the end of the watch, whichever comes first.
struct StopRequests::Watch {
    EventHandle requested{
        CreateEventW(nullptr, TRUE, FALSE, stopEventName(GetCurrentProcessId()).c_str())};
    EventHandle ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread waiter;
};

StopRequests::StopRequests(std::atomic<bool>& stop) : watch_(std::make_unique<Watch>()) {
    g_stop.store(&stop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    if (watch_->requested.handle != nullptr && watch_->ended.handle != nullptr) {
        Watch& watch = *watch_;
        watch.waiter = std::thread([&watch, &stop] {
            const HANDLE events[] = {watch.requested.handle, watch.ended.handle};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
                stop.store(true);
            }
        });
    }
}

StopRequests::~StopRequests() {
    if (watch_->waiter.joinable()) {
        SetEvent(watch_->ended.handle);
        watch_->waiter.join();
    }
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_stop.store(nullptr);
}

bool requestStop(long pid) {
    const EventHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, stopEventName(pid).c_str()));
    return event.handle != nullptr && SetEvent(event.handle) != 0;
}

}  // namespace console
