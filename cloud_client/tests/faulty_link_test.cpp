// The faulty link's own reading of how a client ends a connection, with plain sockets on both
// sides and no TLS: a graceful close is relayed as the end of the stream and never counted as a
// reset; a reset (a zero-linger close, as the object store client abandons an attempt) is counted
// and passed on to the server, whether the link is reading or holds a full queue behind a stall.
// The platforms report a peer's reset differently, and the link tests of the client count on
// this reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "cloud_emulator/FaultyLink.h"
#include "socket_layer.h"

namespace socket_layer {
// Outcomes by name in failure messages.
void PrintTo(Outcome outcome, std::ostream* out) {
    static const char* const names[] = {"Moved", "End", "WouldBlock", "Reset", "Failed"};
    *out << names[static_cast<int>(outcome)];
}
}  // namespace socket_layer

namespace {

using cloud_emulator::FaultyLink;
using cloud_emulator::LinkFaults;
using socket_layer::Outcome;
using socket_layer::Socket;

constexpr int kWaitMs = 60000;  // an upper bound only: every wait ends on an event

// Takes a connection from listener, waiting for it.
Socket acceptOne(Socket listener) {
    socket_layer::Readiness ready;
    if (!socket_layer::waitFor(listener, true, false, kWaitMs, ready)) {
        return socket_layer::kNoSocket;
    }
    return socket_layer::acceptPending(listener);
}

// Reads socket until its stream ends or fails; the bytes go to received. End, Reset or Failed.
Outcome readToTheEnd(Socket socket, std::string& received) {
    char buffer[16 << 10];
    for (;;) {
        socket_layer::Readiness ready;
        if (!socket_layer::waitFor(socket, true, false, kWaitMs, ready)) {
            return Outcome::WouldBlock;  // nothing came in the whole wait
        }
        socket_layer::Transfer got;
        if (ready.readable) {
            got = socket_layer::receiveSome(socket, buffer, sizeof buffer);
        } else if (ready.broken) {
            got.outcome = socket_layer::pendingFailure(socket);
        } else {
            continue;
        }
        if (got.outcome == Outcome::Moved) {
            received.append(buffer, got.bytes);
        } else if (got.outcome != Outcome::WouldBlock) {
            return got.outcome;
        }
    }
}

// Sends until the socket takes no more without waiting, up to limit bytes; the count sent.
std::size_t sendUntilFull(Socket socket, std::size_t limit) {
    const std::string piece(64 << 10, 'x');
    std::size_t sent = 0;
    while (sent < limit) {
        const socket_layer::Transfer put =
            socket_layer::sendSome(socket, piece.data(), std::min(piece.size(), limit - sent));
        if (put.outcome != Outcome::Moved) {
            break;
        }
        sent += put.bytes;
    }
    return sent;
}

TEST(FaultyLinkTest, AClientsResetIsCountedAndPassedOnAGracefulCloseIsNot) {
    struct Case {
        const char* name;
        bool reset;
        bool stalled;  // nothing relayed: the link's queue fills and it watches only for errors
        std::size_t bytes;
        Outcome serverSees;
    } cases[] = {
        {"graceful close", false, false, 1000, Outcome::End},
        {"reset while the link reads", true, false, 1000, Outcome::Reset},
        {"reset behind a stall with the queue full", true, true, 8 << 20, Outcome::Reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const Socket listener = socket_layer::listenOnLoopback(0, error);
        ASSERT_NE(listener, socket_layer::kNoSocket) << error;
        const int serverPort = socket_layer::localPort(listener);
        FaultyLink link("127.0.0.1", serverPort);
        ASSERT_TRUE(link.start(&error)) << error;
        if (c.stalled) {
            LinkFaults faults;
            faults.stallAfterBytes = 0;
            link.setFaults(faults);
        }

        const Socket client = socket_layer::connectTo("127.0.0.1", link.port());
        ASSERT_NE(client, socket_layer::kNoSocket);
        const Socket server = acceptOne(listener);
        ASSERT_NE(server, socket_layer::kNoSocket);
        socket_layer::makeNonBlocking(client);
        socket_layer::makeNonBlocking(server);
        const std::size_t sent = sendUntilFull(client, c.bytes);
        if (c.stalled) {
            ASSERT_TRUE(link.waitForStalls(1, kWaitMs));
        } else {
            EXPECT_EQ(sent, c.bytes);
        }
        if (c.reset) {
            socket_layer::closeWithReset(client);
            EXPECT_TRUE(link.waitForClientResets(1, kWaitMs));
        } else {
            socket_layer::closeSocket(client);
        }

        std::string received;
        EXPECT_EQ(readToTheEnd(server, received), c.serverSees);
        // The end reached the server after everything the link counted of this connection.
        EXPECT_EQ(link.clientResets(), c.reset ? 1u : 0u);
        EXPECT_EQ(link.injectedResets(), 0u);
        if (c.stalled) {
            EXPECT_EQ(received, "");
        } else if (!c.reset) {
            EXPECT_EQ(received, std::string(1000, 'x'));
        }
        socket_layer::closeSocket(server);
        link.stop();
        socket_layer::closeSocket(listener);
    }
}

}  // namespace
