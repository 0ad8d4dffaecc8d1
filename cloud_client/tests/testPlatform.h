// What the client's tests need from the system beyond the C++ library, one implementation per
// platform (testPlatform_posix.cpp, testPlatform_win.cpp): loopback sockets, links and special
// files, whether a file is held open, and the process's own figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane_test {

// ---- Loopback sockets ----

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// A TCP socket bound to a free loopback port, listening or not; kNoSocket on failure. The port it
// was given goes to port.
SocketHandle openLoopbackSocket(bool listening, int& port);
void closeSocket(SocketHandle socket);
// Whether a connection waits to be accepted on a listening socket (never waits itself).
bool hasPendingConnection(SocketHandle socket);

// ---- File system objects ----

// A symbolic link at link to target (a folder when directory); false with the reason in error.
// On Windows a reparse point, as CreateSymbolicLink makes it.
bool makeSymbolicLink(const std::string& target, const std::string& link, bool directory,
                      std::string& error);
// Whether this system makes symbolic links at all: Windows only for an administrator or in
// developer mode, and wine not at all (it reports success and makes nothing). Tests leave their
// link cases out where it does not, and say so.
bool symbolicLinksWork();
constexpr char kNoLinksNote[] = "symbolic links cannot be made on this system: link cases left out";

// A file system object at path that no one can read to its end: on POSIX a FIFO nobody writes
// to, which is not a regular file. Windows file systems have no such objects (its pipes live in
// a namespace of their own); there it is a regular file that another handle holds open without
// sharing, which no one else can open, read, replace or remove until releaseSpecialFile.
bool makeSpecialFile(const std::string& path, std::string& error);
void releaseSpecialFile(const std::string& path);
// What makeSpecialFile makes, for messages, and whether it is a regular file.
std::string specialFileDescription();
bool specialFileIsRegular();

// A path to a device that reads as endless zeros (/dev/zero), or empty where there is none.
std::string endlessDevicePath();

// The spellings a caller may give for the absolute folder path, each without a trailing
// separator: on POSIX the path as it is ("/" is the only separator); on Windows its drive-letter
// form with forward slashes ("C:/data") and with backslashes ("C:\\data").
std::vector<std::string> folderSpellings(const std::string& folder);

// Whether this process holds the file at path open through any handle or descriptor.
bool fileHeldOpen(const std::string& path);

// ---- The debugger output channel ----

// Collects what the process sends to the debugger output channel while it lives: its standard
// error on POSIX; on Windows what OutputDebugString sends, seen as a debugger sees it (the
// exception the call raises, caught by a vectored handler), as UTF-8. scratchFile may be used on
// the way.
class DebuggerOutput {
  public:
    explicit DebuggerOutput(const std::string& scratchFile);
    ~DebuggerOutput();
    DebuggerOutput(const DebuggerOutput&) = delete;
    DebuggerOutput& operator=(const DebuggerOutput&) = delete;
    // Stops collecting and returns what was sent.
    std::string finish();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// ---- Text of paths ----

// The UTF-8 text in the system's ANSI code page (what a caller that passes ANSI hands the
// client), or empty where there is none (POSIX) or the code page cannot hold the text.
std::string inAnsiCodePage(const std::string& text);
// The system's ANSI code page (Windows: GetACP()), 0 where there is none.
unsigned ansiCodePage();

// ---- Processes ----

using ProcessHandle = std::intptr_t;
constexpr ProcessHandle kNoProcess = -1;

struct ProcessEnd {
    bool exited = false;  // on its own, with code
    int code = -1;
    bool killed = false;  // by killProcess or killThisProcess
};

// Starts the program arguments[0] with the given arguments (no shell between) and its current
// directory in folder; kNoProcess when it cannot start.
ProcessHandle startProcess(const std::vector<std::string>& arguments, const std::string& folder);
// Ends the process at once, as a crash would: no clean-up of its own runs.
void killProcess(ProcessHandle process);
// Waits for the process's end and releases the handle; a process still running after guard is
// killed and reported as neither exited nor killed.
ProcessEnd waitProcess(ProcessHandle process, std::chrono::seconds guard);
// Ends this process at once, exactly as killProcess would from outside.
[[noreturn]] void killThisProcess();

// ---- This process ----

// Resident memory in bytes and open descriptors (handles on Windows); -1 when unknown.
long long residentBytes();
long long openHandleCount();

// Whether a folder without write permission stops this process from creating files in it: not
// for root on POSIX, never on Windows (a folder's read-only attribute does not mean that).
bool readOnlyFoldersStopThisProcess();

// Limits the size of files this process writes, so that a write past it fails as on a full disk;
// false where the system has no such limit (Windows). restoreFileSizeLimit undoes it.
bool limitFileSize(long long bytes);
void restoreFileSizeLimit();

}  // namespace corvane_test
