// The transport: its debug trace with secrets masked, the client and its manager against the
// emulator, and the two transport failures libcurl shows only from inside.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdarg>
#include <regex>
#include <string>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "cloudClient/httpClient.h"
#include "cloud_emulator/CloudEmulator.h"
#include "testSupport.h"
#include "test_support/environment.h"

// A handle that cannot be created (no memory) and a status that cannot be read happen only inside
// libcurl. The linker sends the client's calls of these two libcurl functions to the wrappers
// below (--wrap), which fail on request and otherwise hand over to libcurl's own; that works for
// a shared libcurl and for one linked statically alike.
namespace {
// Each flag is set only around the single call that should fail, and is read by the wrappers
// below.
std::atomic<bool> s_failHandleCreation{false};
std::atomic<bool> s_failStatusRead{false};
}  // namespace

// With --wrap, these names reach libcurl's own functions.
extern "C" CURL* __real_curl_easy_init();
extern "C" CURLcode __real_curl_easy_getinfo(CURL* handle, CURLINFO info, ...);

// Returns null, as libcurl does when it cannot create a handle, while the flag is set.
extern "C" CURL* __wrap_curl_easy_init() {
    return s_failHandleCreation ? nullptr : __real_curl_easy_init();
}

// curl_easy_getinfo is variadic, so the one pointer argument is taken out and passed on. Only the
// response-code query fails; every other query reaches libcurl.
extern "C" CURLcode __wrap_curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    if (s_failStatusRead && info == CURLINFO_RESPONSE_CODE) {
        // CURLE_BAD_FUNCTION_ARGUMENT is libcurl's code 43, which appears in the client's log line
        // below.
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    return __real_curl_easy_getinfo(handle, info, target);
}

namespace corvane {
namespace {

using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

TEST(DebugTrace, MasksSecretMembersAndHeaders) {
    // JSON members are masked by exact name, and an escaped quote inside a value does not end the
    // masking early. Header names are matched regardless of case, and the output puts one space
    // after the colon, as "COOKIE:s2" shows.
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
    // Member names are matched case-sensitively, so "accessKey" is left as it is.
    EXPECT_EQ(maskSecrets("{\"accessKey\":\"a\"}"), "{\"accessKey\":\"a\"}");
}

// Bodies show only their sizes, so a secret split across two network pieces cannot show either.
TEST(DebugTrace, PrintsMaskedHeadersAndOnlyTheSizesOfBodies) {
    const std::string first = "{\"AccessKeySecret\":\"top-se";
    const std::string second = "cret\",\"SecurityToken\":\"tok\"}";
    // 26 and 28 are the byte counts of the two pieces; their text is never printed.
    EXPECT_EQ(traceText(CURLINFO_DATA_IN, first.data(), first.size()), "[DATA_IN] 26 bytes\n");
    EXPECT_EQ(traceText(CURLINFO_DATA_OUT, second.data(), second.size()), "[DATA_OUT] 28 bytes\n");
    const std::string header = "Set-Cookie: a=b\r\n";
    EXPECT_EQ(traceText(CURLINFO_HEADER_IN, header.data(), header.size()),
              "[HEADER_IN]Set-Cookie: ***\r\n\n");
    EXPECT_EQ(traceText(CURLINFO_HEADER_OUT, header.data(), header.size()),
              "[HEADER_OUT]Set-Cookie: ***\r\n\n");
    // Plain text and TLS data are not traced at all.
    EXPECT_EQ(traceText(CURLINFO_TEXT, header.data(), header.size()), "");
    EXPECT_EQ(traceText(CURLINFO_SSL_DATA_IN, header.data(), header.size()), "");
}

TEST(DebugTrace, ShowsTheExactHeaderAndNoSecretOfTheAnswer) {
    TempDir dir;
    cloud_emulator::CloudEmulator emulator(corvane_test::bundleAt(dir.file("ca.pem")));
    ASSERT_TRUE(emulator.start());
    CHttpClientMgr* manager = CHttpClientMgr::instance();
    CHttpClient client(true);
    std::string response;
    // The trace goes to stdout, which is captured into a file until finish.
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
    // 47 is the length of the posted body, including its final newline.
    EXPECT_NE(trace.find("[DATA_OUT] 47 bytes\n"), std::string::npos) << trace;
    // The DATA_IN sizes together must equal the response length, so every received byte went
    // through the trace as a size only.
    size_t bytesIn = 0;
    const std::regex dataIn(R"(\[DATA_IN\] (\d+) bytes\n)");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), dataIn);
         it != std::sregex_iterator(); ++it) {
        bytesIn += std::stoul((*it)[1].str());
    }
    EXPECT_EQ(bytesIn, response.size()) << trace;
    EXPECT_EQ(trace.find("accessKey"), std::string::npos);
    for (const std::string& secret : secrets) {
        // Each secret is at least 16 characters long, so it cannot turn up in the trace by chance.
        ASSERT_GE(secret.size(), 16u);
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    }

    CHttpClient* created = manager->createClient();
    // destroyClient sets the caller's pointer to null, and a second call with null does nothing.
    manager->destroyClient(created);
    EXPECT_EQ(created, nullptr);
    manager->destroyClient(created);  // null stays null
    CHttpClientMgr::release();
    CHttpClientMgr::release();  // none left: nothing happens
}

// Through the exported functions of the statically linked client: the handle failure gives 2
// with no line of the transport's own, the unreadable status 540 with its line.
TEST(TransportFaults, NoHandleGives2AndAnUnreadableStatusGives540) {
    TempDir dir;
    cloud_emulator::CloudEmulator emulator(corvane_test::bundleAt(dir.file("ca.pem")));
    ASSERT_TRUE(emulator.start());
    // The machine id and the configuration are written once; every case uses them through its own
    // init and release.
    writeFile(dir.file("machine-id"), "fedcba9876543210fedcba9876543210\n");
    writeFile(dir.file("corvane.json"),
              "{\"accessKey\":\"k\",\"caBundle\":\"" +
                  corvane_test::jsonEscaped(dir.file("ca.pem")) + "\",\"machineIdFile\":\"" +
                  corvane_test::jsonEscaped(dir.file("machine-id")) + "\"}");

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
        ASSERT_EQ(corvane_init(dir.path().c_str()), 0);
        ASSERT_TRUE(corvane_test::pipelineStarted(dir.file("Corvane.log")));
        // The negative length acts as a marker: a failed send must leave the record untouched.
        StCalibData record{};
        record.respDataLength = -7;
        *c.fault = true;
        const int result =
            corvane_Send_Calibration_Data(emulator.calibrationUrl().c_str(), &record, 0);
        *c.fault = false;
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(record.respDataLength, -7);
        // When no handle can be created, the emulator sees no request; when the status cannot be
        // read, the request has already been sent.
        EXPECT_EQ(emulator.requests().size(), c.requests);
        EXPECT_EQ(corvane_test::logMessages(
                      corvane_test::withoutPipeline(readFile(dir.file("Corvane.log")))),
                  c.lines);
        corvane_release();
    }
}

}  // namespace
}  // namespace corvane
