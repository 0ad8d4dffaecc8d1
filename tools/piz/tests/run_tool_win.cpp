/*
 * Starts the program with CreateProcessW, sends its standard output and error into one anonymous
 * pipe, reads the pipe until it ends, then waits for the process and keeps its exit code. Handle
 * closes whatever pipe end it still holds when it goes out of scope, so each early return releases
 * both ends.
 */
#include <windows.h>

#include "run_tool.h"
#include "test_support/command_line.h"
#include "test_support/wide_text_win.h"

namespace piz_test {

namespace {

// Owns one handle and closes it on reset or destruction; out() gives CreatePipe the slot to fill
// and does not close a handle already there.
class Handle {
  public:
    Handle() = default;
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE* out() { return &m_handle; }
    HANDLE get() const { return m_handle; }
    void reset() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }

  private:
    HANDLE m_handle = nullptr;
};

}  // namespace

ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments) {
    ToolRun run;
    SECURITY_ATTRIBUTES inherited{};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    Handle readEnd;
    Handle writeEnd;
    // Both ends start inheritable; the read end then loses that flag, so the child inherits only
    // the write end.
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherited, 0) ||
        !SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
        return run;
    }
    std::vector<std::string> programAndArguments{program};
    programAndArguments.insert(programAndArguments.end(), arguments.begin(), arguments.end());
    std::wstring commandLine =
        test_support::wideFromUtf8(test_support::windowsCommandLine(programAndArguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(test_support::wideFromUtf8(program).c_str(), &commandLine[0], nullptr,
                        nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return run;
    }
    CloseHandle(process.hThread);
    writeEnd.reset();  // the child's copy is the only writer left: its end ends the reading
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once the child's copy of the write end closes, which ends the loop; a
    // zero-byte read ends it too.
    while (ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        run.output.append(buffer, got);
    }
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &status)) {
        run.status = static_cast<int>(status);
    }
    CloseHandle(process.hProcess);
    return run;
}

}  // namespace piz_test
