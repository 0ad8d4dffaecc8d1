// The faulty link's only contact with the platform's sockets (linkSocket_posix.cpp,
// linkSocket_win.cpp): TCP on loopback, non-blocking relayed ends, waiting with a time limit,
// and the outcome of each transfer in the relay's own terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cloud_emulator {
namespace link_socket {

// A descriptor, or a Windows SOCKET, widened.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// A listening socket on a free loopback port, whose number goes to port; kNoSocket with the
// reason in error on failure.
Socket listenOnLoopback(int& port, std::string& error);
// A connection waiting on listener, or kNoSocket when none waits (never blocks).
Socket acceptPending(Socket listener);
// A connection to host (a numeric IPv4 address) and port; kNoSocket on failure.
Socket connectTo(const std::string& host, int port);

// Small pieces go out at once instead of waiting to fill a segment.
void sendWithoutDelay(Socket socket);
// Transfers return at once instead of blocking.
void makeNonBlocking(Socket socket);
void closeSocket(Socket socket);
// Closes with a reset: the peer sees the connection aborted, and anything queued is dropped.
void closeWithReset(Socket socket);
// Sends the end of the stream; the other direction goes on.
void shutdownSending(Socket socket);

struct Readiness {
    bool readable = false;  // data or the end of the stream can be taken without blocking
    bool writable = false;  // some bytes can be sent without blocking
    bool broken = false;    // the connection failed (reset, or an error is pending)
};
// Waits at most timeoutMs for what is asked; errors are always watched. False when nothing
// happened in time (or the wait was interrupted); true with what happened in ready.
bool waitFor(Socket socket, bool read, bool write, int timeoutMs, Readiness& ready);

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

}  // namespace link_socket
}  // namespace cloud_emulator
