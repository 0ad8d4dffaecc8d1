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
#include "linkSocket.h"

namespace cloud_emulator {
namespace link_socket {
// Outcomes by name in failure messages.
void PrintTo(Outcome outcome, std::ostream* out) {
    static const char* const names[] = {"Moved", "End", "WouldBlock", "Reset", "Failed"};
    *out << names[static_cast<int>(outcome)];
}
}  // namespace link_socket
}  // namespace cloud_emulator

namespace {

namespace link_socket = cloud_emulator::link_socket;
using cloud_emulator::FaultyLink;
using cloud_emulator::LinkFaults;
using link_socket::Outcome;
using link_socket::Socket;

constexpr int kWaitMs = 60000;  // an upper bound only: every wait ends on an event

// Takes a connection from listener, waiting for it.
Socket acceptOne(Socket listener) {
    link_socket::Readiness ready;
    if (!link_socket::waitFor(listener, true, false, kWaitMs, ready)) {
        return link_socket::kNoSocket;
    }
    return link_socket::acceptPending(listener);
}

// Reads socket until its stream ends or fails; the bytes go to received. End, Reset or Failed.
Outcome readToTheEnd(Socket socket, std::string& received) {
    char buffer[16 << 10];
    for (;;) {
        link_socket::Readiness ready;
        if (!link_socket::waitFor(socket, true, false, kWaitMs, ready)) {
            return Outcome::WouldBlock;  // nothing came in the whole wait
        }
        link_socket::Transfer got;
        if (ready.readable) {
            got = link_socket::receiveSome(socket, buffer, sizeof buffer);
        } else if (ready.broken) {
            got.outcome = link_socket::pendingFailure(socket);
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
        const link_socket::Transfer put =
            link_socket::sendSome(socket, piece.data(), std::min(piece.size(), limit - sent));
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
        int serverPort = 0;
        std::string error;
        const Socket listener = link_socket::listenOnLoopback(serverPort, error);
        ASSERT_NE(listener, link_socket::kNoSocket) << error;
        FaultyLink link("127.0.0.1", serverPort);
        ASSERT_TRUE(link.start(&error)) << error;
        if (c.stalled) {
            LinkFaults faults;
            faults.stallAfterBytes = 0;
            link.setFaults(faults);
        }

        const Socket client = link_socket::connectTo("127.0.0.1", link.port());
        ASSERT_NE(client, link_socket::kNoSocket);
        const Socket server = acceptOne(listener);
        ASSERT_NE(server, link_socket::kNoSocket);
        link_socket::makeNonBlocking(client);
        link_socket::makeNonBlocking(server);
        const std::size_t sent = sendUntilFull(client, c.bytes);
        if (c.stalled) {
            ASSERT_TRUE(link.waitForStalls(1, kWaitMs));
        } else {
            EXPECT_EQ(sent, c.bytes);
        }
        if (c.reset) {
            link_socket::closeWithReset(client);
            EXPECT_TRUE(link.waitForClientResets(1, kWaitMs));
        } else {
            link_socket::closeSocket(client);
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
        link_socket::closeSocket(server);
        link.stop();
        link_socket::closeSocket(listener);
    }
}

}  // namespace
