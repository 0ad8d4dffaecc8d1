#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ossClient/uploadSocket.h"

namespace corvane {
namespace oss {

uint64_t acknowledgedBytes(SocketHandle socket) {
    struct tcp_info info {};
    socklen_t length = sizeof info;
    if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return 0;  // an older kernel: the caller falls back on libcurl's own counts
    }
    return info.tcpi_bytes_acked;
}

int closeWithReset(SocketHandle socket) {
    // A zero linger time turns close into a reset that discards the send queue.
    const struct linger immediate { 1, 0 };
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    return close(static_cast<int>(socket));
}

int closeGracefully(SocketHandle socket) {
    return close(static_cast<int>(socket));
}

}  // namespace oss
}  // namespace corvane
