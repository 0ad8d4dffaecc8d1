// The pipeline's two cloud messages, run against the emulator over TLS: the exact request bodies,
// and what each kind of answer gives as result, record and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertMgr/SystemVariable.h"
#include "cloudClient/httpClient.h"
#include "cloud_emulator/CloudEmulator.h"
#include "httpMsg/BaseHttpMsg.h"
#include "httpMsg/GetOssInfoMsg.h"
#include "httpMsg/SendImgInfoMsg.h"
#include "log/LogFile.h"
#include "testSupport.h"

namespace corvane {
namespace {

using cloud_emulator::Fault;
using corvane_test::readFile;
using corvane_test::TempDir;

// Fixture that runs one message at a time against a TLS emulator and reads back the request body,
// the parsed record and the log. SetUp points the process-wide settings' CA bundle at the file the
// emulator's certificate bundle is written to, so the client trusts it. It also opens the log in
// the temporary folder that logLines reads.
class PipelineMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_emulator.start());
        CorvaneSettings settings;
        settings.caBundle = m_dir.file("ca.pem");
        CSystemVariable::instance()->applySettings(settings);
        ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    }
    // Restores default settings so later tests in the process do not keep this test's CA bundle
    // path. The log is closed first.
    void TearDown() override {
        CLogFile::instance().close();
        CSystemVariable::instance()->applySettings(CorvaneSettings());
        CHttpClientMgr::release();
    }

    std::string url(const char* path) const { return m_emulator.baseUrl() + path; }
    std::vector<std::string> logLines() const {
        return corvane_test::logMessages(readFile(m_dir.file("Corvane.log")));
    }
    // Runs a message of the kind once; the body it sent and the result it returned.
    template <typename Request>
    int run(int kind, Request& request, std::string* body = nullptr,
            HttpMsgHandle* kept = nullptr) {
        // Clearing first makes requests().back() the request this message sent, never one left
        // from an earlier run.
        m_emulator.clearRequests();
        HttpMsgHandle message = createHttpMsg(kind, &request);
        const int result = runHttpMsg(message);
        const auto requests = m_emulator.requests();
        // The body is filled only when asked for and when a request reached the emulator;
        // otherwise *body is left as it was.
        if (body != nullptr && !requests.empty()) {
            *body = requests.back().body;
        }
        // Handing the handle out lets the caller read getHttpMsgResult afterwards; such a caller
        // then calls releaseHttpMsg itself, as the answer tests do.
        if (kept != nullptr) {
            *kept = message;
        }
        return result;
    }

    TempDir m_dir;
    // Declared after m_dir because its initialiser uses m_dir's path, and members are constructed
    // in declaration order.
    cloud_emulator::CloudEmulator m_emulator{corvane_test::bundleAt(m_dir.file("ca.pem"))};
};

// The serial holds a quote so the credentials test can check escaping: SN"1 must go out as "SN\"1"
// in the JSON.
StOssInfoRequest credentialsRequest(const std::string& url) {
    StOssInfoRequest request;
    request.url = url;
    request.sn = "SN\"1";
    request.accessKey = "AK";
    request.hwFingerprint = "fp";
    return request;
}

TEST_F(PipelineMessageTest, CredentialsRequestIsTheThreeSortedMembers) {
    StOssInfoRequest request = credentialsRequest(url(cloud_emulator::kStorageCredentialsPath));
    std::string body;
    EXPECT_EQ(run(kGetOssInfoMsg, request, &body), 0);
    // Only the three members go out, sorted by name, with the quote escaped and a trailing
    // newline; the url is not part of the body.
    EXPECT_EQ(body, "{\"accessKey\":\"AK\",\"hwFingerprint\":\"fp\",\"sn\":\"SN\\\"1\"}\n");
}

// Each case pins the exact wire text of widened floats and 64-bit timestamps. 0.85f widened to
// double prints as 0.85000002384185791, 1.0f as "1.0", and 1e20f as 1.0000000200408773e+20.
// 4102444800 does not fit in 32 bits, and -1 checks a negative value.
TEST_F(PipelineMessageTest, RecordRequestHasThirteenMembersWithWidenedScores) {
    struct Case {
        float left, right;
        int64_t timestamp;
        int32_t points;
        const char* leftText;  // exactly as on the wire
        const char* rightText;
        const char* timestampText;
    } cases[] = {
        {0.85f, 1.0f, 1700000000, 9, "0.85000002384185791", "1.0", "1700000000"},
        {1.0f, 0.85f, 4102444800LL, -3, "1.0", "0.85000002384185791", "4102444800"},
        {0.0f, 85.5f, -1, 0, "0.0", "85.5", "-1"},
        {1e20f, 3.0f, 0, 5, "1.0000000200408773e+20", "3.0", "0"},
    };
    for (const Case& c : cases) {
        StImgInfoRequest request;
        request.url = url(cloud_emulator::kEyeImageRecordPath);
        request.hwFingerprint = "fp";
        request.accessKey = "AK";
        request.fileName = "eyeImage/AK/1.piz";
        request.timestamp = c.timestamp;
        // The single backslash in v\1 must be doubled on the wire.
        request.sdkVersion = "v\\1";
        request.calibrationPoints = c.points;
        request.leftScore = c.left;
        request.rightScore = c.right;
        std::string body;
        ASSERT_EQ(run(kSendImgInfoMsg, request, &body), 0) << c.leftText;
        // Members the request leaves unset (deviceId_A/B, firmwareVersion_A/B, sn) still appear as
        // empty strings, so the body always has thirteen members in sorted order.
        const std::string expected =
            std::string("{\"accessKey\":\"AK\",\"calibrationPoints\":") + std::to_string(c.points) +
            ",\"deviceId_A\":\"\",\"deviceId_B\":\"\",\"fileName\":\"eyeImage/AK/1.piz\","
            "\"firmwareVersion_A\":\"\",\"firmwareVersion_B\":\"\",\"hwFingerprint\":\"fp\","
            "\"leftScore\":" +
            c.leftText + ",\"rightScore\":" + c.rightText +
            ",\"sdkVersion\":\"v\\\\1\",\"sn\":\"\",\"timestamp\":" + c.timestampText + "}\n";
        EXPECT_EQ(body, expected);
    }
}

// A record exists whenever the answer is a JSON object, even when the result code is not 0. On any
// nonzero code every credential member is empty. In "member an object", bucket "b" is valid, yet
// the expected bucket is "" because one bad member clears the whole record.
TEST_F(PipelineMessageTest, CredentialsAnswersGiveTheirResultsAndNeverHalfCredentials) {
    const std::string success =
        "{\"success\":true,\"code\":\"0\",\"message\":\"ok\",\"result\":{\"AccessKeyId\":\"id\","
        "\"AccessKeySecret\":\"secret\",\"SecurityToken\":\"token\",\"bucket\":\"b\","
        "\"endpoint\":\"e\",\"filePath\":\"p/\",\"extra\":[1]}}";
    struct Case {
        const char* name;
        Fault fault;
        int expected;
        bool record;
        const char* bucket;  // of the record, when there is one
    } cases[] = {
        {"success", Fault::rawBody(success), 0, true, "b"},
        {"no result", Fault::rawBody("{\"success\":true}"), 0, true, ""},
        {"result null", Fault::rawBody("{\"success\":true,\"result\":null}"), 0, true, ""},
        {"some members", Fault::rawBody("{\"success\":true,\"result\":{\"bucket\":\"b2\"}}"), 0,
         true, "b2"},
        {"result a text", Fault::rawBody("{\"success\":true,\"result\":\"x\"}"), 538, true, ""},
        {"result an array", Fault::rawBody("{\"success\":true,\"result\":[]}"), 538, true, ""},
        {"member an object",
         Fault::rawBody("{\"success\":true,\"result\":{\"bucket\":\"b\",\"endpoint\":{}}}"), 538,
         true, ""},
        {"member a number", Fault::rawBody("{\"success\":true,\"result\":{\"filePath\":7}}"), 538,
         true, ""},
        {"refusal", Fault::failureEnvelope("4012", "no"), 4012, true, ""},
        {"refusal with code 0", Fault::failureEnvelope("0", "no"), 599, true, ""},
        {"refusal with empty code", Fault::failureEnvelope("", "no"), 599, true, ""},
        {"refusal with negative code", Fault::failureEnvelope("-5", "no"), -5, true, ""},
        {"empty", Fault::emptyBody(), 599, false, ""},
        {"not JSON", Fault::nonJson(), 538, false, ""},
        {"array", Fault::rawBody("[]"), 538, false, ""},
        {"status 500", Fault::httpStatus(500), 504, false, ""},
    };
    for (const Case& c : cases) {
        // Each case installs its own fault on the credentials path before the request is sent.
        m_emulator.setFault(cloud_emulator::kStorageCredentialsPath, c.fault);
        StOssInfoRequest request = credentialsRequest(url(cloud_emulator::kStorageCredentialsPath));
        HttpMsgHandle message;
        EXPECT_EQ(run(kGetOssInfoMsg, request, nullptr, &message), c.expected) << c.name;
        // For this message kind the result is read as an StOssServer; it is null exactly where
        // c.record is false.
        const auto* record = static_cast<const StOssServer*>(getHttpMsgResult(message));
        ASSERT_EQ(record != nullptr, c.record) << c.name;
        if (record != nullptr) {
            EXPECT_EQ(record->bucket, c.bucket) << c.name;
            if (c.expected != 0) {
                EXPECT_EQ(record->AccessKeySecret, "") << c.name;
            }
        }
        // Each handle is released before the next case creates its own.
        releaseHttpMsg(message);
    }
    // The loop only checked bucket and the empty secret. This last run checks every credential
    // member and that none of the secret, the token or the quoted id reached the log. The quotes
    // keep "id" from matching ordinary log text.
    m_emulator.setFault(cloud_emulator::kStorageCredentialsPath, Fault::rawBody(success));
    StOssInfoRequest request = credentialsRequest(url(cloud_emulator::kStorageCredentialsPath));
    HttpMsgHandle message;
    ASSERT_EQ(run(kGetOssInfoMsg, request, nullptr, &message), 0);
    const auto* record = static_cast<const StOssServer*>(getHttpMsgResult(message));
    EXPECT_EQ(record->AccessKeyId, "id");
    EXPECT_EQ(record->AccessKeySecret, "secret");
    EXPECT_EQ(record->SecurityToken, "token");
    EXPECT_EQ(record->endpoint, "e");
    EXPECT_EQ(record->filePath, "p/");
    const std::string log = readFile(m_dir.file("Corvane.log"));
    for (const char* secret : {"secret", "token", "\"id\""}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// A refusal with an empty or non-numeric code returns 0 but gives a record whose success flag is
// false. Callers must therefore read the flag, not only the return value. A success member that is
// text is treated as a format error (538) with no record.
TEST_F(PipelineMessageTest, RecordAnswersGiveTheirResultsAndAZeroCodeRefusalShowsInTheFlag) {
    struct Case {
        const char* name;
        Fault fault;
        int expected;
        bool record;
        bool success;
    } cases[] = {
        {"success", Fault(), 0, true, true},
        {"success with any result", Fault::rawBody("{\"success\":true,\"result\":[1,{}]}"), 0, true,
         true},
        {"refusal", Fault::failureEnvelope("4012", "no"), 4012, true, false},
        {"refusal with empty code", Fault::failureEnvelope("", "no"), 0, true, false},
        {"refusal with code abc", Fault::failureEnvelope("abc", "no"), 0, true, false},
        {"empty", Fault::emptyBody(), 599, false, false},
        {"not JSON", Fault::nonJson(), 538, false, false},
        {"success a text", Fault::rawBody("{\"success\":\"yes\"}"), 538, false, false},
    };
    for (const Case& c : cases) {
        m_emulator.setFault(cloud_emulator::kEyeImageRecordPath, c.fault);
        StImgInfoRequest request;
        request.url = url(cloud_emulator::kEyeImageRecordPath);
        request.accessKey = "AK";
        request.hwFingerprint = "fp";
        request.fileName = "f";
        HttpMsgHandle message;
        EXPECT_EQ(run(kSendImgInfoMsg, request, nullptr, &message), c.expected) << c.name;
        // This kind's result is used directly as an StCmnServerResult.
        const StCmnServerResult* record = getHttpMsgResult(message);
        ASSERT_EQ(record != nullptr, c.record) << c.name;
        if (record != nullptr) {
            EXPECT_EQ(record->success, c.success) << c.name;
        }
    }
}

// Each case fixes the whole log of one message run: the successful post line, the ProcessMsg
// entry, any failure line and the exit code. Spacing must match exactly, double spaces included. A
// newline in the refusal reason is logged as \x0A.
TEST_F(PipelineMessageTest, EachAnswerLogsExactlyItsLines) {
    const std::string ossIn = "Enter into CGetOssInfoMsg::ProcessMsg()";
    const std::string imgIn = "Enter into CSendImgInfoMsg::ProcessMsg()";
    const std::string posted = "Exit function CHttpClient::Posts() with code = 0!";
    struct Case {
        int kind;
        Fault fault;
        std::vector<std::string> lines;
    } cases[] = {
        {kGetOssInfoMsg,
         Fault::emptyBody(),
         {posted, ossIn, "inside  CGetOssInfoMsg::ProcessMsg(), server response is null",
          "Exit CGetOssInfoMsg::ProcessMsg() with code =  599"}},
        {kGetOssInfoMsg,
         Fault::nonJson(),
         {posted, ossIn, "inside CGetOssInfoMsg::ProcessMsg(), server response format error",
          "Exit CGetOssInfoMsg::ProcessMsg() with code =  538"}},
        {kGetOssInfoMsg,
         Fault::failureEnvelope("4012", "bad\nkey"),
         {posted, ossIn,
          "inside CGetOssInfoMsg::ProcessMsg(), server response fail code =  4012, reason = "
          "bad\\x0Akey",
          "Exit CGetOssInfoMsg::ProcessMsg() with code =  4012"}},
        {kGetOssInfoMsg,
         Fault(),
         {posted, ossIn, "Exit CGetOssInfoMsg::ProcessMsg() with code =  0"}},
        {kSendImgInfoMsg,
         Fault::emptyBody(),
         {posted, imgIn, "inside  CSendImgInfoMsg::ProcessMsg(), server response is null",
          "Exit CSendImgInfoMsg::ProcessMsg() with code =  599"}},
        {kSendImgInfoMsg,
         Fault::nonJson(),
         {posted, imgIn, "inside CSendImgInfoMsg::ProcessMsg(), server response format error",
          "Exit CSendImgInfoMsg::ProcessMsg() with code =  538"}},
        {kSendImgInfoMsg,
         Fault::failureEnvelope("4013", "x"),
         {posted, imgIn,
          "inside  CSendImgInfoMsg::ProcessMsg(), server response failed, code = 4013. reason = x",
          "Exit CSendImgInfoMsg::ProcessMsg() with code =  4013"}},
        {kSendImgInfoMsg,
         Fault(),
         {posted, imgIn, "Exit CSendImgInfoMsg::ProcessMsg() with code =  0"}},
    };
    for (const Case& c : cases) {
        // Each case compares the complete line list, so the test relies on open starting the log
        // afresh for every case.
        ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
        m_emulator.clearFaults();
        // Faults are cleared, then one fault is set on "*" so it covers both paths. Only the
        // message of c.kind is actually run.
        m_emulator.setFault("*", c.fault);
        StOssInfoRequest credentials =
            credentialsRequest(url(cloud_emulator::kStorageCredentialsPath));
        StImgInfoRequest record;
        record.url = url(cloud_emulator::kEyeImageRecordPath);
        record.accessKey = "AK";
        record.hwFingerprint = "fp";
        record.fileName = "f";
        if (c.kind == kGetOssInfoMsg) {
            run(kGetOssInfoMsg, credentials);
        } else {
            run(kSendImgInfoMsg, record);
        }
        // Every case lists at least three lines, so lines[2] is always present to label a failure.
        EXPECT_EQ(logLines(), c.lines) << c.lines[2];
    }
}

}  // namespace
}  // namespace corvane
