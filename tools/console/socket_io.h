// The few socket operations the page server needs: a listening socket on 127.0.0.1, non-blocking
// accepted connections and one poll over all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {
namespace net {

using Handle = intptr_t;
constexpr Handle kNoHandle = -1;

// Prepares the process (a peer that goes away must not end it with a signal).
void initialise();

// Listens on 127.0.0.1:port (0: a free port); kNoHandle with the reason in `error`.
Handle listenLoopback(int port, std::string& error);
int localPort(Handle listener);
// A waiting connection, non-blocking; kNoHandle when none is waiting.
Handle acceptConnection(Handle listener);
void closeHandle(Handle handle);
// Ends sending: the peer reads what was sent, then the end, while its own late bytes are still
// taken (closing with them unread would reset the connection and could lose the answer).
void shutdownSending(Handle handle);

constexpr long kWouldBlock = -1;
constexpr long kFailed = -2;
// Bytes read (0: the peer closed), kWouldBlock or kFailed.
long receiveSome(Handle handle, char* buffer, size_t size);
// Bytes written, kWouldBlock or kFailed.
long sendSome(Handle handle, const char* data, size_t size);

struct PollEntry {
    Handle handle = kNoHandle;
    bool wantWrite = false;
    bool readable = false;  // out: data, a new connection, or the peer's end
    bool writable = false;  // out
};

// Waits up to timeoutMs for any entry to become ready; false on an error other than a signal.
bool pollHandles(PollEntry* entries, size_t count, int timeoutMs);

// Open descriptors of this process, for the page's figures; -1 when unknown.
long openDescriptors();
// Resident memory of this process in bytes; -1 when unknown.
long residentBytes();
long processId();

}  // namespace net
}  // namespace console
