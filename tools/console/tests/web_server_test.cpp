// The page server with a browser that stops reading: its output backs up to the cap, its gaze
// messages are dropped and counted, and everyone else is still served at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "access_guard.h"
#include "running_console.h"
#include "web_server.h"

namespace console {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 60000;

// Large gaze messages every tick, so a stalled client reaches its cap within moments.
class BusyPage : public PageHandler {
  public:
    HttpResponse respond(const HttpRequest&, const std::string& path) override {
        HttpResponse response;
        response.contentType = "text/plain";
        response.body = "served " + path;
        return response;
    }
    std::string gazeMessage(bool anyoneListening) override {
        return anyoneListening ? std::string(32 * 1024, 'g') : std::string();
    }
    size_t snapshotKinds() const override { return 1; }
    uint64_t snapshotVersion(size_t) override { return 1; }
    std::string snapshotMessage(size_t) override { return "{\"t\":\"device\"}"; }
};

template <typename Condition>
bool waitFor(Condition condition) {
    const auto end = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(WebServerTest, StalledBrowserLosesGazeMessagesAndBlocksNobody) {
    ServerLimits limits;
    limits.clientBuffer = 256 * 1024;
    WebServer server(limits);
    std::string error;
    ASSERT_TRUE(server.listen(0, error)) << error;
    const AccessGuard guard(server.port(), {sha256Hex("t")});
    BusyPage page;
    std::atomic<bool> stop{false};
    std::thread serving([&] { server.run(page, guard, stop); });

    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    {
        console_test::StalledConnection stalled(
            server.port(), "GET /t/live HTTP/1.1\r\n" + host +
                               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n");
        EXPECT_TRUE(waitFor([&] { return server.figures().droppedMessages.load() > 0; }));
        EXPECT_EQ(server.figures().liveClients.load(), 1u);

        const std::string answer = console_test::exchange(
            server.port(), "GET /t/other HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
            [](const std::string&) { return false; }, kTimeoutMs);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
        EXPECT_NE(answer.find("served other"), std::string::npos);
    }
    // The stalled browser goes away: its connection and its buffered output go with it.
    EXPECT_TRUE(waitFor([&] {
        return server.figures().liveClients.load() == 0 && server.figures().connections.load() == 0;
    }));
    stop.store(true);
    serving.join();
}

}  // namespace
}  // namespace console
