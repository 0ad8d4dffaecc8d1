// The object store's request forms as plain functions: the signature, the CRC-64 against the
// emulator's own, endpoints, URLs and names, dates, content types and the retry rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "cloud_emulator/CloudEmulator.h"
#include "ossClient/OssClient.h"
#include "ossClient/ossProtocol.h"
#include "testSupport.h"

namespace corvane {
namespace oss {
namespace {

using cloud_emulator::CloudEmulator;
using corvane_test::mixedBytes;

// The expected header is "OSS ", then the key id, a colon and a base64 signature. Because the
// vector is fixed, a change to any argument or to how they are joined changes the result.
TEST(ObjectStoreSignature, MatchesTheKnownVector) {
    EXPECT_EQ(authorizationV1("PUT", "", "application/octet-stream",
                              "Sun, 22 Nov 2015 08:16:38 GMT", "x-oss-security-token:TOKEN\n",
                              "/examplebucket/data/file.bin", "AKID", "SECRET"),
              "OSS AKID:bGyA0DFFg/iMkYXkP6kk3gb/3Rs=");
    // The fields are joined by newlines. The canonical headers are appended as given, ending in
    // their own newline, and the resource comes last with no newline after it.
    EXPECT_EQ(stringToSignV1("PUT", "md5", "type", "date", "x-oss-a:1\n", "/b/k"),
              "PUT\nmd5\ntype\ndate\nx-oss-a:1\n/b/k");
}

TEST(Crc64Xz, CheckValueAndPiecesAgreeWithTheEmulatorsOwn) {
    // The CRC-64/XZ check value over "123456789". Starting from 0 over no bytes gives 0.
    EXPECT_EQ(crc64Xz(0, "123456789", 9), 0x995DC9BBDF1939FAULL);
    EXPECT_EQ(crc64Xz(0, "", 0), 0u);
    // A megabyte of seeded bytes. The lengths 1, 7, 8 and 9 fall just under, at and over eight
    // bytes, and each is compared with the emulator's CRC.
    const std::string bytes = mixedBytes(1 << 20, 7);
    for (size_t length : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(100), bytes.size()}) {
        const std::string part = bytes.substr(0, length);
        EXPECT_EQ(crc64Xz(0, part.data(), part.size()), CloudEmulator::crc64(part)) << length;
    }
    // Continued in uneven pieces, it equals the CRC of the whole.
    uint64_t crc = 0;
    // The pieces grow as 1, 4, 13, 40, ... (piece * 3 + 1), so they are uneven. std::min clips the
    // last piece to what remains, and passing the running crc back in continues the sum.
    for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
        const size_t length = std::min(piece, bytes.size() - at);
        crc = crc64Xz(crc, bytes.data() + at, length);
    }
    EXPECT_EQ(crc, CloudEmulator::crc64(bytes));
}

TEST(ObjectStoreForms, EndpointsUrlsAndKeys) {
    struct Case {
        const char* endpoint;
        bool accepted;
        const char* url;  // of bucket "b-1", key "dir/a b+c.piz"
    } cases[] = {
        {"127.0.0.1:8443", true, "https://127.0.0.1:8443/b-1/dir%2Fa%20b%2Bc.piz"},
        {"https://127.0.0.1", true, "https://127.0.0.1/b-1/dir%2Fa%20b%2Bc.piz"},
        {"HTTPS://[::1]:9/", true, "https://[::1]:9/b-1/dir%2Fa%20b%2Bc.piz"},
        {"oss.example.com", true, "https://b-1.oss.example.com/dir%2Fa%20b%2Bc.piz"},
        {"https://oss.example.com:443", true,
         "https://b-1.oss.example.com:443/dir%2Fa%20b%2Bc.piz"},
        {"http://127.0.0.1:80", true, "http://127.0.0.1:80/b-1/dir%2Fa%20b%2Bc.piz"},
        {"1.2.3.4.5", true, "https://b-1.1.2.3.4.5/dir%2Fa%20b%2Bc.piz"},  // a name, not an address
        {"", false, ""},
        {"https://", false, ""},
        {"user@host", false, ""},
        {"host/path", false, ""},
        {"host?x=1", false, ""},
        {"host:0", false, ""},
        {"host:65536", false, ""},
        {"host:8a", false, ""},
        {"ho st", false, ""},
        {"host\r\nX: y", false, ""},
        {"[::1", false, ""},
        {"[zz::1]", false, ""},
        {"://host", false, ""},
    };
    for (const Case& c : cases) {
        Endpoint endpoint;
        ASSERT_EQ(parseEndpoint(c.endpoint, "https", endpoint), c.accepted) << c.endpoint;
        if (c.accepted) {
            EXPECT_EQ(objectUrl(endpoint, "b-1", "dir/a b+c.piz"), c.url) << c.endpoint;
        }
    }
    // Letters, digits and -_.~ stay as they are. Every other byte, slash and percent included,
    // becomes %XX in upper-case hex; 0x01 and 0xFF show this is done byte by byte.
    EXPECT_EQ(percentEncode("AZaz09-_.~/%?#&=\x01\xff"), "AZaz09-_.~%2F%25%3F%23%26%3D%01%FF");

    // Going by both lists, a valid bucket has 3 to 63 characters of lower-case letters, digits and
    // hyphens, with no hyphen at either end.
    const std::string valid[] = {"abc", "eye-images", "a1-2b", std::string(63, 'x')};
    for (const std::string& bucket : valid) {
        EXPECT_TRUE(isValidBucketName(bucket)) << bucket;
    }
    const std::string invalid[] = {"ab",  "-abc", "abc-",       "Abc",
                                   "a.b", "a_b",  "evil.com/x", std::string(64, 'x')};
    for (const std::string& bucket : invalid) {
        EXPECT_FALSE(isValidBucketName(bucket)) << bucket;
    }
    // Keys of 1 to 1023 bytes are valid; a key of 1024 bytes is refused.
    EXPECT_FALSE(isValidObjectKey(""));
    EXPECT_TRUE(isValidObjectKey(std::string(1023, 'k')));
    EXPECT_FALSE(isValidObjectKey(std::string(1024, 'k')));
    // Values holding CR, LF or NUL are refused, so a token cannot begin a second header line. The
    // length-3 string keeps its embedded NUL.
    EXPECT_TRUE(isHeaderSafe("STS.abc+/="));
    EXPECT_FALSE(isHeaderSafe("token\r\nX-Other: 1"));
    EXPECT_FALSE(isHeaderSafe(std::string("a\0b", 3)));
}

// The cases cover the epoch, a leap day and the last second of 2099, each as a GMT date in the
// form "Day, DD Mon YYYY HH:MM:SS GMT".
TEST(ObjectStoreForms, DatesAndContentTypes) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    struct Case {
        long long epochSeconds;
        const char* text;
    } cases[] = {
        {1448180198, "Sun, 22 Nov 2015 08:16:38 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"},
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpDate(system_clock::time_point(seconds(c.epochSeconds))), c.text);
    }
    // Only the extension of the last path component counts, and it is compared case-insensitively:
    // ".JSON" gives json. A dot in a folder name ("w.d") is ignored, and an unknown or missing
    // extension gives octet-stream.
    EXPECT_EQ(contentTypeFor("/w/AK/1234567890.piz"), "application/octet-stream");
    EXPECT_EQ(contentTypeFor("/w/a.JSON"), "application/json");
    EXPECT_EQ(contentTypeFor("/w.d/noextension"), "application/octet-stream");
    EXPECT_EQ(contentTypeFor("image.png"), "image/png");
}

TEST(ObjectStoreForms, RetryRuleAndDelays) {
    struct Case {
        int curlCode;
        long status;
        const char* code;
        bool retried;
    } cases[] = {
        {7, 0, "", true},
        {18, 0, "", true},
        {23, 0, "", true},
        {28, 0, "", true},
        {52, 0, "", true},
        {55, 0, "", true},
        {56, 0, "", true},
        {6, 0, "", false},
        {35, 0, "", true},  // the handshake reset or closed: the link's doing
        {60, 0, "", false},
        {26, 0, "", false},
        {0, 500, "InternalError", true},
        {0, 598, "", true},
        {0, 599, "", false},
        {0, 403, "RequestTimeTooSkewed", true},
        {0, 403, "AccessDenied", false},
        {0, 404, "NoSuchBucket", false},
        {0, 400, "RequestTimeTooSkewed", false},
        {0, 200, "ClientError:100001", false},
    };
    // A curl code of 0 with an HTTP status isolates the status rule. Statuses 500 to 598 retry but
    // 599 does not. A 403 retries only with RequestTimeTooSkewed; the same code under a 400, and a
    // 200, do not.
    for (const Case& c : cases) {
        EXPECT_EQ(isRetryable(c.curlCode, c.status, c.code), c.retried)
            << c.curlCode << " " << c.status << " " << c.code;
    }
    // A handshake that failed because the certificate did not verify fails again.
    EXPECT_FALSE(isRetryable(35, 0, "", true));
    // The delay doubles from the base for each attempt: attempt 0 gives 300, attempt 1 gives 600,
    // attempt 2 gives 1200, i.e. base times 2 to the attempt.
    EXPECT_EQ(retryDelay(0, 300).count(), 300);
    EXPECT_EQ(retryDelay(1, 300).count(), 600);
    EXPECT_EQ(retryDelay(2, 300).count(), 1200);
    // These pin the defaults of a fresh ClientConfiguration. retryBaseDelayMs matches the 300 base
    // used with retryDelay above.
    const ClientConfiguration defaults;
    EXPECT_EQ(defaults.connectTimeoutMs, 5000);
    EXPECT_EQ(defaults.requestTimeoutMs, 10000);
    EXPECT_EQ(defaults.maxRetries, 3);
    EXPECT_EQ(defaults.retryBaseDelayMs, 300);
}

}  // namespace
}  // namespace oss
}  // namespace corvane
