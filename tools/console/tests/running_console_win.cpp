/*
 * Starts the console with CreateProcessW, its standard output a pipe, and polls the pipe until the
 * printed address appears, the child ends or kStartTimeoutMs passes. stop asks the child to end
 * through requestStop and falls back to TerminateProcess after kStopTimeoutMs. It then closes both
 * handles. The failing constructor and the destructor both call it, and a null process handle
 * makes later calls return -1.
 */
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "running_console.h"
#include "stop_request.h"
#include "test_support/command_line.h"

namespace console_test {

namespace {

using Clock = std::chrono::steady_clock;

// Far more than a clean stop takes; only a hang reaches it.
constexpr DWORD kStopTimeoutMs = 120000;

// Measures then converts; empty text gives size 0 and an empty string, whose &out[0] is still
// valid.
std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

// Nulls the handle after closing, so a second call does nothing.
void closeIfOpen(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

}  // namespace

struct RunningConsole::Process {
    PROCESS_INFORMATION info{};
    HANDLE output = nullptr;
};

RunningConsole::RunningConsole(const std::string& program,
                               const std::vector<std::string>& arguments)
    : process_(std::make_unique<Process>()) {
    SECURITY_ATTRIBUTES inherited{};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    HANDLE writeEnd = nullptr;
    // The pipe is made inheritable and then its read end is not, so only the write end reaches the
    // child.
    if (!CreatePipe(&process_->output, &writeEnd, &inherited, 0) ||
        !SetHandleInformation(process_->output, HANDLE_FLAG_INHERIT, 0)) {
        throw std::runtime_error("no pipe");
    }
    std::vector<std::string> programAndArguments{program};
    programAndArguments.insert(programAndArguments.end(), arguments.begin(), arguments.end());
    // Program and arguments are joined into one command line by windowsCommandLine; the program
    // path is also passed on its own as the application name.
    std::wstring commandLine = wide(test_support::windowsCommandLine(programAndArguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Handle inheritance must be on for writeEnd to become the child's standard output; its input
    // and error are the test's own.
    const BOOL started = CreateProcessW(wide(program).c_str(), &commandLine[0], nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &process_->info);
    CloseHandle(writeEnd);  // the child's copy is the only writer left
    if (!started) {
        closeIfOpen(process_->output);
        throw std::runtime_error("cannot start " + program);
    }
    // Only the process handle is needed from here on.
    CloseHandle(process_->info.hThread);
    process_->info.hThread = nullptr;

    // The pipe has no waiting with a time limit: what is there is taken, and the child's end
    // (or the time running out) ends the wait.
    std::string printed;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!findAddress(printed, port_, token_)) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking on an empty pipe; a failed peek, as when the
        // child has closed its end, counts as nothing available.
        if (!PeekNamedPipe(process_->output, nullptr, 0, nullptr, &available, nullptr)) {
            available = 0;
        }
        if (available > 0) {
            char buffer[1024];
            DWORD got = 0;
            if (ReadFile(process_->output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                printed.append(buffer, got);
                continue;
            }
        }
        // The 20 ms wait on the process is also the polling interval; a child that has ended
        // without an address fails start-up at once instead of at the deadline.
        if (Clock::now() > end ||
            WaitForSingleObject(process_->info.hProcess, 20) == WAIT_OBJECT_0) {
            stop();
            throw std::runtime_error("the console printed no address: " + printed);
        }
    }
}

RunningConsole::~RunningConsole() {
    stop();
}

int RunningConsole::stop() {
    if (process_->info.hProcess == nullptr) {
        return -1;
    }
    console::requestStop(static_cast<long>(process_->info.dwProcessId));
    DWORD status = 0;
    bool exited = WaitForSingleObject(process_->info.hProcess, kStopTimeoutMs) == WAIT_OBJECT_0 &&
                  GetExitCodeProcess(process_->info.hProcess, &status);
    // A child that had to be terminated reports -1, not the forced 255.
    if (!exited) {
        TerminateProcess(process_->info.hProcess, 255);
        WaitForSingleObject(process_->info.hProcess, kStopTimeoutMs);
    }
    closeIfOpen(process_->info.hProcess);
    closeIfOpen(process_->output);
    return exited ? static_cast<int>(status) : -1;
}

}  // namespace console_test
