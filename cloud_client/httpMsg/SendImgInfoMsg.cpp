#include "httpMsg/SendImgInfoMsg.h"

#include <memory>

#include "log/LogFile.h"
#include "resultCodes.h"

namespace corvane {

int CSendImgInfoMsg::buildRequest() {
    Json::Value request(Json::objectValue);
    request["hwFingerprint"] = m_request->hwFingerprint;
    request["accessKey"] = m_request->accessKey;
    request["sn"] = m_request->sn;
    request["fileName"] = m_request->fileName;
    request["timestamp"] = Json::Value(static_cast<Json::Int64>(m_request->timestamp));
    request["sdkVersion"] = m_request->sdkVersion;
    request["deviceId_A"] = m_request->deviceId_A;
    request["deviceId_B"] = m_request->deviceId_B;
    request["firmwareVersion_A"] = m_request->firmwareVersion_A;
    request["firmwareVersion_B"] = m_request->firmwareVersion_B;
    request["calibrationPoints"] =
        Json::Value(static_cast<Json::Int>(m_request->calibrationPoints));
    // Widened to double: the writer's 17 significant digits show the float exactly
    // (0.85f is 0.85000002384185791) and give a whole value its ".0".
    request["leftScore"] = Json::Value(static_cast<double>(m_request->leftScore));
    request["rightScore"] = Json::Value(static_cast<double>(m_request->rightScore));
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
