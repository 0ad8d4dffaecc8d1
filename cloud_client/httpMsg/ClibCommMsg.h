// The calibration exchange message (kind kClibCommMsg): sends calibration bytes, receives bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "httpMsg/BaseHttpMsg.h"

namespace corvane {

// Filled by the manager, read by the message; the manager keeps it alive until the message is
// released.
struct StCalibCommRequest {
    std::string url;
    std::string accessKey;
    std::string hwFingerprint;
    std::string sn;
    std::string prodCode;
    std::shared_ptr<unsigned char> data;  // shares the caller's bytes
    int32_t dataLength = 0;
    int32_t compress = 0;  // 1 compresses with zlib; any other value sends the bytes as they are
};

struct StCalibCommResult : StCmnServerResult {
    std::string result;                          // the Base64 answer as received
    std::shared_ptr<unsigned char> decodedData;  // exactly decodedLength bytes, delete[]
    int32_t decodedLength = 0;
};

class CClibCommMsg : public HttpMsgWith<StCalibCommRequest, StCalibCommResult> {
  public:
    explicit CClibCommMsg(StCalibCommRequest* request) : HttpMsgWith(request) {}
    ~CClibCommMsg() override = default;
    int buildRequest() override;
    int ProcessMsg() override;

  protected:
    // The answer carries the caller's calibration data, not an API record: a larger bound.
    size_t maxAnswerBytes() const override { return kMaxCalibrationAnswerBytes; }
    // Decodes the Base64 "result" into the record; 538 when it is not a text.
    int readSuccess(const Json::Value& root) override;

  public:
    static constexpr size_t kMaxCalibrationAnswerBytes = 64 * 1024 * 1024;
};

// Standard Base64 with "=" padding on one line, and its decoder, which skips every character
// outside the alphabet (line breaks included).
std::string encodeBase64OneLine(const unsigned char* bytes, size_t length);
std::string decodeBase64(const std::string& text);

}  // namespace corvane
