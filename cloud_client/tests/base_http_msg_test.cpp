// What every message shares: reading the answer's envelope and its failure code, the factory of
// messages by kind, and the common writer of request bodies.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

#include "httpMsg/BaseHttpMsg.h"
#include "httpMsg/ClibCommMsg.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::nestedArrays;

// failureResultCode takes an optional sign and leading digits after blanks and stops at the first
// other character, so "  +12x" gives 12 and " 7 8" gives 7. Values past int are clamped to INT_MAX
// or INT_MIN. Text with no number, and "0", both give 599, so a failure never reads as code zero.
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

// readEnvelope returns kEmpty for an empty body and kNotJson for text that does not parse or nests
// too deeply. It returns kWrongForm when the root is no object or a common member has the wrong
// type. A missing member leaves success false and code or message empty, and code keeps its text
// as sent, so 4012.5 stays "4012.5".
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
        {"{\"success\":true,\"deep\":" + nestedArrays(254) + "}", EnvelopeRead::kRead, true, "",
         ""},
        {"{\"success\":true,\"deep\":" + nestedArrays(255) + "}", EnvelopeRead::kNotJson, false, "",
         ""},
        {"{\"deep\":" + nestedArrays(1000) + "}", EnvelopeRead::kNotJson, false, "", ""},
        {std::string(100000, '[') + std::string(100000, ']'), EnvelopeRead::kNotJson, false, "",
         ""},
        {std::string(100000, '['), EnvelopeRead::kNotJson, false, "", ""},
    };
    for (const Case& c : cases) {
        Json::Value root;
        StCmnServerResult result;
        EXPECT_EQ(readEnvelope(c.body, root, result), c.expected) << c.body;
        // The parsed fields are checked only after kRead; the other outcomes make no promise about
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
    // Each block is 250000 × 4 = 1,000,000 bytes of empty comments, and the body places one block
    // before "code" and one after it.
    std::string comments;
    for (int i = 0; i < 250000; ++i) {
        comments += "/**/";
    }
    const std::string body = "{\"success\":false," + comments + "\"code\":\"7\"" + comments + "}";
    Json::Value root;
    StCmnServerResult result;
    // The steady clock is used so that a change to the wall clock during the read cannot shorten
    // or stretch the measured time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readEnvelope(body, root, result), EnvelopeRead::kRead);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The code must still be found between the two comment blocks, which shows the comments were
    // skipped rather than cutting the read short.
    EXPECT_EQ(result.code, "7");
}

// For an unknown kind, the handle is empty, runHttpMsg returns -1 and getHttpMsgResult returns
// null. A caller can therefore pass a failed creation straight on without checking it.
TEST(MessageFactory, UnknownKindsGiveNoMessageAndMinusOne) {
    StCalibCommRequest request;
    request.url = "https://127.0.0.1:9/never";
    for (int kind : {4, 0, -7}) {
        HttpMsgHandle handle = createHttpMsg(kind, &request);
        EXPECT_FALSE(handle) << kind;
        EXPECT_EQ(runHttpMsg(handle), -1) << kind;
        EXPECT_EQ(getHttpMsgResult(handle), nullptr) << kind;
    }
    // The same request under a known kind does give a handle, so the refusals above come from the
    // kind alone. The address is never contacted, since no created message is run.
    EXPECT_TRUE(createHttpMsg(kClibCommMsg, &request));
}

// Members are ordered by raw bytes, so "Zeta" (capital Z, 0x5A) comes before "accessKey". The body
// has no spaces, escapes the newline and quote, and ends in one newline.
TEST(CommonWriter, SortsMembersByByteOrderOnOneLine) {
    Json::Value request(Json::objectValue);
    request["sn"] = "s";
    request["accessKey"] = "a";
    request["hwFingerprint"] = "h";
    request["Zeta"] = "z\n\"";
    EXPECT_EQ(writeRequestBody(request),
              "{\"Zeta\":\"z\\n\\\"\",\"accessKey\":\"a\",\"hwFingerprint\":\"h\",\"sn\":\"s\"}\n");
}

}  // namespace
}  // namespace corvane
