/*
 * The POSIX side of socket_layer, over BSD sockets and poll. Listening and accepted sockets are
 * created non-blocking and close-on-exec in one call, while connectTo returns a blocking socket
 * that a caller can switch with makeNonBlocking. Waits and transfers turn poll flags and errno
 * into Readiness and Outcome through readinessOf and failureOf, so callers never read errno
 * themselves. Typical order: listenOnLoopback (with localPort when port was 0), then acceptPending
 * when the listener reads as ready, then receiveSome and sendSome until End, Reset or Failed.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "socket_layer.h"

namespace socket_layer {

namespace {

int fd(Socket socket) {
    return static_cast<int>(socket);
}

// EINTR counts as WouldBlock, so an interrupted call is retried like a full buffer; only
// ECONNRESET is Reset, and anything else, EPIPE included, is Failed.
Outcome failureOf(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
        return Outcome::WouldBlock;
    }
    return error == ECONNRESET ? Outcome::Reset : Outcome::Failed;
}

short eventsOf(bool read, bool write) {
    return static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
}

// A hang-up counts as broken alongside errors, so readable and broken can both be set, as when
// data is still queued after the peer closed.
Readiness readinessOf(short revents) {
    Readiness ready;
    ready.readable = (revents & POLLIN) != 0;
    ready.writable = (revents & POLLOUT) != 0;
    ready.broken = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return ready;
}

}  // namespace

Socket listenOnLoopback(int port, std::string& error) {
    // Non-blocking, so accepting never blocks, and close-on-exec, so a process started with exec
    // does not hold the port.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::strerror(errno);
        return kNoSocket;
    }
    // Connections of an earlier run still waiting out their close must not keep the port.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which localPort then reads back.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0) {
        error = std::strerror(errno);
        close(listener);
        return kNoSocket;
    }
    return listener;
}

int localPort(Socket socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

Socket acceptPending(Socket listener) {
    // accept4 sets both flags as it creates the socket, leaving no moment in which another
    // thread's exec could inherit it.
    const int accepted = accept4(fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return accepted < 0 ? kNoSocket : accepted;
}

Socket connectTo(const std::string& host, int port, int receiveBufferBytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return kNoSocket;
    }
    // No SOCK_NONBLOCK: the connect below blocks until the connection is made or refused.
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        return kNoSocket;
    }
    // Set before connect, since the receive window is agreed during the handshake; the kernel may
    // adjust the size it actually uses.
    if (receiveBufferBytes > 0) {
        setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                   sizeof receiveBufferBytes);
    }
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(connection);
        return kNoSocket;
    }
    return connection;
}

void sendWithoutDelay(Socket socket) {
    const int on = 1;
    setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void makeNonBlocking(Socket socket) {
    // Adds O_NONBLOCK to the flags already set instead of replacing them.
    fcntl(fd(socket), F_SETFL, fcntl(fd(socket), F_GETFL, 0) | O_NONBLOCK);
}

void closeSocket(Socket socket) {
    if (socket != kNoSocket) {
        close(fd(socket));
    }
}

void closeWithReset(Socket socket) {
    // Linger on with a time of 0 makes close send a reset and drop unsent data.
    const struct linger immediate { 1, 0 };
    setsockopt(fd(socket), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    close(fd(socket));
}

void shutdownSending(Socket socket) {
    shutdown(fd(socket), SHUT_WR);
}

bool waitFor(Socket socket, bool read, bool write, int timeoutMs, Readiness& ready) {
    pollfd entry{fd(socket), eventsOf(read, write), 0};
    if (poll(&entry, 1, timeoutMs) <= 0) {
        return false;
    }
    ready = readinessOf(entry.revents);
    return true;
}

bool waitForAny(PollEntry* entries, std::size_t count, int timeoutMs) {
    // One pollfd per entry in the same order, so results map back by index.
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = pollfd{fd(entries[i].socket), eventsOf(entries[i].read, entries[i].write), 0};
    }
    // On a timeout (0) or an error such as EINTR (-1), every entry is given an empty Readiness.
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].ready = ready > 0 ? readinessOf(fds[i].revents) : Readiness();
    }
    return ready > 0;
}

Transfer receiveSome(Socket socket, char* buffer, std::size_t size) {
    const ssize_t got = recv(fd(socket), buffer, size, 0);
    if (got > 0) {
        return Transfer{Outcome::Moved, static_cast<std::size_t>(got)};
    }
    if (got == 0) {
        // Zero from recv means the peer's orderly end; a zero size would also read as End.
        return Transfer{Outcome::End, 0};
    }
    return Transfer{failureOf(errno), 0};
}

Transfer sendSome(Socket socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE; it fails with EPIPE
    // instead, which failureOf reports as Failed.
    const ssize_t sent = send(fd(socket), data, size, MSG_NOSIGNAL);
    // A partial send is still Moved, with bytes below size; the caller sends the rest.
    if (sent >= 0) {
        return Transfer{Outcome::Moved, static_cast<std::size_t>(sent)};
    }
    return Transfer{failureOf(errno), 0};
}

Outcome pendingFailure(Socket socket) {
    int error = 0;
    socklen_t length = sizeof error;
    // If getsockopt itself fails, error stays 0 and the result is Failed.
    getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &length);
    return error == ECONNRESET ? Outcome::Reset : Outcome::Failed;
}

}  // namespace socket_layer
