// The console's pieces that decide on their own: what a request or a WebSocket frame is, who may
// see the page, how a pack's states are followed, how the module's sample times meet the wall
// clock, and the ring between the gaze loop and the server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "access_guard.h"
#include "gaze_feed.h"
#include "http_message.h"
#include "json_text.h"
#include "owner_only.h"
#include "queue_observer.h"
#include "sample_ring.h"
#include "test_support/directories.h"
#include "test_support/files.h"

namespace console {
namespace {

TEST(HttpRequestTest, ParsesWithinBounds) {
    struct Case {
        const char* what;
        std::string bytes;
        ParseStatus expected;
    };
    const Case cases[] = {
        {"a request", "GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", ParseStatus::kComplete},
        {"half a head", "GET /a HTTP/1.1\r\nHost: h\r\n", ParseStatus::kIncomplete},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", ParseStatus::kInvalid},
        {"a target that is not a path", "GET http://h/ HTTP/1.1\r\n\r\n", ParseStatus::kInvalid},
        {"a control character in a value", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n",
         ParseStatus::kInvalid},
        {"a space in a header name", "GET / HTTP/1.1\r\nX Y: 1\r\n\r\n", ParseStatus::kInvalid},
        {"a body", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", ParseStatus::kInvalid},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         ParseStatus::kInvalid},
        {"a head without an end, too long",
         "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'), ParseStatus::kTooLarge},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        size_t consumed = 0;
        EXPECT_EQ(parseRequest(c.bytes, request, consumed), c.expected) << c.what;
    }

    HttpRequest request;
    size_t consumed = 0;
    const std::string two = "GET /t/x?left=0.5&right=1 HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\n\r\nGET";
    ASSERT_EQ(parseRequest(two, request, consumed), ParseStatus::kComplete);
    EXPECT_EQ(consumed, two.size() - 3);  // the next request stays
    EXPECT_EQ(request.path, "/t/x");
    EXPECT_EQ(request.header("host"), "127.0.0.1:9");
    std::string value;
    EXPECT_TRUE(request.queryValue("right", value));
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(request.queryValue("lef", value));
}

TEST(WebSocketTest, HandshakeAndFrames) {
    std::string accept;
    ASSERT_TRUE(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ==", accept));
    EXPECT_EQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // the protocol's own example
    EXPECT_FALSE(webSocketAccept("short", accept));

    // Server frames: the length in 7, 16 or 64 bits.
    EXPECT_EQ(webSocketFrame(FrameOpcode::kText, "hi"), std::string("\x81\x02hi", 4));
    EXPECT_EQ(webSocketFrame(FrameOpcode::kText, std::string(200, 'a')).substr(0, 4),
              std::string("\x81\x7e\x00\xc8", 4));
    EXPECT_EQ(webSocketFrame(FrameOpcode::kText, std::string(70000, 'a')).substr(0, 10),
              std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));

    // A browser's close frame, masked.
    const std::string close("\x88\x82\x01\x02\x03\x04\x02\xea", 8);
    ClientFrame frame;
    size_t consumed = 0;
    ASSERT_EQ(parseClientFrame(close, frame, consumed), ParseStatus::kComplete);
    EXPECT_EQ(frame.opcode, FrameOpcode::kClose);
    EXPECT_EQ(frame.payload, std::string("\x03\xe8", 2));
    EXPECT_EQ(consumed, close.size());
    EXPECT_EQ(parseClientFrame(close.substr(0, 5), frame, consumed), ParseStatus::kIncomplete);
    // Unmasked, fragmented, or larger than the page ever sends: refused, not buffered.
    EXPECT_EQ(parseClientFrame(std::string("\x88\x00", 2), frame, consumed), ParseStatus::kInvalid);
    EXPECT_EQ(parseClientFrame(std::string("\x08\x80\0\0\0\0", 6), frame, consumed),
              ParseStatus::kInvalid);
    EXPECT_EQ(parseClientFrame(std::string("\x81\xfe\x10\x00", 4), frame, consumed),
              ParseStatus::kTooLarge);
    EXPECT_EQ(parseClientFrame(std::string("\x81\xff", 2), frame, consumed),
              ParseStatus::kTooLarge);
}

TEST(AccessGuardTest, HostOriginAndToken) {
    const std::string token = newToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(newToken(), token);
    const AccessGuard guard(8470, {sha256Hex("older"), sha256Hex(token)});
    struct Case {
        const char* what;
        std::string path, host, origin;
        Access expected;
        std::string rest;
    };
    const Case cases[] = {
        {"the page", "/" + token + "/", "127.0.0.1:8470", "", Access::kAllowed, ""},
        {"a file", "/" + token + "/image/3", "LOCALHOST:8470", "", Access::kAllowed, "image/3"},
        {"no slash after the token", "/" + token, "127.0.0.1:8470", "", Access::kAllowed, ""},
        {"a remembered token", "/older/stats", "127.0.0.1:8470", "http://localhost:8470",
         Access::kAllowed, "stats"},
        {"own origin", "/" + token + "/", "127.0.0.1:8470", "http://127.0.0.1:8470",
         Access::kAllowed, ""},
        {"rebound name", "/" + token + "/", "evil.example:8470", "", Access::kWrongHost, ""},
        {"other port", "/" + token + "/", "127.0.0.1:8471", "", Access::kWrongHost, ""},
        {"foreign origin", "/" + token + "/", "127.0.0.1:8470", "http://evil.example",
         Access::kForeignOrigin, ""},
        {"origin with a path", "/" + token + "/", "127.0.0.1:8470", "http://127.0.0.1:8470/",
         Access::kForeignOrigin, ""},
        {"no token", "/", "127.0.0.1:8470", "", Access::kNoToken, ""},
        {"a wrong token", "/" + token + "x/", "127.0.0.1:8470", "", Access::kNoToken, ""},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.path = c.path;
        request.headers.emplace_back("host", c.host);
        if (!c.origin.empty()) {
            request.headers.emplace_back("origin", c.origin);
        }
        std::string rest = "unchanged";
        EXPECT_EQ(guard.check(request, rest), c.expected) << c.what;
        if (c.expected == Access::kAllowed) {
            EXPECT_EQ(rest, c.rest) << c.what;
        }
    }
}

TEST(AccessGuardTest, RemembersRecentTokensAsDigestsOnly) {
    test_support::TempDir dir;
    const std::string file = dir.path() + "/tokens";
    // Junk and overlong lines in the file are not digests and are dropped.
    test_support::writeFile(file, "not a digest\n" + std::string(5000, 'a') + "\n");
    std::vector<std::string> accepted;
    for (int run = 0; run < 6; ++run) {
        accepted = rememberToken(file, sha256Hex("token " + std::to_string(run)));
    }
    ASSERT_EQ(accepted.size(), kRememberedTokens);
    EXPECT_EQ(accepted.back(), sha256Hex("token 5"));
    EXPECT_EQ(accepted.front(), sha256Hex("token 2"));
    const std::string content = test_support::readFile(file);
    EXPECT_EQ(content.find("token"), std::string::npos);
    EXPECT_EQ(content.size(), kRememberedTokens * 65);
    if (!console_test::accessListsKept()) {
        GTEST_SKIP() << "the file system keeps no access lists (wine): the owner-only rights "
                        "cannot be read back";
    }
    std::string found;
    EXPECT_TRUE(console_test::ownerOnly(file, found)) << found;
}

TEST(JsonTextTest, OutsideTextBecomesPlainAscii) {
    EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(jsonString("<script>&\r\n"), "\"\\u003cscript\\u003e\\u0026\\u000d\\u000a\"");
    EXPECT_EQ(jsonString(std::string("\xff\x7f", 2)), "\"\\u00ff\\u007f\"");
    EXPECT_EQ(jsonNumber(0.5), "0.5");
    EXPECT_EQ(jsonNumber(1.0 / 0.0), "null");
}

QueueRow uploadRow(const std::string& name, int flag) {
    QueueRow row;
    row.fileName = name;
    row.uploadFlag = flag;
    return row;
}

TEST(FollowPacksTest, QueuedUploadedRemoved) {
    std::vector<PackHistory> packs;
    followPacks(packs, {uploadRow("/w/k/1.piz", 0)}, {}, 1000, 50);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_STREQ(packs[0].state(), "queued");
    // Seen in the object store before the client marks its row.
    followPacks(packs, {uploadRow("/w/k/1.piz", 0)}, {"1.piz"}, 2000, 50);
    EXPECT_STREQ(packs[0].state(), "uploaded");
    EXPECT_EQ(packs[0].uploadedAt, 2000);
    QueueRow deleting = uploadRow("/w/k/1.piz", 1);
    deleting.toDelete = true;
    followPacks(packs, {deleting}, {}, 3000, 50);
    EXPECT_EQ(packs[0].uploadedAt, 2000);
    followPacks(packs, {}, {}, 4000, 50);
    EXPECT_STREQ(packs[0].state(), "removed");
    EXPECT_EQ(packs[0].removedAt, 4000);
    EXPECT_FALSE(packs[0].uploadInferred);
}

TEST(FollowPacksTest, RowsGoneBetweenLooksWereUploaded) {
    std::vector<PackHistory> packs;
    followPacks(packs, {uploadRow("/w/k/1.piz", 0)}, {}, 1000, 50);
    followPacks(packs, {}, {}, 2000, 50);
    EXPECT_STREQ(packs[0].state(), "removed");
    EXPECT_EQ(packs[0].uploadedAt, 2000);
    EXPECT_TRUE(packs[0].uploadInferred);
    // A later pack of the same number (the client numbers afresh once its table is empty) is a
    // pack of its own.
    followPacks(packs, {uploadRow("/w/k/2.piz", 0)}, {}, 3000, 1);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].fileName, "/w/k/2.piz");
}

TEST(LogTailTest, LastLinesOnlyAndPrintable) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/Corvane.log";
    EXPECT_TRUE(logTail(path, 100, 10).empty());
    test_support::writeFile(
        path, "first line, cut\r\n\r\n[1] one\r\n\r\n[2] t\x1b[31mwo\r\n\r\n[3] three");
    // The tail starts inside the first line, which is dropped; empty lines and control
    // characters (an escape sequence that would colour a terminal) go too.
    EXPECT_EQ(logTail(path, 48, 10),
              (std::vector<std::string>{"[1] one", "[2] t[31mwo", "[3] three"}));
    EXPECT_EQ(logTail(path, 48, 2), (std::vector<std::string>{"[2] t[31mwo", "[3] three"}));
}

void exec(sqlite3* db, const char* sql) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

TEST(ReadQueueTest, ReadsBothTablesWithoutCreatingOrHoldingTheDatabase) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/.load";
    std::vector<QueueRow> rows;
    EXPECT_FALSE(readQueue(path, rows));
    EXPECT_TRUE(test_support::readFileIfPresent(path).empty());

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    exec(writer,
         "CREATE TABLE file_to_upload (file_id INT PRIMARY KEY NOT NULL, file_name TEXT NOT "
         "NULL, time_stamp INTEGER, flag INTEGER, sdkVersion TEXT, deviceId_A TEXT, deviceId_B "
         "TEXT, firmwareVersion_A TEXT, firmwareVersion_B TEXT, calibrationPoints INT, leftScore "
         "TEXT, rightScore TEXT, AccessKey TEXT, SN TEXT);"
         "CREATE TABLE file_to_delete (file_id INT PRIMARY KEY NOT NULL, file_name TEXT NOT NULL, "
         "flag INT NOT NULL);"
         "INSERT INTO file_to_upload VALUES (1, '/w/k/1.piz', 5, 0, 's', 'a', 'b', 'f', 'g', 5, "
         "'0.62', '0.97', 'k', 'n');"
         "INSERT INTO file_to_upload VALUES (2, '/w/k/2.piz', 6, 1, 's', 'a', 'b', 'f', 'g', 5, "
         "'0.5', '0.5', 'k', 'n');"
         "INSERT INTO file_to_delete VALUES (2, '/w/k/2.piz', 0);");
    ASSERT_TRUE(readQueue(path, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fileName, "/w/k/1.piz");
    EXPECT_EQ(rows[0].uploadFlag, 0);
    EXPECT_FALSE(rows[0].toDelete);
    EXPECT_EQ(rows[0].leftScore, "0.62");
    EXPECT_EQ(rows[1].uploadFlag, 1);
    EXPECT_TRUE(rows[1].toDelete);

    // The writer is never kept waiting by a look: it writes at once afterwards, and a look while
    // it holds its lock gives up rather than waiting for it.
    sqlite3_busy_timeout(writer, 0);
    exec(writer, "UPDATE file_to_upload SET flag = 1 WHERE file_id = 1");
    exec(writer, "BEGIN EXCLUSIVE");
    EXPECT_FALSE(readQueue(path, rows));
    exec(writer, "COMMIT");
    sqlite3_close(writer);
}

TEST(SampleClockTest, SmallestDelayGivesTheOffset) {
    SampleClockMapping mapping;
    mapping.microsPerStamp = 1;  // POSIX's clock() counts microseconds
    // The module's clock started at wall-clock microsecond 5000000; its stamps are seen 300, 100
    // and 900 us after they were made. The best estimate so far is the smallest delay.
    EXPECT_EQ(mapSampleTime(mapping, 1000, 5001300), 5001300);
    EXPECT_EQ(mapSampleTime(mapping, 2000, 5002100), 5002100);
    EXPECT_EQ(mapSampleTime(mapping, 3000, 5003900), 5003100);
    // The wall clock set back by a minute: the estimate starts afresh rather than going wrong.
    EXPECT_EQ(mapSampleTime(mapping, 4000, 5004100 - 60000000), 5004100 - 60000000);
    // Windows' clock() counts milliseconds: a second of stamps is a second of wall clock.
    SampleClockMapping milliseconds;
    milliseconds.microsPerStamp = 1000;
    EXPECT_EQ(mapSampleTime(milliseconds, 1000, 5001300), 5001300);
    EXPECT_EQ(mapSampleTime(milliseconds, 2000, 6001100), 6001100);
    EXPECT_EQ(mapSampleTime(milliseconds, 3000, 7001900), 7001100);
    EXPECT_EQ(SampleClockMapping().microsPerStamp * CLOCKS_PER_SEC, 1000000);
    // The 32-bit clock wraps: time keeps going forward.
    SampleClockMapping wrapping;
    EXPECT_EQ(extendStamp(wrapping, 0xffffff00u), 0xffffff00);
    wrapping.known = true;
    EXPECT_EQ(extendStamp(wrapping, 0x100u), 0x100000100);
}

TEST(SampleRingTest, FullRingDropsAndCounts) {
    SampleRing<int, 4> ring;
    for (int i = 0; i < 6; ++i) {
        ring.push(i);
    }
    EXPECT_EQ(ring.dropped(), 2u);
    int out[8] = {};
    ASSERT_EQ(ring.pop(out, 8), 4u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(ring.pop(out, 8), 0u);
}

TEST(SampleRingTest, EveryItemCrossesThreadsInOrder) {
    SampleRing<uint64_t, 64> ring;
    constexpr uint64_t kItems = 100000;
    std::thread producer([&ring] {
        for (uint64_t i = 0; i < kItems;) {
            i += ring.push(i) ? 1 : 0;  // a full ring is retried: nothing may be lost here
        }
    });
    uint64_t expected = 0;
    uint64_t batch[16];
    while (expected < kItems) {
        const size_t got = ring.pop(batch, 16);
        for (size_t i = 0; i < got; ++i) {
            ASSERT_EQ(batch[i], expected++);
        }
    }
    producer.join();
}

}  // namespace
}  // namespace console
