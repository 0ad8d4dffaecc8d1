/*
 * Test helpers that talk to the console over loopback. One pulls the port and token out of its
 * printed start-up line. Another holds open a connection that sends a request and never reads. A
 * third makes a one-shot request and reads back until a caller's predicate, a close or a deadline
 * ends it. All socket work goes through socket_layer.
 */
#include <chrono>
#include <regex>
#include <stdexcept>

#include "running_console.h"

namespace console_test {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until end, clamped at 0 so a passed deadline never becomes a negative wait.
int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Sends all of `bytes` on a blocking socket; false when the connection fails first.
bool sendAll(socket_layer::Socket socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const socket_layer::Transfer put =
            socket_layer::sendSome(socket, bytes.data() + sent, bytes.size() - sent);
        // A transfer of zero bytes also counts as failure, or the loop would spin without
        // progress.
        if (put.outcome != socket_layer::Outcome::Moved || put.bytes == 0) {
            return false;
        }
        sent += put.bytes;
    }
    return true;
}

}  // namespace

bool findAddress(const std::string& printed, int& port, std::string& token) {
    // Static, so the pattern is compiled once; regex_search takes the first match anywhere in the
    // text, so lines printed before the address do no harm.
    static const std::regex address(R"(Console page: http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/)");
    std::smatch match;
    if (!std::regex_search(printed, match, address)) {
        return false;
    }
    port = std::stoi(match[1]);
    token = match[2];
    return true;
}

StalledConnection::StalledConnection(int port, const std::string& bytes) {
    socket_ = socket_layer::connectTo("127.0.0.1", port, 4096);
    if (socket_ == socket_layer::kNoSocket) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    // A throwing constructor never runs the destructor, so the socket is closed here by hand.
    if (!sendAll(socket_, bytes)) {
        socket_layer::closeSocket(socket_);
        throw std::runtime_error("cannot send to port " + std::to_string(port));
    }
}

StalledConnection::~StalledConnection() {
    socket_layer::closeSocket(socket_);
}

std::string exchange(int port, const std::string& request,
                     const std::function<bool(const std::string&)>& enough, int timeoutMs) {
    std::string received;
    // An empty string is returned when the connection cannot be made.
    const socket_layer::Socket socket = socket_layer::connectTo("127.0.0.1", port);
    if (socket == socket_layer::kNoSocket) {
        return received;
    }
    sendAll(socket, request);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is tested before each read, so one that already holds on an empty string sends
    // the request and reads nothing.
    while (!enough(received)) {
        socket_layer::Readiness ready;
        // A false wait means the deadline passed or the wait failed; either way what arrived so
        // far is returned.
        if (!socket_layer::waitFor(socket, true, false, remainingMs(end), ready)) {
            break;
        }
        char buffer[4096];
        const socket_layer::Transfer got = socket_layer::receiveSome(socket, buffer, sizeof buffer);
        if (got.outcome != socket_layer::Outcome::Moved) {
            break;
        }
        received.append(buffer, got.bytes);
    }
    socket_layer::closeSocket(socket);
    return received;
}

}  // namespace console_test
