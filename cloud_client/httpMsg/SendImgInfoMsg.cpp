#include "httpMsg/SendImgInfoMsg.h"

#include <cstdint>
#include <memory>
#include <string>

#include "log/LogFile.h"
#include "resultCodes.h"

namespace corvane {

namespace {

// A calibration fact as its JSON member.
Json::Value factValue(const std::string& text) {
    return Json::Value(text);
}
Json::Value factValue(int32_t number) {
    return Json::Value(static_cast<Json::Int>(number));
}
// Widened to double: the writer's 17 significant digits show the float exactly
// (0.85f is 0.85000002384185791) and give a whole value its ".0".
Json::Value factValue(float score) {
    return Json::Value(static_cast<double>(score));
}

}  // namespace

int CSendImgInfoMsg::buildRequest() {
    Json::Value request(Json::objectValue);
    request["hwFingerprint"] = m_request->hwFingerprint;
    request["accessKey"] = m_request->accessKey;
    request["sn"] = m_request->sn;
    request["fileName"] = m_request->fileName;
    request["timestamp"] = Json::Value(static_cast<Json::Int64>(m_request->timestamp));
    forEachCalibFact([&](const char* name, const auto& fact) { request[name] = factValue(fact); },
                     *m_request);
    m_reqBody = writeRequestBody(request);
    return kOk;
}

int CSendImgInfoMsg::ProcessMsg() {
    LOG_TRACE("Enter into CSendImgInfoMsg::ProcessMsg()");
    int result = kGeneralFailure;
    Json::Value root;
    auto record = std::make_shared<StCmnServerResult>();
    switch (readEnvelope(m_respBody, root, *record)) {
        case EnvelopeRead::kEmpty:
            LOG_TRACE("inside  CSendImgInfoMsg::ProcessMsg(), server response is null");
            break;
        case EnvelopeRead::kNotJson:
        case EnvelopeRead::kWrongForm:
            result = kResponseFormatError;
            LOG_TRACE("inside CSendImgInfoMsg::ProcessMsg(), server response format error");
            break;
        case EnvelopeRead::kRead:
            m_result = record;
            if (record->success) {
                result = kOk;
            } else {
                LOG_TRACE(
                    "inside  CSendImgInfoMsg::ProcessMsg(), server response failed, code = %s. "
                    "reason = %s",
                    escapeForLog(record->code).c_str(), escapeForLog(record->message).c_str());
                result = codeTextValue(record->code);
            }
            break;
    }
    LOG_TRACE("Exit CSendImgInfoMsg::ProcessMsg() with code =  %d", result);
    return result;
}

}  // namespace corvane
