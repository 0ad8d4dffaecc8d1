/*
 * Runs a loopback TCP relay that forwards each accepted client to one fixed target and can inject
 * faults into the link: latency, a byte rate, a reset during the handshake, and a reset or a stall
 * once a count of upstream bytes has been sent. An acceptor thread accepts connections and gives
 * each a copy of the current faults, counting that copy down when the faults are limited. It then
 * connects to the target and starts an owner thread, which runs a reader and a writer for each
 * direction, linked by a queue of pieces the reader stops filling at a bound. Counters under the
 * link mutex, signalled through stallSignal, let callers wait for stalls and client resets and
 * release stalls. start must come before use; stop, which the destructor also calls, ends the
 * acceptor, kills and joins every connection and closes the listener.
 */
#include "cloud_emulator/FaultyLink.h"

#include "socket_layer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace cloud_emulator {

namespace {

using socket_layer::kNoSocket;
using socket_layer::Outcome;
using socket_layer::Socket;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 10;                  // how soon a blocked relay thread notices the end
constexpr std::size_t kPiece = 4096;         // relayed at once; small enough for smooth pacing
constexpr std::size_t kMinQueue = 64 << 10;  // bytes a direction holds in flight at least

// Waits until socket can take bytes (or has failed, which the sending then reports); false when
// the connection ended meanwhile.
bool waitWritable(Socket socket, const std::atomic<bool>& dead) {
    // Polling in kPollMs slices means a killed connection ends the wait within one slice.
    while (!dead) {
        socket_layer::Readiness ready;
        if (socket_layer::waitFor(socket, false, true, kPollMs, ready)) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct FaultyLink::Impl {
    Impl(std::string host, int port) : targetHost(std::move(host)), targetPort(port) {}

    struct Connection;

    // One direction of a connection: a reader that takes bytes as soon as they come, as far as
    // the queue allows, and a writer that hands them on after the latency and at the rate.
    struct Direction {
        Connection* connection = nullptr;
        Socket from = kNoSocket;
        Socket to = kNoSocket;
        // Only the upstream direction counts client resets, applies the byte-count faults and adds
        // to the relayed totals.
        bool upstream = false;
        struct Piece {
            Clock::time_point arrived;
            std::string bytes;  // empty: the end of the stream
        };
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Piece> queue;  // guarded by mutex
        std::size_t queued = 0;   // guarded by mutex
        // run replaces this before any thread starts.
        std::size_t bound = kMinQueue;

        void read();
        void write();
        // Notifying after the lock is released wakes the writer waiting on this direction's queue.
        void push(Piece piece) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                queued += piece.bytes.size();
                queue.push_back(std::move(piece));
            }
            changed.notify_all();
        }
    };

    struct Connection {
        Impl* link = nullptr;
        LinkFaults faults;
        Socket client = kNoSocket;
        Socket server = kNoSocket;
        std::atomic<bool> dead{false};  // ends every thread; the ends are then reset
        // run reads this after joining the threads to choose between a reset and a plain close.
        std::atomic<bool> resetEnds{false};
        uint64_t relayedUp = 0;  // the upstream writer's only
        Direction up;
        Direction down;
        std::vector<std::thread> threads;
        // Runs run(); reap joins it.
        std::thread owner;
        std::atomic<bool> finished{false};

        void run();
        // Both directions are notified so their writers wake at once instead of after their next
        // poll.
        void kill(bool reset) {
            if (reset) {
                resetEnds = true;
            }
            dead = true;
            up.changed.notify_all();
            down.changed.notify_all();
        }
    };

    std::string targetHost;
    int targetPort;
    Socket listener = kNoSocket;
    int boundPort = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable stallSignal;
    LinkFaults faults;
    bool faulty = false;
    // Zero means the limited faults are used up; a negative count is never decremented, so the
    // faults apply to every connection.
    int faultyLeft = -1;
    std::size_t stallsReached = 0;
    std::size_t stallGeneration = 0;  // increased by releaseStalls
    std::size_t accepted = 0;
    std::size_t clientResetCount = 0;
    std::size_t injectedResetCount = 0;
    uint64_t relayedTotal = 0;
    // Owns every running connection; reap removes the finished ones.
    std::list<std::unique_ptr<Connection>> open;

    void acceptLoop();
    bool takeFaults(LinkFaults& taken);
    Socket connectTarget() const;
    void reap(bool all);
};

void FaultyLink::Impl::Direction::read() {
    // One receive takes up to 16 KiB, later split into kPiece pieces.
    char buffer[16 << 10];
    Connection& owner = *connection;
    while (!owner.dead) {
        bool room = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // room is checked before receiving, so one read can push the queue up to one buffer
            // past bound.
            room = queued < bound;
        }
        // With the queue full only errors are watched, so a reset is seen even then.
        socket_layer::Readiness ready;
        if (!socket_layer::waitFor(from, room, false, kPollMs, ready)) {
            continue;
        }
        socket_layer::Transfer got;
        if (ready.readable) {
            got = socket_layer::receiveSome(from, buffer, sizeof buffer);
        } else if (ready.broken) {
            // With no readable data, the pending socket error decides the outcome.
            got.outcome = socket_layer::pendingFailure(from);
        } else {
            continue;
        }
        if (got.outcome == Outcome::End) {
            // An empty piece marks the end; the writer half-closes its side only after the earlier
            // pieces have gone.
            push(Piece{Clock::now(), std::string()});
            return;
        }
        if (got.outcome == Outcome::WouldBlock) {
            continue;
        }
        if (got.outcome != Outcome::Moved) {
            // Only a reset from the client counts as a client reset; one from the target just ends
            // the connection.
            if (upstream && got.outcome == Outcome::Reset) {
                std::lock_guard<std::mutex> guard(owner.link->mutex);
                ++owner.link->clientResetCount;
                owner.link->stallSignal.notify_all();
            }
            owner.kill(true);  // a reset on one side is passed to the other
            return;
        }
        const Clock::time_point now = Clock::now();
        // 10000 bytes become pieces of 4096, 4096 and 1808, all stamped with the same arrival
        // time.
        for (std::size_t at = 0; at < got.bytes; at += kPiece) {
            const std::size_t size = std::min(kPiece, got.bytes - at);
            push(Piece{now, std::string(buffer + at, size)});
        }
    }
}

void FaultyLink::Impl::Direction::write() {
    Connection& owner = *connection;
    Impl& link = *owner.link;
    const LinkFaults& faults = owner.faults;
    Clock::time_point nextFree = Clock::now();
    bool stallDone = false;
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The timeout makes the writer check dead again even when no notification comes.
            changed.wait_for(lock, std::chrono::milliseconds(kPollMs),
                             [&] { return owner.dead || !queue.empty(); });
            if (owner.dead) {
                return;
            }
            if (queue.empty()) {
                continue;
            }
            piece = std::move(queue.front());
            queue.pop_front();
            queued -= piece.bytes.size();
        }
        changed.notify_all();
        if (piece.bytes.empty()) {
            socket_layer::shutdownSending(to);
            return;
        }
        // A piece leaves at its arrival plus the latency, and not before the rate allows: arrived
        // at t=0 with 50 ms latency and nextFree at t=20 gives due t=50.
        Clock::time_point due =
            std::max(piece.arrived + std::chrono::milliseconds(faults.latencyMs), nextFree);
        // Sleeping in slices of at most kPollMs lets a kill end the wait early.
        while (!owner.dead && Clock::now() < due) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(std::chrono::milliseconds(kPollMs), due - Clock::now()));
        }
        if (faults.bytesPerSecond > 0) {
            // The rate delays the next piece by this piece's size; 4096 bytes at 8192 bytes per
            // second gives 500000 microseconds.
            nextFree = std::max(due, Clock::now()) +
                       std::chrono::microseconds(static_cast<long long>(piece.bytes.size()) *
                                                 1000000 / faults.bytesPerSecond);
        }
        std::size_t offset = 0;
        while (offset < piece.bytes.size()) {
            std::size_t size = piece.bytes.size() - offset;
            if (upstream) {
                // The byte-count faults: send exactly up to their point, then act.
                const uint64_t sent = owner.relayedUp;
                // The reset wins when both thresholds fall in one piece. With resetAfterBytes
                // 1000, 900 already sent and a 4096-byte piece, size becomes 100; once those are
                // sent, size comes out 0 and the connection is reset. A threshold of 0 resets
                // before any byte goes.
                if (faults.resetAfterBytes >= 0 &&
                    sent + size >= static_cast<uint64_t>(faults.resetAfterBytes)) {
                    size = static_cast<std::size_t>(static_cast<uint64_t>(faults.resetAfterBytes) -
                                                    sent);
                    if (size == 0) {
                        {
                            std::lock_guard<std::mutex> guard(link.mutex);
                            ++link.injectedResetCount;
                        }
                        owner.kill(true);
                        return;
                    }
                } else if (!stallDone && faults.stallAfterBytes >= 0 &&
                           sent + size >= static_cast<uint64_t>(faults.stallAfterBytes)) {
                    size = static_cast<std::size_t>(static_cast<uint64_t>(faults.stallAfterBytes) -
                                                    sent);
                    if (size == 0) {
                        // The stall happens at most once per connection.
                        stallDone = true;
                        std::unique_lock<std::mutex> lock(link.mutex);
                        ++link.stallsReached;
                        // releaseStalls increments the generation, which ends this wait; stalls
                        // reached after the release wait for the next one.
                        const std::size_t generation = link.stallGeneration;
                        link.stallSignal.notify_all();
                        // A negative stallMs waits until release, kill or stop.
                        const auto until =
                            faults.stallMs < 0
                                ? Clock::time_point::max()
                                : Clock::now() + std::chrono::milliseconds(faults.stallMs);
                        while (!owner.dead && !link.stopping &&
                               link.stallGeneration == generation && Clock::now() < until) {
                            link.stallSignal.wait_for(lock, std::chrono::milliseconds(kPollMs));
                        }
                        nextFree = Clock::now();
                        // The remainder of the piece is taken again; stallDone now skips the stall
                        // branch.
                        continue;
                    }
                }
            }
            // Returns false only when the connection is dead.
            if (!waitWritable(to, owner.dead)) {
                return;
            }
            const socket_layer::Transfer written =
                socket_layer::sendSome(to, piece.bytes.data() + offset, size);
            if (written.outcome == Outcome::WouldBlock) {
                continue;
            }
            // Any send failure resets both ends.
            if (written.outcome != Outcome::Moved) {
                owner.kill(true);
                return;
            }
            offset += written.bytes;
            // relayedUp grows only by bytes the socket accepted, so the clipped sizes match the
            // thresholds exactly; relayedTotal sums every connection, closed ones included.
            if (upstream) {
                owner.relayedUp += written.bytes;
                std::lock_guard<std::mutex> guard(link.mutex);
                link.relayedTotal += written.bytes;
            }
        }
    }
}

void FaultyLink::Impl::Connection::run() {
    // Both directions are wired before their threads start, because the threads read these fields
    // without a lock.
    up.connection = this;
    up.from = client;
    up.to = server;
    up.upstream = true;
    down.connection = this;
    down.from = server;
    down.to = client;
    // Enough in flight to fill the latency at the rate, and a little more.
    const std::size_t inFlight =
        faults.bytesPerSecond > 0
            ? static_cast<std::size_t>(faults.bytesPerSecond * (faults.latencyMs + 100) / 1000)
            : std::size_t{256} << 10;
    up.bound = down.bound = std::max(kMinQueue, inFlight);
    threads.emplace_back([this] { up.read(); });
    threads.emplace_back([this] { up.write(); });
    threads.emplace_back([this] { down.read(); });
    threads.emplace_back([this] { down.write(); });
    // The sockets are closed only after all four threads end, so no thread uses a closed socket.
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (resetEnds) {
        socket_layer::closeWithReset(client);
        socket_layer::closeWithReset(server);
    } else {
        socket_layer::closeSocket(client);
        socket_layer::closeSocket(server);
    }
    // Set last, so reap joins this owner only after the sockets are closed.
    finished = true;
}

bool FaultyLink::Impl::takeFaults(LinkFaults& taken) {
    std::lock_guard<std::mutex> guard(mutex);
    // Counts every accepted connection, including those reset in the handshake and those whose
    // target cannot be reached.
    ++accepted;
    if (!faulty || faultyLeft == 0) {
        taken = LinkFaults();
        return false;
    }
    taken = faults;
    // The copy taken here is the connection's for good; later setFaults or clearFaults calls do
    // not change it.
    if (faultyLeft > 0) {
        --faultyLeft;
    }
    return true;
}

// Connects in blocking mode, then makes the socket non-blocking for the relay threads; returns
// kNoSocket when the target refuses.
Socket FaultyLink::Impl::connectTarget() const {
    const Socket server = socket_layer::connectTo(targetHost, targetPort);
    if (server != kNoSocket) {
        socket_layer::sendWithoutDelay(server);
        socket_layer::makeNonBlocking(server);
    }
    return server;
}

void FaultyLink::Impl::reap(bool all) {
    // Connections are moved out under the lock and joined outside it, because their threads take
    // the same link mutex for counters and stalls, and joining while holding it could deadlock.
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (auto it = open.begin(); it != open.end();) {
            if (all || (*it)->finished) {
                done.push_back(std::move(*it));
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : done) {
        // With all set, live connections are killed with a reset first; finished ones are only
        // joined.
        if (all) {
            connection->kill(true);
        }
        if (connection->owner.joinable()) {
            connection->owner.join();
        }
    }
}

void FaultyLink::Impl::acceptLoop() {
    while (!stopping) {
        // Reaping every round keeps open from growing with ended connections.
        reap(false);
        socket_layer::Readiness pending;
        // The 50 ms wait bounds how long stopping goes unnoticed.
        if (!socket_layer::waitFor(listener, true, false, kPollMs * 5, pending) ||
            !pending.readable) {
            continue;
        }
        const Socket client = socket_layer::acceptPending(listener);
        if (client == kNoSocket) {
            continue;
        }
        socket_layer::sendWithoutDelay(client);
        auto connection = std::make_unique<Connection>();
        connection->link = this;
        takeFaults(connection->faults);
        if (connection->faults.resetInHandshake) {
            // The client hello arrives, and the client gets a reset for it.
            socket_layer::Readiness hello;
            // Waits up to 5 s for the client's first bytes; the result is ignored and the reset
            // follows either way.
            socket_layer::waitFor(client, true, false, 5000, hello);
            {
                std::lock_guard<std::mutex> guard(mutex);
                ++injectedResetCount;
            }
            socket_layer::closeWithReset(client);
            continue;
        }
        const Socket server = connectTarget();
        if (server == kNoSocket) {
            // A target that cannot be reached resets the client, but this is not counted as an
            // injected reset.
            socket_layer::closeWithReset(client);
            continue;
        }
        socket_layer::makeNonBlocking(client);
        connection->client = client;
        connection->server = server;
        Connection* raw = connection.get();
        // The thread gets the raw pointer before the unique_ptr moves into open; the move keeps
        // the object where it is, so the pointer stays valid.
        raw->owner = std::thread([raw] { raw->run(); });
        std::lock_guard<std::mutex> guard(mutex);
        open.push_back(std::move(connection));
    }
}

FaultyLink::FaultyLink(std::string targetHost, int targetPort)
    : m_impl(std::make_unique<Impl>(std::move(targetHost), targetPort)) {}

FaultyLink::~FaultyLink() {
    stop();
}

bool FaultyLink::start(std::string* error) {
    Impl& impl = *m_impl;
    std::string reason;
    // Port 0 lets the system pick a free port; boundPort reads it back.
    impl.listener = socket_layer::listenOnLoopback(0, reason);
    if (impl.listener == kNoSocket) {
        if (error != nullptr) {
            *error = "cannot listen on loopback: " + reason;
        }
        return false;
    }
    impl.boundPort = socket_layer::localPort(impl.listener);
    // Cleared so that a stopped link can be started again.
    impl.stopping = false;
    impl.acceptor = std::thread([&impl] { impl.acceptLoop(); });
    return true;
}

void FaultyLink::stop() {
    Impl& impl = *m_impl;
    // Before start, or after stop, there is nothing to end, so repeated calls return at once.
    if (impl.listener == kNoSocket) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(impl.mutex);
        // Set under the link mutex so that a stalled writer, which checks it under the same mutex,
        // cannot miss the notification.
        impl.stopping = true;
    }
    impl.stallSignal.notify_all();
    if (impl.acceptor.joinable()) {
        impl.acceptor.join();
    }
    // With the acceptor joined no new connection can appear, so killing and joining everything in
    // open ends all relaying.
    impl.reap(true);
    socket_layer::closeSocket(impl.listener);
    impl.listener = kNoSocket;
}

int FaultyLink::port() const {
    return m_impl->boundPort;
}

std::string FaultyLink::endpoint() const {
    return "127.0.0.1:" + std::to_string(m_impl->boundPort);
}

void FaultyLink::setFaults(const LinkFaults& faults) {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults = faults;
    m_impl->faulty = true;
    // The limit restarts with every setFaults.
    m_impl->faultyLeft = faults.connections;
}

void FaultyLink::clearFaults() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults = LinkFaults();
    // Running connections keep the faults they copied when accepted.
    m_impl->faulty = false;
}

bool FaultyLink::waitForStalls(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // stallsReached only grows, so count is cumulative over all connections; false on timeout.
    return m_impl->stallSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_impl->stallsReached >= count; });
}

void FaultyLink::releaseStalls() {
    {
        std::lock_guard<std::mutex> guard(m_impl->mutex);
        // Incremented under the mutex so that a writer comparing generations cannot miss the
        // release.
        ++m_impl->stallGeneration;
    }
    m_impl->stallSignal.notify_all();
}

bool FaultyLink::waitForClientResets(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // Client resets are signalled on stallSignal too.
    return m_impl->stallSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_impl->clientResetCount >= count; });
}

std::size_t FaultyLink::connections() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->accepted;
}

std::size_t FaultyLink::clientResets() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->clientResetCount;
}

std::size_t FaultyLink::injectedResets() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->injectedResetCount;
}

uint64_t FaultyLink::relayedToServer() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->relayedTotal;
}

}  // namespace cloud_emulator
