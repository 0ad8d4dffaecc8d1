// The tools' only contact with the platform's sockets (socket_layer_posix.cpp,
// socket_layer_win.cpp), shared by the console's page server and the cloud emulator's faulty link:
// TCP on loopback, non-blocking ends, waiting on one socket or many with a time limit, and the
// outcome of each transfer in the callers' own terms. Nothing here raises a signal or starts
// anything the caller must stop: Winsock is started on first use and stays for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace socket_layer {

// A descriptor, or a Windows SOCKET, widened.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1:port (0: a free port, see localPort), non-blocking and not
// inherited by child processes; kNoSocket with the reason in error. On POSIX the port can be
// taken again at once after a restart; on Windows no other socket may share it.
Socket listenOnLoopback(int port, std::string& error);
// The port a socket is bound to; 0 when unknown.
int localPort(Socket socket);
// A connection waiting on listener, non-blocking and not inherited by child processes, or
// kNoSocket when none waits (never blocks).
Socket acceptPending(Socket listener);
// A blocking connection to host (a numeric IPv4 address) and port; kNoSocket on failure. A
// receive buffer of receiveBufferBytes (0: the system's choice), asked for before connecting, so a
// small one makes the peer's unread data back up soon (tests of a reader that stops reading).
Socket connectTo(const std::string& host, int port, int receiveBufferBytes = 0);

// Small pieces go out at once instead of waiting to fill a segment.
void sendWithoutDelay(Socket socket);
// Transfers return at once instead of blocking.
void makeNonBlocking(Socket socket);
// Nothing happens for kNoSocket.
void closeSocket(Socket socket);
// Closes with a reset: the peer sees the connection aborted, and anything queued is dropped.
void closeWithReset(Socket socket);
// Sends the end of the stream; the other direction goes on, and the peer's late bytes are still
// taken (closing with them unread would reset the connection and could lose the answer).
void shutdownSending(Socket socket);

struct Readiness {
    bool readable = false;  // data or the end of the stream can be taken without blocking
    bool writable = false;  // some bytes can be sent without blocking
    bool broken = false;    // the connection failed (reset, or an error is pending)
};
// Waits at most timeoutMs for what is asked; errors are always watched. False when nothing
// happened in time (or the wait was interrupted); true with what happened in ready.
bool waitFor(Socket socket, bool read, bool write, int timeoutMs, Readiness& ready);

struct PollEntry {
    Socket socket = kNoSocket;
    bool read = true;  // ask for reading to learn of new data, connections or the peer's end
    bool write = false;
    Readiness ready;  // out
};
// Waits at most timeoutMs until any entry is ready; false when none became ready in time, the
// wait was interrupted or failed. Each entry's `ready` is set either way.
bool waitForAny(PollEntry* entries, std::size_t count, int timeoutMs);

enum class Outcome {
    Moved,       // bytes were moved
    End,         // the peer ended its stream (receiving only)
    WouldBlock,  // nothing can move now: wait and try again
    Reset,       // the peer reset the connection
    Failed,      // any other failure
};
struct Transfer {
    Outcome outcome = Outcome::Failed;
    std::size_t bytes = 0;
};
Transfer receiveSome(Socket socket, char* buffer, std::size_t size);
// Never raises a signal when the peer has gone.
Transfer sendSome(Socket socket, const char* data, std::size_t size);
// What a broken connection failed with: Reset or Failed.
Outcome pendingFailure(Socket socket);

}  // namespace socket_layer
