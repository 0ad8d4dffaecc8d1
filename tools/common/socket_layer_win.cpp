#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <vector>

#include "socket_layer.h"

namespace socket_layer {

namespace {

SOCKET handle(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Winsock counts its users; the process stays one for its whole life.
void startWinsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

Outcome failureOf(int error) {
    if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS) {
        return Outcome::WouldBlock;
    }
    return error == WSAECONNRESET ? Outcome::Reset : Outcome::Failed;
}

std::string systemMessage(int error) {
    wchar_t text[256] = {};
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text / sizeof text[0], nullptr);
    std::string message;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        message.resize(static_cast<size_t>(size > 0 ? size : 0));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0], size, nullptr,
                            nullptr);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

// A socket no child process inherits: a child started meanwhile (a test's, a tool's) would
// otherwise keep the connection open after this process closed it.
SOCKET newSocket() {
    startWinsock();
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void keepFromChildren(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// Whether the peer aborted the connection (a reset). Windows fails the read of a reset stream
// with WSAECONNRESET, but SO_ERROR need not carry the reset, and wine's recv reads it as a plain
// end of the stream (after any bytes that came before it). What a poll reports for a reset is
// the error condition, which a graceful end never raises.
bool abortedByPeer(SOCKET socket) {
    WSAPOLLFD entry{};
    entry.fd = socket;
    return WSAPoll(&entry, 1, 0) > 0 && (entry.revents & POLLERR) != 0;
}

SHORT eventsOf(bool read, bool write) {
    return static_cast<SHORT>((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0));
}

// Windows reports the peer's end of the stream as a hang-up, where POSIX reports it as readable;
// a read then takes the end (or the reset) as on POSIX.
Readiness readinessOf(SHORT revents, bool read) {
    Readiness ready;
    ready.readable = read && (revents & (POLLRDNORM | POLLHUP)) != 0;
    ready.writable = (revents & POLLWRNORM) != 0;
    ready.broken = (revents & (POLLERR | POLLNVAL)) != 0;
    return ready;
}

}  // namespace

Socket listenOnLoopback(int port, std::string& error) {
    const SOCKET listener = newSocket();
    if (listener == INVALID_SOCKET) {
        error = systemMessage(WSAGetLastError());
        return kNoSocket;
    }
    // No SO_REUSEADDR: on Windows it would let another socket take the same port, which this
    // option forbids outright.
    const BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 || ioctlsocket(listener, FIONBIO, &nonBlocking) != 0) {
        error = systemMessage(WSAGetLastError());
        closesocket(listener);
        return kNoSocket;
    }
    return static_cast<Socket>(listener);
}

int localPort(Socket socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

Socket acceptPending(Socket listener) {
    const SOCKET accepted = accept(handle(listener), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
        return kNoSocket;
    }
    // An accepted socket takes the listener's properties; said once more, so it holds anyway.
    keepFromChildren(accepted);
    makeNonBlocking(static_cast<Socket>(accepted));
    return static_cast<Socket>(accepted);
}

Socket connectTo(const std::string& host, int port, int receiveBufferBytes) {
    startWinsock();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return kNoSocket;
    }
    const SOCKET connection = newSocket();
    if (connection == INVALID_SOCKET) {
        return kNoSocket;
    }
    if (receiveBufferBytes > 0) {
        setsockopt(connection, SOL_SOCKET, SO_RCVBUF,
                   reinterpret_cast<const char*>(&receiveBufferBytes), sizeof receiveBufferBytes);
    }
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(connection);
        return kNoSocket;
    }
    return static_cast<Socket>(connection);
}

void sendWithoutDelay(Socket socket) {
    const BOOL on = TRUE;
    setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof on);
}

void makeNonBlocking(Socket socket) {
    u_long on = 1;
    ioctlsocket(handle(socket), FIONBIO, &on);
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket) {
        closesocket(handle(socket));
    }
}

void closeWithReset(Socket socket) {
    // A zero linger time turns closesocket into a reset that discards the send queue.
    LINGER immediate{};
    immediate.l_onoff = 1;
    immediate.l_linger = 0;
    setsockopt(handle(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&immediate),
               sizeof immediate);
    closesocket(handle(socket));
}

void shutdownSending(Socket socket) {
    shutdown(handle(socket), SD_SEND);
}

bool waitFor(Socket socket, bool read, bool write, int timeoutMs, Readiness& ready) {
    WSAPOLLFD entry{};
    entry.fd = handle(socket);
    entry.events = eventsOf(read, write);
    if (WSAPoll(&entry, 1, timeoutMs) <= 0) {
        return false;
    }
    ready = readinessOf(entry.revents, read);
    const bool hangUp = (entry.revents & POLLHUP) != 0;
    if (hangUp && !read && !ready.broken) {
        // The peer ended its stream, which is no failure; until the caller reads again there is
        // nothing to report, and the hang-up would be reported at once on every wait.
        int error = 0;
        int length = sizeof error;
        getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (error == 0) {
            if (!write) {
                Sleep(static_cast<DWORD>(timeoutMs));
                return false;
            }
        } else {
            ready.broken = true;
        }
    }
    return true;
}

bool waitForAny(PollEntry* entries, std::size_t count, int timeoutMs) {
    std::vector<WSAPOLLFD> polled(count);
    for (std::size_t i = 0; i < count; ++i) {
        polled[i].fd = handle(entries[i].socket);
        polled[i].events = eventsOf(entries[i].read, entries[i].write);
    }
    const int ready = WSAPoll(polled.data(), static_cast<ULONG>(count), timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready =
            ready > 0 ? readinessOf(polled[i].revents, entries[i].read) : Readiness();
    }
    return ready > 0;
}

Transfer receiveSome(Socket socket, char* buffer, std::size_t size) {
    const int got = recv(handle(socket), buffer, static_cast<int>(size), 0);
    if (got > 0) {
        return Transfer{Outcome::Moved, static_cast<std::size_t>(got)};
    }
    if (got == 0) {
        return Transfer{abortedByPeer(handle(socket)) ? Outcome::Reset : Outcome::End, 0};
    }
    return Transfer{failureOf(WSAGetLastError()), 0};
}

Transfer sendSome(Socket socket, const char* data, std::size_t size) {
    // Winsock raises no signal when the peer has gone.
    const int sent = send(handle(socket), data, static_cast<int>(size), 0);
    if (sent != SOCKET_ERROR) {
        return Transfer{Outcome::Moved, static_cast<std::size_t>(sent)};
    }
    return Transfer{failureOf(WSAGetLastError()), 0};
}

Outcome pendingFailure(Socket socket) {
    int error = 0;
    int length = sizeof error;
    getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error == WSAECONNRESET || abortedByPeer(handle(socket)) ? Outcome::Reset
                                                                   : Outcome::Failed;
}

}  // namespace socket_layer
