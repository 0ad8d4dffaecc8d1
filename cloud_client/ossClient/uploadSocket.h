// The two things the object store client needs from a connection's socket that libcurl does not
// offer: how far the peer has really taken the outgoing stream, and a close that resets the
// connection. The client's only contact with the platform's sockets.
#pragma once

#include <cstdint>

namespace corvane {
namespace oss {

// A socket as libcurl hands it over (a descriptor, or a Windows SOCKET), widened.
using SocketHandle = std::intptr_t;

// Bytes of the outgoing stream the peer has acknowledged so far; 0 where the system does not
// tell. Bytes handed to the socket only fill the system's buffers, which on a slow link hold
// many seconds of data: this is what shows whether they still drain.
uint64_t acknowledgedBytes(SocketHandle socket);

// Closes the socket with a reset: whatever is still queued is dropped instead of being sent, so
// an abandoned upload stops at once. 0 on success.
int closeWithReset(SocketHandle socket);

// Closes the socket the ordinary way. 0 on success.
int closeGracefully(SocketHandle socket);

}  // namespace oss
}  // namespace corvane
