/*
 * Implements the page server's socket layer on POSIX with plain descriptors cast to Handle. Every
 * socket is non-blocking and close-on-exec. Failures become kWouldBlock or kFailed, so the
 * server's single poll loop is never held up by one connection. The process figures are read from
 * /proc/self.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "socket_io.h"

namespace console {
namespace net {

void initialise() {
    // With SIGPIPE ignored, writing to a peer that has gone returns an error instead of ending the
    // process. sendSome also passes MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
}

Handle listenLoopback(int port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return kNoHandle;
    }
    const int yes = 1;
    // Lets a restarted console bind the same port while connections from an earlier run linger; a
    // failure here is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Binds only the loopback address. Port 0 lets the kernel choose, and localPort reads the
    // choice back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        error = std::strerror(errno);
        close(fd);
        return kNoHandle;
    }
    return fd;
}

int localPort(Handle listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &size) !=
        0) {
        // Returns 0 when the bound address cannot be read.
        return 0;
    }
    return ntohs(address.sin_port);
}

Handle acceptConnection(Handle listener) {
    const int fd =
        accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // accept4 makes the new descriptor non-blocking and close-on-exec in the same call. Any
    // failure, including none waiting, gives kNoHandle.
    return fd < 0 ? kNoHandle : fd;
}

void closeHandle(Handle handle) {
    if (handle != kNoHandle) {
        close(static_cast<int>(handle));
    }
}

void shutdownSending(Handle handle) {
    shutdown(static_cast<int>(handle), SHUT_WR);
}

long receiveSome(Handle handle, char* buffer, size_t size) {
    const ssize_t n = recv(static_cast<int>(handle), buffer, size, 0);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    // An interrupted call counts as would-block, so the caller simply tries again after the next
    // poll.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

long sendSome(Handle handle, const char* data, size_t size) {
    const ssize_t n = send(static_cast<int>(handle), data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

bool pollHandles(PollEntry* entries, size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = static_cast<int>(entries[i].handle);
        fds[i].events = static_cast<short>(POLLIN | (entries[i].wantWrite ? POLLOUT : 0));
    }
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
        // A signal interrupting the wait is not an error; the entries' out flags are then left as
        // they were.
        return errno == EINTR;
    }
    for (size_t i = 0; i < count; ++i) {
        // A hang-up or error counts as readable, so the next receiveSome returns 0 or kFailed and
        // the connection is dropped.
        entries[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writable = (fds[i].revents & (POLLOUT | POLLERR)) != 0;
    }
    return true;
}

long openDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return -1;
    }
    long count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips "." and "..".
        count += entry->d_name[0] != '.';
    }
    closedir(directory);
    // The listing's own open descriptor appears in it. For example, stdin, stdout, stderr, one
    // listener and the listing give 5 entries, reported as 4.
    return count - 1;  // the listing's own descriptor
}

long residentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return -1;
    }
    long pages = 0, resident = 0;
    // The second field of statm is resident pages. For example, 1500 pages with 4096-byte pages
    // gives 6144000 bytes.
    const bool read = std::fscanf(file, "%ld %ld", &pages, &resident) == 2;
    std::fclose(file);
    return read ? resident * sysconf(_SC_PAGESIZE) : -1;
}

long processId() {
    return static_cast<long>(getpid());
}

}  // namespace net
}  // namespace console
