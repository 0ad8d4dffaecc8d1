// A link with the faults of a home network, for tests: a TCP relay on loopback between a client
// and a server (the emulator, typically) that limits the rate, adds latency, stalls after a
// number of bytes, resets after a number of bytes or during the TLS handshake. It relays bytes
// without looking at them, so TLS passes through end to end.
//
// Faults are triggered by byte counts, not by the clock, so a test states exactly where a
// transfer meets them; the stall hands over to the test (waitForStalls / releaseStalls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cloud_emulator {

struct LinkFaults {
    long long bytesPerSecond = 0;  // each direction; 0: no limit
    int latencyMs = 0;             // one way, each direction
    // Client-to-server bytes of a connection after which it stops relaying that way, for stallMs
    // (-1: until releaseStalls() or the connection ends). -1: no stall.
    long long stallAfterBytes = -1;
    int stallMs = -1;
    // Client-to-server bytes after which both ends of the connection get a reset. -1: none.
    long long resetAfterBytes = -1;
    // Resets the client as soon as its first bytes (the TLS client hello) arrive, before any
    // reach the server.
    bool resetInHandshake = false;
    // The faults apply to this many new connections, after which the link is clean; -1: all.
    int connections = -1;
};

class FaultyLink {
  public:
    // Relays every connection to targetHost:targetPort.
    FaultyLink(std::string targetHost, int targetPort);
    ~FaultyLink();  // stops
    FaultyLink(const FaultyLink&) = delete;
    FaultyLink& operator=(const FaultyLink&) = delete;

    // Listens on an ephemeral loopback port; false with a reason in error when it cannot.
    bool start(std::string* error = nullptr);
    // Resets every open connection and stops.
    void stop();

    int port() const;
    std::string endpoint() const;  // "127.0.0.1:<port>"

    // For connections accepted from now on.
    void setFaults(const LinkFaults& faults);
    void clearFaults();

    // Waits until count connections have reached their stall point since the start (false when
    // timeoutMs passed first). releaseStalls() lets every stalled connection go on.
    bool waitForStalls(std::size_t count, int timeoutMs);
    void releaseStalls();

    // Waits until the client has reset count connections (false when timeoutMs passed first).
    bool waitForClientResets(std::size_t count, int timeoutMs);

    std::size_t connections() const;     // accepted so far
    std::size_t clientResets() const;    // connections the client ended with a reset
    std::size_t injectedResets() const;  // connections the link reset itself
    uint64_t relayedToServer() const;    // client-to-server bytes relayed, all connections

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace cloud_emulator
