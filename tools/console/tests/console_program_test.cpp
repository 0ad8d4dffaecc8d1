// The console program as a browser reaches it, and as another site's page or a DNS-rebound name
// would: only requests addressed to its own host and port, from its own origin, with the token of
// the printed address are served.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "running_console.h"
#include "test_support/directories.h"

namespace {

using console_test::exchange;
using console_test::RunningConsole;

// The time limit, in milliseconds, given to every exchange with the console.
constexpr int kTimeoutMs = 60000;

class ConsoleProgramTest : public ::testing::Test {
  protected:
    // One console process serves the whole suite, on a port the kernel picks ("--port 0") and a
    // fresh temporary work directory. Every test talks to this same instance.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<test_support::TempDir>();
        console_ = std::make_unique<RunningConsole>(
            CONSOLE_PROGRAM_PATH,
            std::vector<std::string>{"--port", "0", "--dir", directory_->path()});
    }
    static void TearDownTestSuite() {
        // A clean stop: every thread ended, the libraries released.
        EXPECT_EQ(console_->stop(), 0);
        // The console is reset before its directory, so the process ends before its work directory
        // is removed.
        console_.reset();
        directory_.reset();
    }

    static std::string self() { return "127.0.0.1:" + std::to_string(console_->port()); }
    // Every served path starts with the token segment; this is the page's root, with its trailing
    // slash.
    static std::string page() { return "/" + console_->token() + "/"; }

    // The whole answer of one request on its own connection (the server closes it when asked).
    static std::string get(const std::string& path, const std::string& headers,
                           const std::string& method = "GET") {
        // The predicate never reports the answer as complete. The exchange therefore ends on the
        // close requested by "Connection: close".
        return exchange(
            console_->port(),
            method + " " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n",
            [](const std::string&) { return false; }, kTimeoutMs);
    }

    static int status(const std::string& answer) {
        // The code sits at a fixed place in the status line: "HTTP/1.1 404 Not Found" gives 404.
        // Anything else, such as no answer at all, gives 0, which fails every expectation.
        return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(answer.substr(9, 3)) : 0;
    }

    static std::unique_ptr<test_support::TempDir> directory_;
    static std::unique_ptr<RunningConsole> console_;
};

std::unique_ptr<test_support::TempDir> ConsoleProgramTest::directory_;
std::unique_ptr<RunningConsole> ConsoleProgramTest::console_;

TEST_F(ConsoleProgramTest, ServesOnlyItsOwnHostOriginAndToken) {
    const std::string port = std::to_string(console_->port());
    const std::string token = console_->token();
    struct Case {
        const char* what;
        std::string path;
        std::string headers;
        int expected;
    };
    const Case cases[] = {
        {"the page", page(), "Host: " + self() + "\r\n", 200},
        {"by the name localhost", page(), "Host: localhost:" + port + "\r\n", 200},
        {"from its own origin", page() + "stats",
         "Host: " + self() + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n", 200},
        {"a DNS-rebound name", page(), "Host: attacker.example:" + port + "\r\n", 421},
        {"a name without the port", page(), "Host: attacker.example\r\n", 421},
        {"another port", page(), "Host: 127.0.0.1:1\r\n", 421},
        {"no Host at all", page(), "", 421},
        {"another site's page", page() + "stats",
         "Host: " + self() + "\r\nOrigin: http://attacker.example\r\n", 403},
        {"an opaque origin", page(), "Host: " + self() + "\r\nOrigin: null\r\n", 403},
        {"the same host over another scheme", page(),
         "Host: " + self() + "\r\nOrigin: https://127.0.0.1:" + port + "\r\n", 403},
        {"no token", "/", "Host: " + self() + "\r\n", 404},
        {"no token, a file", "/console.js", "Host: " + self() + "\r\n", 404},
        {"a wrong token", "/" + std::string(32, '0') + "/", "Host: " + self() + "\r\n", 404},
        {"the token cut short", "/" + token.substr(0, 31) + "/", "Host: " + self() + "\r\n", 404},
        {"an image outside the list", page() + "image/../../corvane.json",
         "Host: " + self() + "\r\n", 404},
        {"an image past the list", page() + "image/9999", "Host: " + self() + "\r\n", 404},
    };
    for (const Case& c : cases) {
        const std::string answer = get(c.path, c.headers);
        // Shows which case failed along with the first 200 bytes of the answer.
        EXPECT_EQ(status(answer), c.expected) << c.what << ":\n" << answer.substr(0, 200);
        if (c.expected != 200) {
            // A refusal shows nothing of the page.
            EXPECT_EQ(answer.find("Eye tracker console"), std::string::npos) << c.what;
        }
    }
}

TEST_F(ConsoleProgramTest, PageCarriesItsContentPolicy) {
    const std::string answer = get(page(), "Host: " + self() + "\r\n");
    ASSERT_EQ(status(answer), 200);
    EXPECT_NE(answer.find("Eye tracker console"), std::string::npos);
    // Checks the page's headers: scripts only from its own origin, no referrer sent, and no
    // framing by other pages.
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
              std::string::npos);
    EXPECT_NE(answer.find("Referrer-Policy: no-referrer"), std::string::npos);
    EXPECT_NE(answer.find("X-Frame-Options: DENY"), std::string::npos);
}

TEST_F(ConsoleProgramTest, LiveFeedOnlyForItsOwnOrigin) {
    const std::string upgrade = "Host: " + self() +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n";
    // The same upgrade request is sent twice, once from each origin, differing only in the Origin
    // header.
    const std::string request = "GET " + page() + "live HTTP/1.1\r\n" + upgrade;

    const std::string foreign = exchange(
        console_->port(), request + "Origin: http://attacker.example\r\n\r\n",
        [](const std::string&) { return false; }, kTimeoutMs);
    EXPECT_EQ(status(foreign), 403) << foreign.substr(0, 200);
    // No "t" field means no live message followed the refusal.
    EXPECT_EQ(foreign.find("\"t\":"), std::string::npos);

    // The page's own origin gets the handshake, the device's facts and then gaze.
    const std::string own = exchange(
        console_->port(), request + "Origin: http://" + self() + "\r\n\r\n",
        [](const std::string& bytes) {
            // Stops reading once both a device message and a gaze message have arrived; otherwise
            // the open feed would run until the time limit.
            return bytes.find("\"t\":\"device\"") != std::string::npos &&
                   bytes.find("\"t\":\"gaze\"") != std::string::npos;
        },
        kTimeoutMs);
    EXPECT_EQ(status(own), 101) << own.substr(0, 200);
    // The accept value follows from the key that was sent, so a correct handshake yields exactly
    // this string.
    EXPECT_NE(own.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);
    EXPECT_NE(own.find("\"t\":\"device\""), std::string::npos);
    EXPECT_NE(own.find("\"t\":\"gaze\""), std::string::npos);
}

TEST_F(ConsoleProgramTest, CalibrateOnlyFromThePageWithScores) {
    const std::string host = "Host: " + self() + "\r\n";
    struct Case {
        const char* what;
        std::string query;
        std::string headers;
        int expected;
    };
    // The 403 case has valid scores, and every 400 case carries the header, so each case tests one
    // refusal alone.
    const Case cases[] = {
        // A cross-site form can post, but cannot add the page's header.
        {"without the page's header", "?left=0.5&right=0.5", host, 403},
        {"no scores", "", host + "X-Console-Request: 1\r\n", 400},
        {"a score that is not a number", "?left=abc&right=0.5", host + "X-Console-Request: 1\r\n",
         400},
        {"a score out of range", "?left=0.5&right=1e9", host + "X-Console-Request: 1\r\n", 400},
    };
    for (const Case& c : cases) {
        const std::string answer = get(page() + "calibrate" + c.query, c.headers, "POST");
        EXPECT_EQ(status(answer), c.expected) << c.what << ":\n" << answer.substr(0, 200);
    }
    // The same valid request sent as GET gets 405, because calibrating is accepted only as a POST.
    EXPECT_EQ(
        status(get(page() + "calibrate?left=0.5&right=0.5", host + "X-Console-Request: 1\r\n")),
        405);
}

TEST_F(ConsoleProgramTest, MalformedRequestsAreRefused) {
    struct Case {
        const char* what;
        std::string request;
        int expected;
    };
    // Each request is sent raw, since these are not well-formed requests that get() could build;
    // the 9000-byte header line makes the head too large, giving 431.
    const Case cases[] = {
        {"not HTTP/1.1", "GET / HTTP/1.0\r\n\r\n", 400},
        {"a header line without a colon",
         "GET " + page() + " HTTP/1.1\r\nHost " + self() + "\r\n\r\n", 400},
        {"a body",
         "POST " + page() + "calibrate HTTP/1.1\r\nHost: " + self() +
             "\r\nContent-Length: 5\r\n\r\nhello",
         400},
        {"a head too large",
         "GET " + page() + " HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        const std::string answer = exchange(
            console_->port(), c.request, [](const std::string&) { return false; }, kTimeoutMs);
        EXPECT_EQ(status(answer), c.expected) << c.what << ":\n" << answer.substr(0, 200);
    }
}

}  // namespace
