// The console's page server: one thread, one poll loop, every connection non-blocking. It serves
// only requests that pass the access guard, turns the live path into a WebSocket, and sends each
// live client the gaze stream and the latest state snapshots. Every client's unsent output is
// bounded: a browser that reads too slowly (or not at all) loses gaze messages, which are
// counted, and gets the newest snapshot once it catches up; the server and the gaze path never
// wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access_guard.h"
#include "http_message.h"
#include "socket_layer.h"

namespace console {

// What the server serves; called on the server's thread only.
class PageHandler {
  public:
    virtual ~PageHandler() = default;
    // A request that passed the access guard; `path` is what follows the token.
    virtual HttpResponse respond(const HttpRequest& request, const std::string& path) = 0;
    // Once per tick: the gaze message for every live client, or empty when nothing is new. With
    // no live client the handler only takes the new samples off (and builds nothing).
    virtual std::string gazeMessage(bool anyoneListening) = 0;
    // State snapshots (device, calibration, queue, ...): each kind's version grows with every
    // change; a live client gets the latest message of each kind it has not seen.
    virtual size_t snapshotKinds() const = 0;
    virtual uint64_t snapshotVersion(size_t kind) = 0;
    virtual std::string snapshotMessage(size_t kind) = 0;
};

struct ServerLimits {
    size_t maxConnections = 64;
    size_t maxLiveClients = 32;
    size_t clientBuffer = 1 << 20;         // unsent bytes a live client may have waiting
    std::chrono::seconds idleTimeout{15};  // a connection that is not live and sends nothing
};

// Figures for the page and the tests; read from any thread.
struct ServerFigures {
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> liveClients{0};
    std::atomic<uint64_t> droppedMessages{0};  // gaze messages not sent to a slow client
    std::atomic<uint64_t> refused{0};          // requests refused by the access guard
    std::atomic<uint64_t> served{0};
};

// The path after the token that opens the live feed.
constexpr char kLivePath[] = "live";

class WebServer {
  public:
    explicit WebServer(ServerLimits limits = ServerLimits());
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on 127.0.0.1:port (0: a free one).
    bool listen(int port, std::string& error);
    int port() const { return port_; }

    // Serves until `stop` becomes true (checked every tick).
    void run(PageHandler& handler, const AccessGuard& guard, const std::atomic<bool>& stop);

    const ServerFigures& figures() const { return figures_; }

  private:
    struct Connection;
    void acceptAll();
    // Ends the connections whose last answer is out: sending first, then, once the peer has
    // closed or had its time to, the connection.
    void closeFinished();
    void readFrom(Connection& connection, PageHandler& handler, const AccessGuard& guard);
    void handleRequests(Connection& connection, PageHandler& handler, const AccessGuard& guard);
    void handleFrames(Connection& connection);
    void broadcast(PageHandler& handler);
    void writeTo(Connection& connection);
    void refuse(Connection& connection, int status, const char* text);

    ServerLimits limits_;
    socket_layer::Socket listener_ = socket_layer::kNoSocket;
    int port_ = 0;
    std::string contentPolicy_;
    std::vector<std::unique_ptr<Connection>> connections_;
    ServerFigures figures_;
    // Per snapshot kind: the latest version and its frame, fetched once per tick.
    std::vector<uint64_t> snapshotVersions_;
    std::vector<std::string> snapshotFrames_;
    std::chrono::steady_clock::time_point lastMeta_;
};

}  // namespace console
