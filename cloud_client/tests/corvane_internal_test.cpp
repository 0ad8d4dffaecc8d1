// White-box tests of the client's units: log writer and timestamps, envelope reading, the
// message factory and a message's result record, the common writer, Base64, settings, the
// transport's debug trace, and the two transport failures libcurl shows only from inside.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "CertMgr/SystemVariable.h"
#include "CertMgr/boundedFile.h"
#include "cloudClient/httpClient.h"
#include "cloud_emulator/CloudEmulator.h"
#include "httpMsg/BaseHttpMsg.h"
#include "httpMsg/ClibCommMsg.h"
#include "log/LogFile.h"
#include "testSupport.h"
#include "test_support/environment.h"

// A handle that cannot be created (no memory) and a status that cannot be read happen only inside
// libcurl. The linker sends the client's calls of these two libcurl functions to the wrappers
// below (--wrap), which fail on request and otherwise hand over to libcurl's own; that works for
// a shared libcurl and for one linked statically alike.
namespace {
// Raised by a test only around one send, so that the next curl_easy_init call returns no handle;
// it is cleared again before the client is released.
std::atomic<bool> s_failHandleCreation{false};
// Raised by a test only around one send, so that reading the response code fails while every other
// curl_easy_getinfo query still reaches libcurl.
std::atomic<bool> s_failStatusRead{false};
}  // namespace

// With --wrap, these __real_ names resolve to libcurl's own functions, while the client's calls of
// the plain names land in the __wrap_ functions below.
extern "C" CURL* __real_curl_easy_init();
extern "C" CURLcode __real_curl_easy_getinfo(CURL* handle, CURLINFO info, ...);

// A null handle here is what libcurl itself returns when it cannot allocate one, so the client
// meets the out-of-memory path without memory running out.
extern "C" CURL* __wrap_curl_easy_init() {
    return s_failHandleCreation ? nullptr : __real_curl_easy_init();
}

// Every curl_easy_getinfo query takes exactly one pointer after the info code, so reading one
// void* and passing it on forwards any query unchanged. Only CURLINFO_RESPONSE_CODE is failed,
// with CURLE_BAD_FUNCTION_ARGUMENT (43, the code the transport test expects in the log).
extern "C" CURLcode __wrap_curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    if (s_failStatusRead && info == CURLINFO_RESPONSE_CODE) {
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    return __real_curl_easy_getinfo(handle, info, target);
}

namespace corvane {
namespace {

using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

// The moment of a date and time in UTC, without the C library's time zone (timegm is not
// everywhere): days since 1970-01-01 of the proleptic Gregorian calendar.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute,
                                          int second, int millis) {
    // Counting January and February as months 11 and 12 of the previous year puts any leap day
    // last, so the day count within a year needs no leap test.
    const long long shifted = year - (month <= 2 ? 1 : 0);
    // Floors the division for years before 0, where C++ division would round toward zero; an era
    // is 400 years, or 146097 days.
    const long long era = (shifted >= 0 ? shifted : shifted - 399) / 400;
    const long long yearOfEra = shifted - era * 400;
    // Days since 1 March. Worked example for utc(2026, 1, 2): month index 10 gives (1530 + 2) / 5
    // = 306, plus 2 - 1 = 307. With year 25 of era 5, dayOfEra = 9125 + 6 + 307 = 9438 and days =
    // 730485 + 9438 - 719468 = 20455, which is 2026-01-02.
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097 + dayOfEra - 719468;
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(days * 86400 + hour * 3600 + minute * 60 + second) +
        std::chrono::milliseconds(millis));
}

TEST(LogTimestamp, FormatsLocalTimeWithMilliseconds) {
    // formatTimestamp prints local time, so TZ is pinned to UTC and tzset makes the C library read
    // it again before the expected strings can hold.
    test_support::setEnvironment("TZ", "UTC");
    tzset();
    struct Case {
        std::chrono::system_clock::time_point moment;
        const char* expected;
    } cases[] = {
        {utc(2026, 1, 2, 3, 4, 5, 5), "2026-01-02 03:04:05.005"},
        {utc(1999, 12, 31, 23, 59, 59, 999), "1999-12-31 23:59:59.999"},
        {utc(2027, 7, 9, 0, 0, 0, 0), "2027-07-09 00:00:00.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTimestamp(c.moment), c.expected);
    }
    // In a POSIX TZ string the sign is reversed, so "UTC-2" is UTC+2: 23:30 UTC on the 2nd becomes
    // 01:30 on the 3rd, and 40 ms prints as ".040".
    test_support::setEnvironment("TZ", "UTC-2");  // two hours east of UTC
    tzset();
    EXPECT_EQ(formatTimestamp(utc(2026, 1, 2, 23, 30, 0, 40)), "2026-01-03 01:30:00.040");
    // Unset and re-read, so later tests see the process's usual zone.
    test_support::unsetEnvironment("TZ");
    tzset();
}

// SourceFileName is built at compile time from a path and a source root. A path under the root
// keeps only its relative part, and a root spelled with backslashes still matches a path with
// slashes. A path outside the root is kept whole. In every case the separators become backslashes.
TEST(LogSourceFile, IsRelativeToTheSourceRootWithBackslashes) {
    constexpr detail::SourceFileName<sizeof("/src/cloud_client/CertMgr/CertMgr.cpp")> inRoot(
        "/src/cloud_client/CertMgr/CertMgr.cpp", "/src/cloud_client/");
    EXPECT_STREQ(inRoot.text, "CertMgr\\CertMgr.cpp");
    constexpr detail::SourceFileName<sizeof("C:/b/cloud_client/log/LogFile.cpp")> windowsRoot(
        "C:/b/cloud_client/log/LogFile.cpp", "C:\\b\\cloud_client\\");
    EXPECT_STREQ(windowsRoot.text, "log\\LogFile.cpp");
    constexpr detail::SourceFileName<sizeof("/elsewhere/x.cpp")> outside("/elsewhere/x.cpp",
                                                                         "/src/cloud_client/");
    EXPECT_STREQ(outside.text, "\\elsewhere\\x.cpp");
}

// The log is a process-wide singleton. Closing it in TearDown, even after a failed assertion,
// keeps a later test from writing into this test's temporary directory.
class LogFileTest : public ::testing::Test {
  protected:
    void TearDown() override { CLogFile::instance().close(); }
    TempDir m_dir;
};

// Entries written before open and after close must leave nothing, and an argument holding %d%s%n
// must be copied as text rather than used as a format.
TEST_F(LogFileTest, EntryHasTheExactBytesAndArgumentsAreNotFormats) {
    LOG_TRACE("before open is dropped");
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    // A LOG_TRACE entry records the line of its own call, which is the next line.
    const int line = __LINE__ + 1;
    LOG_TRACE("value %d text %s", 42, "%d%s%n");
    CLogFile::instance().close();
    LOG_TRACE("after close is dropped");
    const std::string log = readFile(m_dir.file("Corvane.log"));
    const std::string expectedTail = " tests\\corvane_internal_test.cpp:" + std::to_string(line) +
                                     "]value 42 text %d%s%n\r\n\r\n";
    ASSERT_GT(log.size(), expectedTail.size());
    EXPECT_EQ(log.substr(log.size() - expectedTail.size()), expectedTail);
    // The first 24 bytes are "[" followed by the 23-character timestamp "YYYY-MM-DD hh:mm:ss.mmm".
    EXPECT_TRUE(std::regex_match(log.substr(0, 24),
                                 std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << log;
    // A size of exactly prefix plus tail proves the file holds this one entry, so the writes
    // before open and after close were dropped.
    EXPECT_EQ(log.size(), 24 + expectedTail.size());
}

// write() adds no timestamp prefix. Each "\n", whether in the format or in an argument, becomes
// "\r\n", and the entry ends with one more "\r\n". So "a\nb\n" is stored as "a\r\nb\r\n\r\n".
TEST_F(LogFileTest, LineBreaksBecomeCrLfAndLongEntriesAreCut) {
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    CLogFile::instance().write("a\nb%s", "\n");
    // 5000 characters do not fit in the entry buffer, so the stored text is cut to kBufferSize - 1
    // characters and still gets its closing "\r\n".
    CLogFile::instance().write("%s", std::string(5000, 'x').c_str());
    CLogFile::instance().close();
    const std::string log = readFile(m_dir.file("Corvane.log"));
    EXPECT_EQ(log, "a\r\nb\r\n\r\n" + std::string(CLogFile::kBufferSize - 1, 'x') + "\r\n");
}

// Opening again truncates the file, so the entry from the first open must be gone. Two threads
// then log concurrently, and every entry must come out whole.
TEST_F(LogFileTest, ReopeningTruncatesAndTwoThreadsWriteWholeEntries) {
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    LOG_TRACE("from the first open");
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    constexpr int kEntries = 400;
    auto writer = [](char letter) {
        const std::string body(300, letter);
        for (int i = 0; i < kEntries; ++i) {
            LOG_TRACE("%s", body.c_str());
        }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();
    CLogFile::instance().close();
    const std::string log = readFile(m_dir.file("Corvane.log"));
    EXPECT_EQ(log.find("from the first open"), std::string::npos);
    // One entry is a bracketed prefix, then 300 copies of a single letter, then the double CRLF. A
    // line mixing both letters would not match.
    const std::regex entry(R"(\[[^\]]+\](a{300}|b{300})\r\n\r\n)");
    size_t count = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it) {
        ++count;
    }
    EXPECT_EQ(count, 2u * kEntries);
    EXPECT_EQ(std::regex_replace(log, entry, ""), "");
}

// A JSON value nesting `levels` arrays around a number.
std::string nested(size_t levels) {
    // For example nested(2) is "[[0]]": `levels` arrays deep around the number.
    return std::string(levels, '[') + "0" + std::string(levels, ']');
}

// failureResultCode takes the integer that begins the text, after any spaces and an optional sign,
// and stops at the first non-digit (" 7 8" gives 7). It saturates at INT_MAX or INT_MIN. Text with
// no number, or a number of 0, gives 599, so a failure never reads as success.
TEST(Envelope, FailureCodeIsTheLeadingNumberAndNeverZero) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"4012", 4012},
        {"  +12x", 12},
        {"-3", -3},
        {"abc", 599},
        {"", 599},
        {"0", 599},
        {" 7 8", 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureResultCode(c.text), c.expected) << c.text;
    }
}

// readEnvelope returns kEmpty for an empty body and kNotJson for unparseable or too-deep text. It
// returns kWrongForm when the root is not an object or when success or message has the wrong type.
// Otherwise it returns kRead, and missing members are left as false or empty. code is kept as text
// even when sent as a number, so 4012.5 and -2 come through unchanged.
TEST(Envelope, ReadsTheCommonMembersOrRefusesTheForm) {
    struct Case {
        std::string body;
        EnvelopeRead expected;
        bool success;
        const char* code;
        const char* message;
    } cases[] = {
        {"", EnvelopeRead::kEmpty, false, "", ""},
        {"<html>", EnvelopeRead::kNotJson, false, "", ""},
        {"[1]", EnvelopeRead::kWrongForm, false, "", ""},
        {"42", EnvelopeRead::kWrongForm, false, "", ""},
        {"{\"success\":{}}", EnvelopeRead::kWrongForm, false, "", ""},
        {"{\"success\":true,\"message\":[]}", EnvelopeRead::kWrongForm, false, "", ""},
        {"{}", EnvelopeRead::kRead, false, "", ""},
        {"// comment\n{\"success\":true,\"code\":7,\"message\":\"ok\"}", EnvelopeRead::kRead, true,
         "7", "ok"},
        {"{\"success\":false,\"code\":\"4012\",\"message\":\"x\",\"more\":1}", EnvelopeRead::kRead,
         false, "4012", "x"},
        {"{\"success\":false,\"code\":4012.5}", EnvelopeRead::kRead, false, "4012.5", ""},
        {"{\"success\":true,\"code\":-2}", EnvelopeRead::kRead, true, "-2", ""},
        {"/* a */{\"success\":/**/true, // b\n\"code\":\"3\"}/* c */", EnvelopeRead::kRead, true,
         "3", ""},
        // At most 256 levels of nesting, the envelope itself being the first.
        {"{\"success\":true,\"deep\":" + nested(254) + "}", EnvelopeRead::kRead, true, "", ""},
        {"{\"success\":true,\"deep\":" + nested(255) + "}", EnvelopeRead::kNotJson, false, "", ""},
        {"{\"deep\":" + nested(1000) + "}", EnvelopeRead::kNotJson, false, "", ""},
        {std::string(100000, '[') + std::string(100000, ']'), EnvelopeRead::kNotJson, false, "",
         ""},
        {std::string(100000, '['), EnvelopeRead::kNotJson, false, "", ""},
    };
    // The limit lies between nested(254) and nested(255) inside the envelope. A hundred thousand
    // levels, closed or left open, are likewise refused as not JSON.
    for (const Case& c : cases) {
        // A fresh root and result for each case, so no member carries over from an earlier body.
        Json::Value root;
        StCmnServerResult result;
        EXPECT_EQ(readEnvelope(c.body, root, result), c.expected) << c.body;
        // The result fields are checked only for kRead, the one outcome for which the reader fills
        // them.
        if (c.expected == EnvelopeRead::kRead) {
            EXPECT_EQ(result.success, c.success) << c.body;
            EXPECT_EQ(result.code, c.code) << c.body;
            EXPECT_EQ(result.message, c.message) << c.body;
        }
    }
}

// Comments are allowed in answers, and an answer made of little else is read in time linear in
// its size (bench/cloud measures the growth); 10 s only guards against the quadratic reader that
// needed most of a minute for this megabyte.
TEST(Envelope, AMegabyteOfCommentsIsReadWithoutDelay) {
    std::string comments;
    for (int i = 0; i < 250000; ++i) {
        comments += "/**/";
    }
    const std::string body = "{\"success\":false," + comments + "\"code\":\"7\"" + comments + "}";
    Json::Value root;
    StCmnServerResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readEnvelope(body, root, result), EnvelopeRead::kRead);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.code, "7");
}

// Unknown kinds (4, 0 and -7) give an empty handle, and running or querying an empty handle gives
// -1 and null instead of failing. The URL points at port 9 but is never contacted, since only
// creation succeeds.
TEST(MessageFactory, UnknownKindsGiveNoMessageAndMinusOne) {
    StCalibCommRequest request;
    request.url = "https://127.0.0.1:9/never";
    for (int kind : {4, 0, -7}) {
        HttpMsgHandle handle = createHttpMsg(kind, &request);
        EXPECT_FALSE(handle) << kind;
        EXPECT_EQ(runHttpMsg(handle), -1) << kind;
        EXPECT_EQ(getHttpMsgResult(handle), nullptr) << kind;
    }
    EXPECT_TRUE(createHttpMsg(kClibCommMsg, &request));
}

// Members are sorted by byte value, so "Zeta" (uppercase, 0x5A) precedes "accessKey". Newline and
// quote are escaped, and the body is one line ending in "\n".
TEST(CommonWriter, SortsMembersByByteOrderOnOneLine) {
    Json::Value request(Json::objectValue);
    request["sn"] = "s";
    request["accessKey"] = "a";
    request["hwFingerprint"] = "h";
    request["Zeta"] = "z\n\"";
    EXPECT_EQ(writeRequestBody(request),
              "{\"Zeta\":\"z\\n\\\"\",\"accessKey\":\"a\",\"hwFingerprint\":\"h\",\"sn\":\"s\"}\n");
}

TEST(Base64, EncodesOnOneLineAndDecodingSkipsForeignCharacters) {
    std::vector<unsigned char> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // i * 7 wraps modulo 256, so the 200 bytes spread over many values; bytes[0] is 0.
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    const std::string text = encodeBase64OneLine(bytes.data(), bytes.size());
    // 200 bytes form 67 groups of three (the last one padded), and 67 × 4 = 268 characters with no
    // line break.
    EXPECT_EQ(text.size(), 268u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(encodeBase64OneLine(bytes.data(), 0), "");
    // The single byte 0 encodes as "AA==".
    EXPECT_EQ(encodeBase64OneLine(bytes.data(), 1), "AA==");
    std::string broken = text;
    // CR, LF and spaces are added inside the text; decoding must skip them and still return the
    // original 200 bytes.
    broken.insert(10, "\r\n");
    broken.insert(50, " \n");
    const std::string decoded = decodeBase64(broken);
    EXPECT_EQ(std::vector<unsigned char>(decoded.begin(), decoded.end()), bytes);
}

// Each member is judged on its own: one of the wrong type keeps its default while the others are
// read. A file that is cut short, is not an object, is empty or nests too deeply gives all
// defaults. uploadingInterval is taken only as a whole number that fits an int, so 120.0 and
// 2147483647.0 are read, while 1.5, -1 and 2^31 are not.
TEST(Settings, DefaultsFileValuesAndWrongTypes) {
    TempDir dir;
    const std::string path = dir.file("corvane.json");
    // accessKey, sn, scoreThreshold, uploadingInterval, cloudApiHost, caBundle
    const CorvaneSettings defaults{"", "", 0.0f, 86400, "", ""};
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        CorvaneSettings expected;
    } cases[] = {
        {"missing file", std::nullopt, defaults},
        {"every member",
         "{\"accessKey\":\"k\",\"sn\":\"s\",\"scoreThreshold\":0.75,"
         "\"uploadingInterval\":3600,\"cloudApiHost\":\"h:1\",\"caBundle\":\"/c.pem\"}",
         {"k", "s", 0.75f, 3600, "h:1", "/c.pem"}},
        {"wrong types keep their defaults",
         "{\"accessKey\":5,\"sn\":\"s\",\"uploadingInterval\":-1,\"scoreThreshold\":\"x\"}",
         {"", "s", 0.0f, 86400, "", ""}},
        // Whole numbers beyond 64 bits: read as a number they would not fit any integer.
        {"interval of 1e19",
         "{\"sn\":\"s\",\"uploadingInterval\":1e19}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"interval past the signed 64-bit range",
         "{\"sn\":\"s\",\"uploadingInterval\":18446744073709551615}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"interval past 32 bits", "{\"uploadingInterval\":2147483648}", defaults},
        {"interval as a whole real", "{\"uploadingInterval\":120.0}", {"", "", 0.0f, 120, "", ""}},
        {"cut short", "{\"accessKey\":", defaults},
        {"not an object", "[\"accessKey\"]", defaults},
        {"empty", "", defaults},
        // Values a reader could convert only by overflowing: each is refused alone.
        {"interval beyond any integer",
         "{\"accessKey\":\"k\",\"uploadingInterval\":1e19}",
         {"k", "", 0.0f, 86400, "", ""}},
        {"interval of 2^64 - 1",
         "{\"accessKey\":\"k\",\"uploadingInterval\":18446744073709551615}",
         {"k", "", 0.0f, 86400, "", ""}},
        {"interval of 2^31", "{\"uploadingInterval\":2147483648}", defaults},
        {"interval of 2^31 - 1 as a real",
         "{\"uploadingInterval\":2147483647.0}",
         {"", "", 0.0f, 2147483647, "", ""}},
        {"interval with a fraction", "{\"uploadingInterval\":1.5}", defaults},
        {"threshold beyond a float",
         "{\"sn\":\"s\",\"scoreThreshold\":1e300}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"threshold beyond a double", "{\"scoreThreshold\":-1e400}", defaults},
        // Nesting: a file is read up to 64 levels (the object itself is one) and refused whole
        // beyond.
        {"64 levels", "{\"sn\":\"s\",\"x\":" + nested(62) + "}", {"", "s", 0.0f, 86400, "", ""}},
        {"65 levels", "{\"sn\":\"s\",\"x\":" + nested(63) + "}", defaults},
        {"nested 1001 levels", "{\"sn\":\"s\",\"x\":" + nested(1000) + "}", defaults},
        {"nested 100000 levels", "{\"sn\":\"s\",\"x\":" + nested(100000) + "}", defaults},
        {"comments", "/* settings */ {\"sn\":\"s\" // serial\n}", {"", "s", 0.0f, 86400, "", ""}},
    };
    for (const Case& c : cases) {
        // Only the first case has no file, and nothing deletes the file between cases, so "missing
        // file" must stay first to really find no file.
        if (c.file) {
            writeFile(path, *c.file);
        }
        // A fresh settings object per case, so a value read in one case cannot leak into the next
        // comparison.
        CorvaneSettings read;
        loadSettings(path, read);
        EXPECT_EQ(read.accessKey, c.expected.accessKey) << c.name;
        EXPECT_EQ(read.sn, c.expected.sn) << c.name;
        EXPECT_EQ(read.scoreThreshold, c.expected.scoreThreshold) << c.name;
        EXPECT_EQ(read.uploadingInterval, c.expected.uploadingInterval) << c.name;
        EXPECT_EQ(read.cloudApiHost, c.expected.cloudApiHost) << c.name;
        EXPECT_EQ(read.caBundle, c.expected.caBundle) << c.name;
    }
}

// Only a regular file of at most 64 KiB is read, so a settings path that leads to a device, a
// pipe or a huge file can neither hang initialisation nor exhaust memory. A symbolic link to a
// regular file is a normal deployment and is followed.
TEST(Settings, OnlyABoundedRegularFileIsRead) {
    TempDir dir;
    const std::string path = dir.file("corvane.json");
    const std::string good = "{\"sn\":\"s\"}";
    writeFile(dir.file("real.json"), good);
    // A failing ASSERT inside the lambda returns only from the lambda; the case then runs on
    // without its link and fails on the values it reads.
    const auto link = [&](const std::string& target) {
        std::string error;
        ASSERT_TRUE(corvane_test::makeSymbolicLink(target, path, false, error)) << error;
    };
    std::string special;
    struct Case {
        std::string name;
        std::function<void()> make;
        const char* sn;  // what was read
        const char* logged;
    };
    // A null `logged` means loading must write no log line at all. Otherwise it must write exactly
    // that one message.
    std::vector<Case> cases = {
        {"exactly 64 KiB",
         [&] { writeFile(path, good + std::string(64 * 1024 - good.size(), ' ')); }, "s", nullptr},
        {"one byte more",
         [&] { writeFile(path, good + std::string(64 * 1024 - good.size() + 1, ' ')); }, "",
         "corvane.json is larger than 65536 bytes, default settings used"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "",
         "corvane.json is not a regular file, default settings used"},
    };
    // Link cases run only where the platform lets the test create symbolic links.
    if (corvane_test::symbolicLinksWork()) {
        cases.push_back(
            {"a link to a regular file", [&] { link(dir.file("real.json")); }, "s", nullptr});
        cases.push_back({"a dangling link", [&] { link(dir.file("gone.json")); }, "",
                         "corvane.json not found, default settings used"});
    } else {
        std::printf("%s\n", corvane_test::kNoLinksNote);
    }
    // A FIFO is not a regular file; Windows' stand-in, a file held without sharing, is one that
    // cannot be read.
    const bool specialIsRegular = corvane_test::specialFileIsRegular();
    cases.push_back({corvane_test::specialFileDescription(),
                     [&] {
                         std::string error;
                         ASSERT_TRUE(corvane_test::makeSpecialFile(path, error)) << error;
                     },
                     "",
                     specialIsRegular
                         ? "corvane.json cannot be read, default settings used"
                         : "corvane.json is not a regular file, default settings used"});
    const std::string device = corvane_test::endlessDevicePath();
    // endlessDevicePath may be empty where no such device exists; the case also needs links, since
    // the device is reached through one.
    if (!device.empty() && corvane_test::symbolicLinksWork()) {
        cases.push_back({"a link to " + device, [&] { link(device); }, "",
                         "corvane.json is not a regular file, default settings used"});
    }
    // The log is opened so that loadSettings' messages can be read back for each case.
    ASSERT_EQ(CLogFile::instance().open(dir.path() + "/", "Corvane.log"), 0);
    for (const Case& c : cases) {
        // The previous case's file, folder or link is released and removed first;
        // std::filesystem::remove deletes a link itself, not its target.
        corvane_test::releaseSpecialFile(path);
        std::filesystem::remove(path);
        c.make();
        CorvaneSettings read;
        loadSettings(path, read);
        EXPECT_EQ(read.sn, c.sn) << c.name;
        const std::vector<std::string> logged =
            corvane_test::logMessages(readFile(dir.file("Corvane.log")));
        if (c.logged == nullptr) {
            // gtest evaluates the streamed message only when the expectation fails, so front() is
            // called only when `logged` is not empty.
            EXPECT_TRUE(logged.empty()) << c.name << ": " << logged.front();
        } else {
            EXPECT_EQ(logged, std::vector<std::string>{c.logged}) << c.name;
        }
        // Opening truncates, so the next case reads only its own lines.
        ASSERT_EQ(CLogFile::instance().open(dir.path() + "/", "Corvane.log"), 0);  // empties it
    }
    corvane_test::releaseSpecialFile(path);
    CLogFile::instance().close();
}

// The read loop both platforms share, fed by a file that changes under it: one that grows past
// the bound after its size was taken is refused, one that shrinks is read as it is, pieces of any
// size are joined, and a failed read is reported. Nothing is handed over unless all went well.
TEST(BoundedFile, TheReadLoopHoldsTheBoundWhateverTheFileDoes) {
    constexpr std::size_t kBound = 8;
    struct Case {
        const char* name;
        long long size;       // when the file was opened
        std::string bytes;    // what reading it then gives
        std::size_t piece;    // the most one read returns
        bool failAfterFirst;  // the second read fails
        BoundedFileRead expected;
        const char* content;  // afterwards
    } cases[] = {
        {"larger than the bound", 9, "123456789", 64, false, BoundedFileRead::kTooLarge, "before"},
        {"grows past the bound", 4, "123456789", 64, false, BoundedFileRead::kTooLarge, "before"},
        {"the bound, byte by byte", 8, "12345678", 1, false, BoundedFileRead::kRead, "12345678"},
        {"shrinks", 8, "1234", 3, false, BoundedFileRead::kRead, "1234"},
        {"empty", 0, "", 64, false, BoundedFileRead::kRead, ""},
        {"a read fails", 8, "12345678", 2, true, BoundedFileRead::kUnreadable, "before"},
    };
    for (const Case& c : cases) {
        std::size_t offset = 0;
        int reads = 0;
        // Returns the smallest of the requested size, the piece limit and the bytes left, so 0
        // marks the end. offset never passes c.bytes.size(), so the subtraction cannot wrap.
        const ReadChunk readChunk = [&](char* buffer, std::size_t size) -> long long {
            // reads is counted only in the failing case: the first read succeeds and the second
            // returns -1.
            if (c.failAfterFirst && ++reads > 1) {
                return -1;
            }
            const std::size_t count = std::min({size, c.piece, c.bytes.size() - offset});
            std::memcpy(buffer, c.bytes.data() + offset, count);
            offset += count;
            return static_cast<long long>(count);
        };
        std::string content = "before";
        EXPECT_EQ(readOpenedRegularFile(c.size, kBound, readChunk, content), c.expected) << c.name;
        EXPECT_EQ(content, c.content) << c.name;
    }
}

// The values of the AccessKeyId, AccessKeySecret and SecurityToken members are replaced, an
// escaped quote inside a value included, and other members stay. The listed headers are matched
// regardless of case and get a value of "***" after one space ("COOKIE:s2" becomes "COOKIE: ***").
// Date and Host are kept.
TEST(DebugTrace, MasksSecretMembersAndHeaders) {
    EXPECT_EQ(maskSecrets("{\"AccessKeyId\":\"id\",\"AccessKeySecret\":\"se\\\"cret\","
                          "\"SecurityToken\":\"tok\",\"bucket\":\"b\"}"),
              "{\"AccessKeyId\":\"***\",\"AccessKeySecret\":\"***\",\"SecurityToken\":\"***\","
              "\"bucket\":\"b\"}");
    EXPECT_EQ(maskSecrets("PUT / HTTP/1.1\r\nAuthorization: OSS id:sig\r\n"
                          "x-oss-security-token: tok\r\nDate: now\r\n"
                          "Proxy-Authorization: Basic dXNlcjpwdw==\r\nCookie: session=s1\r\n"
                          "COOKIE:s2\r\nHost: h\r\n"),
              "PUT / HTTP/1.1\r\nAuthorization: ***\r\nx-oss-security-token: ***\r\nDate: now\r\n"
              "Proxy-Authorization: ***\r\nCookie: ***\r\nCOOKIE: ***\r\nHost: h\r\n");
    // Incoming headers arrive one line per piece.
    EXPECT_EQ(maskSecrets("set-cookie: id=secret; Path=/\r\n"), "set-cookie: ***\r\n");
    // The request's lowercase "accessKey" is a different member name and is left alone.
    EXPECT_EQ(maskSecrets("{\"accessKey\":\"a\"}"), "{\"accessKey\":\"a\"}");
}

// Bodies show only their sizes, so a secret split across two network pieces cannot show either.
TEST(DebugTrace, PrintsMaskedHeadersAndOnlyTheSizesOfBodies) {
    const std::string first = "{\"AccessKeySecret\":\"top-se";
    const std::string second = "cret\",\"SecurityToken\":\"tok\"}";
    // {"AccessKeySecret":"top-se is 26 bytes: only that count is printed, so neither half of the
    // secret appears.
    EXPECT_EQ(traceText(CURLINFO_DATA_IN, first.data(), first.size()), "[DATA_IN] 26 bytes\n");
    EXPECT_EQ(traceText(CURLINFO_DATA_OUT, second.data(), second.size()), "[DATA_OUT] 28 bytes\n");
    const std::string header = "Set-Cookie: a=b\r\n";
    // Headers are printed after their tag, masked, with a "\n" added after the piece's own CRLF.
    EXPECT_EQ(traceText(CURLINFO_HEADER_IN, header.data(), header.size()),
              "[HEADER_IN]Set-Cookie: ***\r\n\n");
    EXPECT_EQ(traceText(CURLINFO_HEADER_OUT, header.data(), header.size()),
              "[HEADER_OUT]Set-Cookie: ***\r\n\n");
    // Informational text and TLS data give an empty string, so they are not traced.
    EXPECT_EQ(traceText(CURLINFO_TEXT, header.data(), header.size()), "");
    EXPECT_EQ(traceText(CURLINFO_SSL_DATA_IN, header.data(), header.size()), "");
}

// A real POST over TLS against the emulator, with the trace taken from stdout. The trace must show
// the request line and content type exactly, show no User-Agent, count the 47-byte body, and show
// no secret of the answer.
TEST(DebugTrace, ShowsTheExactHeaderAndNoSecretOfTheAnswer) {
    TempDir dir;
    cloud_emulator::CloudEmulator emulator(corvane_test::bundleAt(dir.file("ca.pem")));
    ASSERT_TRUE(emulator.start());
    CHttpClientMgr* manager = CHttpClientMgr::instance();
    CHttpClient client(true);
    std::string response;
    // The trace is printed to stdout, so it is captured into a file until finish() returns it.
    corvane_test::CapturedStream captured(stdout, dir.file("stdout.txt"));
    const int result = client.Posts(emulator.baseUrl() + cloud_emulator::kStorageCredentialsPath,
                                    "{\"accessKey\":\"a\",\"hwFingerprint\":\"f\",\"sn\":\"s\"}\n",
                                    response, dir.file("ca.pem").c_str());
    const std::string trace = captured.finish();
    EXPECT_EQ(result, 0);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(response, answer)) << response;
    const std::string secrets[] = {answer["result"]["AccessKeyId"].asString(),
                                   answer["result"]["AccessKeySecret"].asString(),
                                   answer["result"]["SecurityToken"].asString()};
    EXPECT_NE(trace.find("[HEADER_OUT]POST /sdk/ossSTS/pic/create HTTP/1.1\r\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\r\nContent-Type:application/json;charset=UTF-8\r\n"), std::string::npos);
    EXPECT_EQ(trace.find("User-Agent"), std::string::npos);
    // 47 is the size of the request body above, newline included.
    EXPECT_NE(trace.find("[DATA_OUT] 47 bytes\n"), std::string::npos) << trace;
    size_t bytesIn = 0;
    const std::regex dataIn(R"(\[DATA_IN\] (\d+) bytes\n)");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), dataIn);
         it != std::sregex_iterator(); ++it) {
        // The answer may arrive in several pieces, so their sizes are summed before comparing with
        // the whole response.
        bytesIn += std::stoul((*it)[1].str());
    }
    EXPECT_EQ(bytesIn, response.size()) << trace;
    EXPECT_EQ(trace.find("accessKey"), std::string::npos);
    for (const std::string& secret : secrets) {
        // The secrets must be at least 16 characters, so not finding one in the trace cannot pass
        // just because the string is too short to mean anything.
        ASSERT_GE(secret.size(), 16u);
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }

    // destroyClient sets the caller's pointer to null. Destroying null again, and releasing the
    // manager a second time, must do nothing.
    CHttpClient* created = manager->createClient();
    manager->destroyClient(created);
    EXPECT_EQ(created, nullptr);
    manager->destroyClient(created);  // null stays null
    CHttpClientMgr::release();
    CHttpClientMgr::release();  // none left: nothing happens
}

// A message run against the emulator over TLS: what the run returns and the result record it
// leaves behind.
TEST(MessageRun, LeavesARecordOnlyWhenTheAnswerWasReadAsAnEnvelope) {
    TempDir dir;
    cloud_emulator::CloudEmulator emulator(corvane_test::bundleAt(dir.file("ca.pem")));
    ASSERT_TRUE(emulator.start());
    CorvaneSettings settings;
    settings.caBundle = dir.file("ca.pem");
    // The message must trust the emulator's CA, which it takes from the settings applied here.
    CSystemVariable::instance()->applySettings(settings);

    using cloud_emulator::Fault;
    struct Case {
        const char* name;
        Fault fault;
        int expected;
        bool record;
        bool success;
        const char* code;
        const char* message;
    } cases[] = {
        {"refusal", Fault::failureEnvelope("4012", "x"), 4012, true, false, "4012", "x"},
        {"refusal without a number", Fault::failureEnvelope("abc", "y"), 599, true, false, "abc",
         "y"},
        {"status 500", Fault::httpStatus(500), 504, false, false, "", ""},
        {"empty 200", Fault::emptyBody(), 599, false, false, "", ""},
        {"not JSON", Fault::nonJson(), 538, false, false, "", ""},
        {"result not a text", Fault::resultNotString(), 538, true, true, "0", "success"},
        {"answer", Fault(), 0, true, true, "0", "success"},
    };
    for (const Case& c : cases) {
        emulator.setFault(cloud_emulator::kCalibrationPath, c.fault);
        StCalibCommRequest request;
        request.url = emulator.calibrationUrl();
        request.accessKey = "a";
        request.hwFingerprint = "f";
        const unsigned char bytes[] = {1, 2, 3};
        // The bytes come from new[], so the shared_ptr is given the array deleter.
        request.data = std::shared_ptr<unsigned char>(new unsigned char[3],
                                                      std::default_delete<unsigned char[]>());
        std::memcpy(request.data.get(), bytes, sizeof bytes);
        request.dataLength = 3;
        HttpMsgHandle message = createHttpMsg(kClibCommMsg, &request);
        EXPECT_EQ(runHttpMsg(message), c.expected) << c.name;
        auto* result = static_cast<StCalibCommResult*>(getHttpMsgResult(message));
        ASSERT_EQ(result != nullptr, c.record) << c.name;
        if (result != nullptr) {
            EXPECT_EQ(result->success, c.success) << c.name;
            EXPECT_EQ(result->code, c.code) << c.name;
            EXPECT_EQ(result->message, c.message) << c.name;
        }
        if (c.expected == 0) {
            // The decoded bytes outlive the message for whoever took a reference to them.
            std::shared_ptr<unsigned char> kept = result->decodedData;
            const int32_t length = result->decodedLength;
            releaseHttpMsg(message);
            // releaseHttpMsg also empties the caller's handle.
            EXPECT_FALSE(message);
            const auto expected = cloud_emulator::CloudEmulator::calibrationAnswer({1, 2, 3});
            ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
            EXPECT_EQ(std::vector<unsigned char>(kept.get(), kept.get() + length), expected);
        }
    }
    // Defaults are restored and the client manager released, so later tests do not inherit this CA
    // bundle or a live client.
    CSystemVariable::instance()->applySettings(CorvaneSettings());
    CHttpClientMgr::release();
}

// Through the exported functions of the statically linked client: the handle failure gives 2
// with no line of the transport's own, the unreadable status 540 with its line.
TEST(TransportFaults, NoHandleGives2AndAnUnreadableStatusGives540) {
    TempDir dir;
    cloud_emulator::CloudEmulator emulator(corvane_test::bundleAt(dir.file("ca.pem")));
    ASSERT_TRUE(emulator.start());
    // The machine id is read from the path in CORVANE_MACHINE_ID_PATH. The settings give an access
    // key and the emulator's CA, with the path JSON-escaped so that backslashes stay valid.
    writeFile(dir.file("machine-id"), "fedcba9876543210fedcba9876543210\n");
    test_support::setEnvironment("CORVANE_MACHINE_ID_PATH", dir.file("machine-id"));
    writeFile(dir.file("corvane.json"), "{\"accessKey\":\"k\",\"caBundle\":\"" +
                                            corvane_test::jsonEscaped(dir.file("ca.pem")) + "\"}");

    const std::string enter = "Enter into function CCertMgr::sendCalibrationData()";
    const std::string exit = "Exit function CCertMgr::sendCalibrationData() with code =  ";
    struct Case {
        std::atomic<bool>* fault;
        int expected;
        size_t requests;
        std::vector<std::string> lines;
    } cases[] = {
        {&s_failHandleCreation,
         2,
         0,
         {"CCertMgr::init", enter, "inside BaseHttpMsg::SendMsg(), posts fail code 2", exit + "2"}},
        {&s_failStatusRead,
         540,
         1,
         {"CCertMgr::init", enter,
          "Inside function CHttpClient::Posts() curl_easy_getinfo returned fail, code = 43",
          "Exit function CHttpClient::Posts() with code = 540!",
          "inside BaseHttpMsg::SendMsg(), posts fail code 540", exit + "540"}},
    };
    for (const Case& c : cases) {
        emulator.clearRequests();
        // Each case starts from a fresh init, and the logged lines begin again with
        // CCertMgr::init, so each init starts a fresh log.
        ASSERT_EQ(corvane_init(dir.path().c_str()), 0);
        ASSERT_TRUE(corvane_test::pipelineStarted(dir.file("Corvane.log")));
        StCalibData record{};
        // -7 is a sentinel: finding it unchanged proves that a failed send writes no response
        // length.
        record.respDataLength = -7;
        *c.fault = true;
        const int result =
            corvane_Send_Calibration_Data(emulator.calibrationUrl().c_str(), &record, 0);
        *c.fault = false;
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(record.respDataLength, -7);
        EXPECT_EQ(emulator.requests().size(), c.requests);
        // Pipeline lines are stripped first, so the comparison covers only the lines of this init
        // and send.
        EXPECT_EQ(corvane_test::logMessages(
                      corvane_test::withoutPipeline(readFile(dir.file("Corvane.log")))),
                  c.lines);
        corvane_release();
    }
    test_support::unsetEnvironment("CORVANE_MACHINE_ID_PATH");
}

// With or without its final "/", the directory is stored with exactly one and holds the log.
TEST(Init, StoresTheWorkingDirectoryEndingInOneSlash) {
    TempDir dir;
    // The directory is given once without and once with its final "/". Both must be stored with
    // exactly one slash and hold a log containing the init line and the note that the settings
    // file is missing.
    for (const std::string& given : {dir.path(), dir.path() + "/"}) {
        ASSERT_EQ(corvane_init(given.c_str()), 0) << given;
        EXPECT_EQ(CSystemVariable::instance()->workingDir(), dir.path() + "/") << given;
        corvane_release();
        EXPECT_EQ(corvane_test::logMessages(
                      corvane_test::withoutPipeline(readFile(dir.file("Corvane.log")))),
                  (std::vector<std::string>{"CCertMgr::init",
                                            "corvane.json not found, default settings used"}))
            << given;
        // The log is removed so that the second pass is checked against its own lines only.
        std::filesystem::remove(dir.file("Corvane.log"));
    }
}

}  // namespace
}  // namespace corvane
