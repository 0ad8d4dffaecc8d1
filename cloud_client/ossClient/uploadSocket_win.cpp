#include <winsock2.h>
#include <ws2tcpip.h>

#include "ossClient/uploadSocket.h"

namespace corvane {
namespace oss {

namespace {

// SIO_TCP_INFO with its version-0 answer, as documented for Windows 10 1703 and later; declared
// here so the build need not target that version (older systems refuse the request).
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
    int State;
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

}  // namespace

uint64_t acknowledgedBytes(SocketHandle socket) {
    // Windows 10 1703 and later: what left minus what is still unacknowledged.
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(socket), kSioTcpInfo, &version, sizeof version, &info,
                 sizeof info, &returned, nullptr, nullptr) != 0 ||
        returned < sizeof info || info.BytesOut < info.BytesInFlight) {
        return 0;  // not told: the caller falls back on libcurl's own counts
    }
    return static_cast<uint64_t>(info.BytesOut - info.BytesInFlight);
}

int closeWithReset(SocketHandle socket) {
    // A zero linger time turns closesocket into a reset that discards the send queue.
    LINGER immediate{};
    immediate.l_onoff = 1;
    immediate.l_linger = 0;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&immediate), sizeof immediate);
    return closesocket(static_cast<SOCKET>(socket));
}

int closeGracefully(SocketHandle socket) {
    return closesocket(static_cast<SOCKET>(socket));
}

}  // namespace oss
}  // namespace corvane
