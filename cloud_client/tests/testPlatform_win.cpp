// Winsock's header before windows.h, the process status API after it.
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>

#include <map>
#include <mutex>

#include "testPlatform.h"
#include "test_support/command_line.h"

namespace corvane_test {

namespace {

// The exit code of a process ended by killProcess or killThisProcess, which no test program
// returns on its own.
constexpr UINT kKilledExitCode = 0xDEAD;

// Winsock is started once for the test program and left running until it ends.
bool winsockStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The tests hold paths as UTF-8, as the client takes them; the system gets their UTF-16 form.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    }
    return out;
}

std::string narrow(UINT codePage, const std::wstring& text, bool* lossy = nullptr) {
    if (text.empty()) {
        return std::string();
    }
    BOOL defaulted = FALSE;
    // The UTF code pages take no "used default" flag.
    BOOL* usedDefault = codePage == CP_UTF8 ? nullptr : &defaulted;
    // No "best fit": a character the code page lacks must show as lost, not as a look-alike.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int size =
        WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                            nullptr, usedDefault);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0],
                            size, nullptr, usedDefault);
    }
    if (lossy != nullptr) {
        *lossy = defaulted != FALSE || size <= 0;
    }
    return out;
}

std::string systemMessage(DWORD code) {
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, static_cast<DWORD>(sizeof text / sizeof *text), nullptr);
    return std::to_string(code) + " " + narrow(CP_UTF8, text);
}

std::mutex s_heldLock;
std::map<std::string, HANDLE> s_held;  // special files, by path

}  // namespace

SocketHandle openLoopbackSocket(bool listening, int& port) {
    if (!winsockStarted()) {
        return kNoSocket;
    }
    const SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) {
        return kNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(handle, 16) != 0) ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(handle);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return static_cast<SocketHandle>(handle);
}

void closeSocket(SocketHandle socket) {
    if (socket != kNoSocket) {
        closesocket(static_cast<SOCKET>(socket));
    }
}

bool hasPendingConnection(SocketHandle socket) {
    WSAPOLLFD waiting{};
    waiting.fd = static_cast<SOCKET>(socket);
    waiting.events = POLLRDNORM;
    return WSAPoll(&waiting, 1, 0) > 0;
}

bool makeSymbolicLink(const std::string& target, const std::string& link, bool directory,
                      std::string& error) {
    // Without the unprivileged flag only an administrator may make links.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                        (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) {
        error = systemMessage(GetLastError());
        return false;
    }
    // Some systems (wine) report success and make nothing.
    const DWORD attributes = GetFileAttributesW(wide(link).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        error = "the system reported a link made, but there is none";
        return false;
    }
    return true;
}

bool symbolicLinksWork() {
    static const bool work = [] {
        wchar_t folder[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(static_cast<DWORD>(MAX_PATH + 1), folder);
        if (length == 0 || length > MAX_PATH) {
            return false;
        }
        const std::string target = narrow(CP_UTF8, folder);
        const std::string link =
            target + "eyehost-link-probe-" + std::to_string(GetCurrentProcessId());
        std::string error;
        const bool made = makeSymbolicLink(target, link, true, error);
        RemoveDirectoryW(wide(link).c_str());
        return made;
    }();
    return work;
}

bool makeSpecialFile(const std::string& path, std::string& error) {
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return false;
    }
    std::lock_guard<std::mutex> guard(s_heldLock);
    s_held[path] = handle;
    return true;
}

void releaseSpecialFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(s_heldLock);
    const auto held = s_held.find(path);
    if (held != s_held.end()) {
        CloseHandle(held->second);
        s_held.erase(held);
    }
}

std::string specialFileDescription() {
    return "a file another handle holds open without sharing it";
}

bool specialFileIsRegular() {
    return true;
}

std::string endlessDevicePath() {
    return std::string();  // Windows' NUL device reads as empty, not as endless zeros
}

std::vector<std::string> folderSpellings(const std::string& folder) {
    std::string forward = folder;
    std::string backward = folder;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == '\\' || folder[i] == '/') {
            forward[i] = '/';
            backward[i] = '\\';
        }
    }
    return {forward, backward};
}

// Windows shows no list of a process's handles by name. A file that any handle holds open, with
// whatever sharing, refuses an opening that allows no sharing at all.
bool fileHeldOpen(const std::string& path) {
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(handle);
    return false;
}

namespace {

// One collector at a time; the handler appends what OutputDebugString raises: the wide text
// (as UTF-8) where the system raises it, else the ANSI text that OutputDebugStringA raises (and
// that OutputDebugStringW falls back to when no one takes the wide one).
std::mutex s_debugLock;
std::string* s_debugText = nullptr;  // guarded by s_debugLock

constexpr DWORD kWideDebugPrint = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C

LONG CALLBACK collectDebuggerOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    const bool wideText = record->ExceptionCode == kWideDebugPrint;
    if ((!wideText && record->ExceptionCode != DBG_PRINTEXCEPTION_C) ||
        record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    std::lock_guard<std::mutex> guard(s_debugLock);
    if (s_debugText != nullptr) {
        // The length counts the terminating zero.
        const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
        const std::size_t characters = length > 0 ? length - 1 : 0;
        if (wideText) {
            const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
            s_debugText->append(narrow(CP_UTF8, std::wstring(text, characters)));
        } else {
            const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            s_debugText->append(text, characters);
        }
    }
    return EXCEPTION_CONTINUE_EXECUTION;  // as when a debugger has taken the text
}

}  // namespace

struct DebuggerOutput::State {
    std::string text;
    void* handler = nullptr;
};

DebuggerOutput::DebuggerOutput(const std::string&) : m_state(std::make_unique<State>()) {
    {
        std::lock_guard<std::mutex> guard(s_debugLock);
        s_debugText = &m_state->text;
    }
    m_state->handler = AddVectoredExceptionHandler(1, collectDebuggerOutput);
}

DebuggerOutput::~DebuggerOutput() {
    finish();
}

std::string DebuggerOutput::finish() {
    if (m_state->handler != nullptr) {
        RemoveVectoredExceptionHandler(m_state->handler);
        m_state->handler = nullptr;
        std::lock_guard<std::mutex> guard(s_debugLock);
        s_debugText = nullptr;
    }
    return m_state->text;
}

ProcessHandle startProcess(const std::vector<std::string>& arguments, const std::string& folder) {
    if (arguments.empty()) {
        return kNoProcess;
    }
    std::wstring commandLine = wide(test_support::windowsCommandLine(arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(wide(arguments[0]).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                        nullptr, wide(folder).c_str(), &startup, &process)) {
        return kNoProcess;
    }
    CloseHandle(process.hThread);
    return reinterpret_cast<ProcessHandle>(process.hProcess);
}

void killProcess(ProcessHandle process) {
    TerminateProcess(reinterpret_cast<HANDLE>(process), kKilledExitCode);
}

ProcessEnd waitProcess(ProcessHandle process, std::chrono::seconds guard) {
    ProcessEnd end;
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    if (WaitForSingleObject(handle, static_cast<DWORD>(guard.count() * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(handle, kKilledExitCode);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
        return end;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(handle, &code)) {
        end.killed = code == kKilledExitCode;
        end.exited = !end.killed;
        end.code = end.exited ? static_cast<int>(code) : -1;
    }
    CloseHandle(handle);
    return end;
}

void killThisProcess() {
    TerminateProcess(GetCurrentProcess(), kKilledExitCode);
    ExitProcess(kKilledExitCode);  // not reached
}

long long residentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return static_cast<long long>(counters.WorkingSetSize);
}

long long openHandleCount() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : -1;
}

bool readOnlyFoldersStopThisProcess() {
    return false;
}

bool limitFileSize(long long) {
    return false;  // no per-process limit on the size of written files
}

void restoreFileSizeLimit() {}

std::string inAnsiCodePage(const std::string& text) {
    bool lossy = false;
    const std::string ansi = narrow(GetACP(), wide(text), &lossy);
    return lossy ? std::string() : ansi;
}

unsigned ansiCodePage() {
    return GetACP();
}

}  // namespace corvane_test
