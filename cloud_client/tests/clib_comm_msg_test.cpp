// The calibration message: its Base64 forms, and a run against the emulator over TLS with the
// result record it leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CertMgr/SystemVariable.h"
#include "cloudClient/httpClient.h"
#include "cloud_emulator/CloudEmulator.h"
#include "httpMsg/BaseHttpMsg.h"
#include "httpMsg/ClibCommMsg.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::TempDir;

TEST(Base64, EncodesOnOneLineAndDecodingSkipsForeignCharacters) {
    // The values follow i * 7 mod 256, and 200 bytes make 66 full groups of three plus one group
    // of two, so the text is 67 groups of four characters, 268 in all, ending in a single '='.
    std::vector<unsigned char> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    const std::string text = encodeBase64OneLine(bytes.data(), bytes.size());
    EXPECT_EQ(text.size(), 268u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Zero bytes encode to an empty text; one byte, which is 0 because 0 * 7 is 0, encodes to
    // "AA==", two characters and two pads.
    EXPECT_EQ(encodeBase64OneLine(bytes.data(), 0), "");
    EXPECT_EQ(encodeBase64OneLine(bytes.data(), 1), "AA==");
    // A CR LF pair and a space with a line feed go into the encoded text; decodeBase64 has to skip
    // them and give back the same 200 bytes.
    std::string broken = text;
    broken.insert(10, "\r\n");
    broken.insert(50, " \n");
    const std::string decoded = decodeBase64(broken);
    EXPECT_EQ(std::vector<unsigned char>(decoded.begin(), decoded.end()), bytes);
}

// A message run against the emulator over TLS: what the run returns and the result record it
// leaves behind.
TEST(MessageRun, LeavesARecordOnlyWhenTheAnswerWasReadAsAnEnvelope) {
    TempDir dir;
    cloud_emulator::CloudEmulator emulator(corvane_test::bundleAt(dir.file("ca.pem")));
    ASSERT_TRUE(emulator.start());
    // Points the client's TLS verification at the bundle the emulator options name, so the
    // exchanges below trust the emulator's certificate.
    CorvaneSettings settings;
    settings.caBundle = dir.file("ca.pem");
    CSystemVariable::instance()->applySettings(settings);

    using cloud_emulator::Fault;
    // Each case pairs an emulator Fault with the code runHttpMsg returns and the result record it
    // leaves. A record exists only when the body was read as a JSON envelope: status 500, an empty
    // 200 and a non-JSON body leave none. A refusal code with no number, "abc", is kept as text in
    // the record while the run returns 599.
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
        // The array deleter matches new[]; the request shares ownership of the three bytes through
        // this pointer.
        request.data = std::shared_ptr<unsigned char>(new unsigned char[3],
                                                      std::default_delete<unsigned char[]>());
        std::memcpy(request.data.get(), bytes, sizeof bytes);
        request.dataLength = 3;
        HttpMsgHandle message = createHttpMsg(kClibCommMsg, &request);
        // runHttpMsg sends the request and reads the answer; getHttpMsgResult then hands back the
        // record that run left, or null.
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
            // After releaseHttpMsg the handle tests false, yet kept still points at the decoded
            // bytes.
            EXPECT_FALSE(message);
            // calibrationAnswer gives the bytes the emulator answers for the payload {1, 2, 3},
            // which the decoded data has to equal byte for byte.
            const auto expected = cloud_emulator::CloudEmulator::calibrationAnswer({1, 2, 3});
            ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
            EXPECT_EQ(std::vector<unsigned char>(kept.get(), kept.get() + length), expected);
        }
    }
    // Puts the default settings back and releases the shared HTTP client manager, so later tests
    // in the program do not run with the emulator's bundle.
    CSystemVariable::instance()->applySettings(CorvaneSettings());
    CHttpClientMgr::release();
}

}  // namespace
}  // namespace corvane
