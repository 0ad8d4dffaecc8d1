// The storage credentials message (kind kGetOssInfoMsg): asks the cloud service for temporary
// object-storage credentials and the place to store one image pack. The credentials live only in
// the result record, in memory, for one upload; they are never logged or stored.
#pragma once

#include <string>

#include "httpMsg/BaseHttpMsg.h"

namespace corvane {

// Filled by the upload worker, which keeps it alive until the message is released.
struct StOssInfoRequest {
    std::string url;
    std::string hwFingerprint;  // the device identifier
    std::string accessKey;
    std::string sn;  // the device serial number
};

struct StOssServer : StCmnServerResult {
    std::string AccessKeyId;
    std::string AccessKeySecret;
    std::string SecurityToken;
    std::string bucket;
    std::string endpoint;
    std::string filePath;  // object-name prefix
};

class CGetOssInfoMsg : public HttpMsgWith<StOssInfoRequest, StOssServer> {
  public:
    explicit CGetOssInfoMsg(StOssInfoRequest* request) : HttpMsgWith(request) {}
    ~CGetOssInfoMsg() override = default;
    // {"accessKey","hwFingerprint","sn"} through the common writer; always 0.
    int buildRequest() override;
    // 0 for a success answer (its "result" members read, missing ones empty); 599 for an empty
    // body; 538 for a body that is not a JSON envelope, or a success answer whose "result" is not
    // an object or holds a member that is not a text; for a refusal the value of its code, 599
    // when that is no non-zero number (so no pass goes on without credentials).
    int ProcessMsg() override;

  protected:
    int readSuccess(const Json::Value& root) override;
};

}  // namespace corvane
