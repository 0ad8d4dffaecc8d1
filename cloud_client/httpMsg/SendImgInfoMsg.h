// The eye-image record message (kind kSendImgInfoMsg): registers one stored image pack with the
// cloud service. Of the answer only the envelope is read.
#pragma once

#include <cstdint>
#include <string>

#include "base/calibFacts.h"
#include "httpMsg/BaseHttpMsg.h"

namespace corvane {

// Filled by the upload worker from the pack's queue row (its calibration facts as they are); kept
// alive until the message is released.
struct StImgInfoRequest : StCalibFacts {
    std::string url;
    std::string hwFingerprint;  // the device identifier
    std::string accessKey;
    std::string sn;         // the device serial number
    std::string fileName;   // the object key under which the pack was stored
    int64_t timestamp = 0;  // when the pack was made, seconds since 1970-01-01 UTC
};

class CSendImgInfoMsg : public HttpMsgWith<StImgInfoRequest, StCmnServerResult> {
  public:
    explicit CSendImgInfoMsg(StImgInfoRequest* request) : HttpMsgWith(request) {}
    ~CSendImgInfoMsg() override = default;
    // The thirteen members through the common writer; always 0.
    int buildRequest() override;
    // 0 for a success answer; 599 for an empty body; 538 for one that is not a JSON envelope; for
    // a refusal the plain value of its code, which may be 0: the caller then sees the refusal
    // through the record's success flag.
    int ProcessMsg() override;

  protected:
    // The plain value of the code: the upload worker looks at the success flag itself.
    int refusalResult(const std::string& codeText) const override;
};

}  // namespace corvane
