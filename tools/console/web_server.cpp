/*
 * Runs a single-threaded, non-blocking HTTP and WebSocket server on loopback. run loops on one
 * poll over the listener and every connection. Each round it accepts new sockets and reads each
 * connection's input, parsed as HTTP requests until it upgrades and as WebSocket frames after. It
 * then writes whatever is queued, and on each tick pushes gaze, snapshot and meta frames to live
 * clients. Flags set anywhere in a round are acted on only by closeFinished at its end, so indices
 * into connections_ stay valid while the round runs. listen must succeed before run, since run
 * polls listener_.
 */
#include "web_server.h"

#include <algorithm>

namespace console {

namespace {

using Clock = std::chrono::steady_clock;

// The page draws at most about 60 frames per second; a tick a little shorter keeps up with it.
constexpr int kTickMs = 12;
// Meta frames, carrying a client's dropped count and the live-client count, go out at most once
// per this period; broadcast measures it from lastMeta_.
constexpr auto kMetaPeriod = std::chrono::seconds(1);
// Bytes taken per read; readFrom reads once per call, so any further waiting data is left for the
// next round.
constexpr size_t kReadChunk = 4096;
// After its answer, a refused or finished connection is given this long to stop sending.
constexpr auto kLinger = std::chrono::seconds(2);

}  // namespace

// Per-socket state: closing leads to finished with lingerEnd set, then to removal, while dead
// skips straight to removal at the next closeFinished.
struct WebServer::Connection {
    socket_layer::Socket handle = socket_layer::kNoSocket;
    std::string input;
    std::string output;
    size_t sent = 0;  // bytes of `output` already written
    bool live = false;
    bool closing = false;   // close once the output is written
    bool dead = false;      // close now
    bool finished = false;  // the output is written and sending ended: waiting for the peer
    Clock::time_point lingerEnd;
    Clock::time_point lastActivity = Clock::now();
    // One entry per snapshot kind, sized when the connection turns live: the version of each kind
    // this client was last sent.
    std::vector<uint64_t> sentVersions;
    // Gaze frames skipped for this client because its buffer was full; reported back to it in meta
    // frames.
    uint64_t dropped = 0;

    // Unsent bytes, on which the buffer limits and the poll's write interest are based.
    size_t pending() const { return output.size() - sent; }
    void queue(const std::string& bytes) {
        // When everything queued so far has been written, the buffer is emptied before appending,
        // so output does not keep growing between writes.
        if (sent > 0 && sent == output.size()) {
            output.clear();
            sent = 0;
        }
        output += bytes;
    }
};

WebServer::WebServer(ServerLimits limits) : limits_(limits) {}

// Closes every remaining socket, lingering ones included, without sending anything more.
WebServer::~WebServer() {
    for (auto& connection : connections_) {
        socket_layer::closeSocket(connection->handle);
    }
    socket_layer::closeSocket(listener_);
}

// On failure the socket layer fills error and the server is left without a listener.
bool WebServer::listen(int port, std::string& error) {
    listener_ = socket_layer::listenOnLoopback(port, error);
    if (listener_ == socket_layer::kNoSocket) {
        return false;
    }
    // With port 0 the system picks the port, so the real one is read back here.
    port_ = socket_layer::localPort(listener_);
    // The policy names the WebSocket origin by port, under both loopback names a browser may use,
    // so it can only be built once the port is known.
    const std::string self = std::to_string(port_);
    // Everything the page uses comes from here; its live feed is this server's WebSocket.
    contentPolicy_ =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self' ws://127.0.0.1:" +
        self + " ws://localhost:" + self +
        "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return true;
}

// Versions start at 0, so a kind whose reported version is still 0 is never sent; every per-kind
// vector here and each client's sentVersions are sized by the count taken once at the start.
void WebServer::run(PageHandler& handler, const AccessGuard& guard, const std::atomic<bool>& stop) {
    snapshotVersions_.assign(handler.snapshotKinds(), 0);
    snapshotFrames_.assign(handler.snapshotKinds(), std::string());
    std::vector<socket_layer::PollEntry> entries;
    Clock::time_point nextTick = Clock::now();
    while (!stop.load()) {
        // Entry 0 is the listener and entry i+1 is connections_[i]; write interest is asked only
        // where output is waiting.
        entries.assign(connections_.size() + 1, socket_layer::PollEntry());
        entries[0].socket = listener_;
        for (size_t i = 0; i < connections_.size(); ++i) {
            entries[i + 1].socket = connections_[i]->handle;
            entries[i + 1].write = connections_[i]->pending() > 0;
        }
        const auto untilTick =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        // The wait ends by the next tick: a tick due in 5 ms waits 5 ms, an overdue one waits 0
        // ms, and no wait exceeds kTickMs, so stop is checked at least every tick.
        socket_layer::waitForAny(entries.data(), entries.size(),
                                 static_cast<int>(std::clamp<long long>(untilTick, 0, kTickMs)));
        // acceptAll only appends, so the indices below still match the entries that were polled.
        if (entries[0].ready.readable) {
            acceptAll();
        }
        // Connections accepted just now were not polled: they are looked at next round.
        for (size_t i = 1; i < entries.size(); ++i) {
            Connection& connection = *connections_[i - 1];
            // A failed connection is read too: the read says how it ended.
            const socket_layer::Readiness& ready = entries[i].ready;
            if (ready.readable || ready.broken) {
                readFrom(connection, handler, guard);
            }
            // Output queued by the read just above is written at once rather than after the next
            // poll.
            if (ready.writable || connection.pending() > 0) {
                writeTo(connection);
            }
        }
        // The next tick is timed from now, so a slow round delays the schedule instead of bunching
        // ticks together.
        if (Clock::now() >= nextTick) {
            nextTick = Clock::now() + std::chrono::milliseconds(kTickMs);
            broadcast(handler);
            for (auto& connection : connections_) {
                if (connection->pending() > 0) {
                    writeTo(*connection);
                }
                // Only connections that are not WebSockets time out; a live page may stay silent
                // indefinitely.
                if (!connection->live &&
                    Clock::now() - connection->lastActivity > limits_.idleTimeout) {
                    connection->dead = true;
                }
            }
        }
        // Removal comes after all indexing into connections_ for this round is done.
        closeFinished();
        figures_.connections = connections_.size();
    }
}

void WebServer::closeFinished() {
    const Clock::time_point now = Clock::now();
    for (auto& connection : connections_) {
        // A connection whose last answer is fully written has its sending half shut down once,
        // then gets kLinger for the peer to end.
        if (connection->closing && !connection->finished && connection->pending() == 0) {
            socket_layer::shutdownSending(connection->handle);
            connection->finished = true;
            connection->lingerEnd = now + kLinger;
        }
    }
    auto done = [&](const std::unique_ptr<Connection>& connection) {
        // Removed when marked dead (a failed read or write, a bad outcome, or the idle timeout) or
        // when its linger has run out.
        return connection->dead || (connection->finished && now >= connection->lingerEnd);
    };
    for (auto& connection : connections_) {
        if (done(connection)) {
            socket_layer::closeSocket(connection->handle);
            // The live count falls only for upgraded connections, matching the increment in
            // handleRequests.
            figures_.liveClients -= connection->live ? 1 : 0;
        }
    }
    // The same predicate with the same now removes exactly the sockets closed above.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(), done),
                       connections_.end());
}

void WebServer::acceptAll() {
    for (;;) {
        // Accepts until nothing is pending; past maxConnections a socket is accepted and closed at
        // once, so it does not sit queued.
        const socket_layer::Socket handle = socket_layer::acceptPending(listener_);
        if (handle == socket_layer::kNoSocket) {
            return;
        }
        if (connections_.size() >= limits_.maxConnections) {
            socket_layer::closeSocket(handle);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->handle = handle;
        connections_.push_back(std::move(connection));
    }
}

void WebServer::readFrom(Connection& connection, PageHandler& handler, const AccessGuard& guard) {
    char buffer[kReadChunk];
    const socket_layer::Transfer got =
        socket_layer::receiveSome(connection.handle, buffer, sizeof buffer);
    // Nothing to read is not an error; any outcome other than WouldBlock or Moved marks the
    // connection dead.
    if (got.outcome == socket_layer::Outcome::WouldBlock) {
        return;
    }
    if (got.outcome != socket_layer::Outcome::Moved) {
        connection.dead = true;
        return;
    }
    // Only received bytes count as activity for the idle timeout.
    connection.lastActivity = Clock::now();
    // Reading goes on while closing, so a peer that ends or fails is noticed and the socket is
    // removed before its linger runs out.
    if (connection.closing) {
        return;  // whatever follows a refused request is not read
    }
    connection.input.append(buffer, got.bytes);
    if (connection.live) {
        handleFrames(connection);
    } else {
        handleRequests(connection, handler, guard);
    }
}

// Answers with a plain-text error serialized with close set, discards any further buffered input,
// and sets closing so handleRequests stops.
void WebServer::refuse(Connection& connection, int status, const char* text) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text;
    connection.queue(serializeResponse(response, contentPolicy_, true));
    connection.closing = true;
    connection.input.clear();
}

void WebServer::handleRequests(Connection& connection, PageHandler& handler,
                               const AccessGuard& guard) {
    // Handles several pipelined requests from one read; stops once a response closes the
    // connection or it becomes a WebSocket, after which handleFrames takes its bytes.
    while (!connection.closing && !connection.live) {
        HttpRequest request;
        size_t consumed = 0;
        const ParseStatus status = parseRequest(connection.input, request, consumed);
        if (status == ParseStatus::kIncomplete) {
            return;
        }
        // A request too large gets 431, any other parse failure 400.
        if (status != ParseStatus::kComplete) {
            refuse(connection, status == ParseStatus::kTooLarge ? 431 : 400, "bad request\n");
            return;
        }
        // Only a complete request is removed from the input; an incomplete one waits for the next
        // read.
        connection.input.erase(0, consumed);
        std::string path;
        const Access access = guard.check(request, path);
        if (access != Access::kAllowed) {
            // Refusals by the access guard are counted; parse failures are not.
            ++figures_.refused;
            switch (access) {
                case Access::kWrongHost:
                    refuse(connection, 421, "wrong host\n");
                    break;
                case Access::kForeignOrigin:
                    refuse(connection, 403, "foreign origin\n");
                    break;
                default:
                    refuse(connection, 404, "not found\n");
                    break;
            }
            return;
        }
        ++figures_.served;
        // The live path needs a valid upgrade with a key and a free live slot: with maxLiveClients
        // 32 and 32 live pages, the 33rd gets 503.
        if (path == kLivePath) {
            std::string accept;
            if (!isWebSocketUpgrade(request) ||
                !webSocketAccept(request.header("sec-websocket-key"), accept)) {
                refuse(connection, 400, "a WebSocket is expected here\n");
            } else if (figures_.liveClients >= limits_.maxLiveClients) {
                refuse(connection, 503, "too many live pages\n");
            } else {
                connection.queue(webSocketHandshake(accept));
                connection.live = true;
                // Starting every kind at version 0 makes the first tick send each snapshot
                // published so far.
                connection.sentVersions.assign(snapshotVersions_.size(), 0);
                ++figures_.liveClients;
                // Frames the browser sent right behind its handshake.
                handleFrames(connection);
            }
            return;
        }
        // Only an explicit close header ends the connection after an ordinary response; otherwise
        // it stays open for further requests.
        const bool close = request.header("connection") == "close";
        connection.queue(serializeResponse(handler.respond(request, path), contentPolicy_, close));
        connection.closing = close;
    }
}

void WebServer::handleFrames(Connection& connection) {
    for (;;) {
        ClientFrame frame;
        size_t consumed = 0;
        // Each complete frame is removed and handled; the loop ends once the input holds no whole
        // frame.
        const ParseStatus status = parseClientFrame(connection.input, frame, consumed);
        if (status == ParseStatus::kIncomplete) {
            return;
        }
        // A malformed frame gets a close frame with a fixed payload, then the same closing path as
        // a refused request.
        if (status != ParseStatus::kComplete) {
            connection.queue(webSocketFrame(FrameOpcode::kClose, std::string("\x03\xf0", 2)));
            connection.closing = true;
            connection.input.clear();
            return;
        }
        connection.input.erase(0, consumed);
        if (frame.opcode == FrameOpcode::kPing) {
            connection.queue(webSocketFrame(FrameOpcode::kPong, frame.payload));
        } else if (frame.opcode == FrameOpcode::kClose) {
            // The client's close is answered with an empty close frame, and nothing after it is
            // read.
            connection.queue(webSocketFrame(FrameOpcode::kClose, std::string()));
            connection.closing = true;
            connection.input.clear();
            return;
        }
        // Pongs and anything else the page might send are ignored.
    }
}

void WebServer::broadcast(PageHandler& handler) {
    // Each kind's frame is built once per change rather than once per client, by comparing the
    // version with the last one seen.
    for (size_t kind = 0; kind < snapshotVersions_.size(); ++kind) {
        const uint64_t version = handler.snapshotVersion(kind);
        if (version != snapshotVersions_[kind]) {
            snapshotVersions_[kind] = version;
            snapshotFrames_[kind] =
                webSocketFrame(FrameOpcode::kText, handler.snapshotMessage(kind));
        }
    }
    // The gaze message is fetched every tick even with no live client, so the handler can take its
    // samples off; an empty message sends nothing.
    const std::string gaze = handler.gazeMessage(figures_.liveClients > 0);
    const std::string gazeFrame =
        gaze.empty() ? std::string() : webSocketFrame(FrameOpcode::kText, gaze);
    const bool meta = Clock::now() - lastMeta_ >= kMetaPeriod;
    if (meta) {
        lastMeta_ = Clock::now();
    }
    for (auto& connection : connections_) {
        // Only upgraded connections that are not closing get frames.
        if (!connection->live || connection->closing) {
            continue;
        }
        if (!gazeFrame.empty()) {
            // Gaze frames are dropped rather than queued past clientBuffer: with the default
            // 1048576 bytes and 1000000 pending, a 60000-byte frame is dropped and counted.
            if (connection->pending() + gazeFrame.size() > limits_.clientBuffer) {
                ++connection->dropped;
                ++figures_.droppedMessages;
            } else {
                connection->queue(gazeFrame);
            }
        }
        // Snapshots wait until a slow client has caught up, then it gets only the newest.
        for (size_t kind = 0; kind < snapshotVersions_.size(); ++kind) {
            // sentVersions moves only when the frame is queued, so a skipped kind is retried on
            // later ticks with whatever version is newest then.
            if (connection->sentVersions[kind] != snapshotVersions_[kind] &&
                connection->pending() + snapshotFrames_[kind].size() <= limits_.clientBuffer) {
                connection->queue(snapshotFrames_[kind]);
                connection->sentVersions[kind] = snapshotVersions_[kind];
            }
        }
        // Meta is queued only while under half the buffer is waiting; a skipped one is not counted
        // as dropped.
        if (meta && connection->pending() < limits_.clientBuffer / 2) {
            connection->queue(webSocketFrame(
                FrameOpcode::kText,
                "{\"t\":\"meta\",\"dropped\":" + std::to_string(connection->dropped) +
                    ",\"live\":" + std::to_string(figures_.liveClients.load()) + "}"));
        }
    }
}

// Writes until the socket would block or all is out; a zero-byte send or any other failure marks
// the connection dead.
void WebServer::writeTo(Connection& connection) {
    while (connection.pending() > 0) {
        const socket_layer::Transfer put = socket_layer::sendSome(
            connection.handle, connection.output.data() + connection.sent, connection.pending());
        if (put.outcome == socket_layer::Outcome::WouldBlock) {
            break;
        }
        if (put.outcome != socket_layer::Outcome::Moved || put.bytes == 0) {
            connection.dead = true;
            return;
        }
        connection.sent += put.bytes;
    }
    // When everything is sent the buffer is reset; otherwise the written prefix is cut off only
    // once it passes 65536 bytes, so a slow client does not cost a copy on every partial send.
    if (connection.pending() == 0) {
        connection.output.clear();
        connection.sent = 0;
    } else if (connection.sent > (1 << 16)) {
        connection.output.erase(0, connection.sent);
        connection.sent = 0;
    }
}

}  // namespace console
