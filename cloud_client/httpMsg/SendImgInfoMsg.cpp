/*
 * Builds the image-record request from the identity texts, the file name, the 64-bit timestamp and
 * every calibration fact of the request. Each fact becomes a JSON value through the factValue
 * overload for its type. ProcessMsg runs only the shared envelope step. refusalResult returns the
 * code's plain value instead of the base's 599 fallback.
 */
#include "httpMsg/SendImgInfoMsg.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/resultCodes.h"
#include "log/LogFile.h"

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

const AnswerLog kAnswerLog = {
    [] { LOG_TRACE("Enter into CSendImgInfoMsg::ProcessMsg()"); },
    [] { LOG_TRACE("inside  CSendImgInfoMsg::ProcessMsg(), server response is null"); },
    [] { LOG_TRACE("inside CSendImgInfoMsg::ProcessMsg(), server response format error"); },
    nullptr,
    [](const char* code, const char* reason) {
        LOG_TRACE(
            "inside  CSendImgInfoMsg::ProcessMsg(), server response failed, code = %s. reason = %s",
            code, reason);
    },
    [](int result) { LOG_TRACE("Exit CSendImgInfoMsg::ProcessMsg() with code =  %d", result); },
};

}  // namespace

int CSendImgInfoMsg::buildRequest() {
    Json::Value request(Json::objectValue);
    request["hwFingerprint"] = m_request->hwFingerprint;
    request["accessKey"] = m_request->accessKey;
    request["sn"] = m_request->sn;
    request["fileName"] = m_request->fileName;
    // The explicit Int64 value keeps the full 64-bit timestamp.
    request["timestamp"] = Json::Value(static_cast<Json::Int64>(m_request->timestamp));
    // The generic lambda is instantiated for each fact's type, so overload resolution picks the
    // matching factValue above.
    forEachCalibFact([&](const char* name, const auto& fact) { request[name] = factValue(fact); },
                     *m_request);
    m_reqBody = writeRequestBody(request);
    return kOk;
}

int CSendImgInfoMsg::ProcessMsg() {
    return readAnswer(kAnswerLog);
}

// A refusal coded "E7" gives 0 here, where failureResultCode would give 599; a code of "-3" gives
// -3.
int CSendImgInfoMsg::refusalResult(const std::string& codeText) const {
    return codeTextValue(codeText);
}

}  // namespace corvane
