#include <winsock2.h>
#include <ws2tcpip.h>

#include "linkSocket.h"

#include <mutex>

namespace cloud_emulator {
namespace link_socket {

namespace {

SOCKET handle(Socket socket) {
    return static_cast<SOCKET>(socket);
}

// Winsock counts its users; the link stays one for the life of the process.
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
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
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

}  // namespace

Socket listenOnLoopback(int& port, std::string& error) {
    startWinsock();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = "cannot listen on loopback: " + systemMessage(WSAGetLastError());
        return kNoSocket;
    }
    // No SO_REUSEADDR: on Windows it would let another socket take the same port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on loopback: " + systemMessage(WSAGetLastError());
        closesocket(listener);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return static_cast<Socket>(listener);
}

Socket acceptPending(Socket listener) {
    const SOCKET accepted = accept(handle(listener), nullptr, nullptr);
    return accepted == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(accepted);
}

Socket connectTo(const std::string& host, int port) {
    startWinsock();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return kNoSocket;
    }
    const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) {
        return kNoSocket;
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
    closesocket(handle(socket));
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
    entry.events = static_cast<SHORT>((read ? POLLRDNORM : 0) | (write ? POLLWRNORM : 0));
    if (WSAPoll(&entry, 1, timeoutMs) <= 0) {
        return false;
    }
    // Windows reports the peer's end of the stream as a hang-up, where POSIX reports it as
    // readable; a read then takes the end (or the reset) as on POSIX.
    const bool hangUp = (entry.revents & POLLHUP) != 0;
    ready.readable = read && (entry.revents & (POLLRDNORM | POLLHUP)) != 0;
    ready.writable = (entry.revents & POLLWRNORM) != 0;
    ready.broken = (entry.revents & (POLLERR | POLLNVAL)) != 0;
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

}  // namespace link_socket
}  // namespace cloud_emulator
