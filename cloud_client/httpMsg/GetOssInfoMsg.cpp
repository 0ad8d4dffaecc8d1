/*
 * Asks for storage credentials. buildRequest writes the access key, device identifier and serial
 * number. ProcessMsg runs the shared envelope step with this unit's log lines, and that step calls
 * readSuccess on a success answer. readSuccess copies the text members of "result" into the kept
 * StOssServer record through a table of member pointers, or gives 538 when their shape is wrong.
 */
#include "httpMsg/GetOssInfoMsg.h"

#include <memory>

#include "base/resultCodes.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

struct Member {
    const char* name;
    std::string StOssServer::*field;
};
// One table drives both the check and the copy, so a member added here is read under the same
// rules.
const Member kMembers[] = {
    {"AccessKeyId", &StOssServer::AccessKeyId},
    {"AccessKeySecret", &StOssServer::AccessKeySecret},
    {"SecurityToken", &StOssServer::SecurityToken},
    {"bucket", &StOssServer::bucket},
    {"endpoint", &StOssServer::endpoint},
    {"filePath", &StOssServer::filePath},
};

// Copies the six members of a success answer's "result"; false, with none kept, when "result" is
// present but not an object or a member is present but not a text.
bool readCredentials(const Json::Value& root, StOssServer& out) {
    // An answer without "result", or with a null one, still succeeds; every credential then stays
    // empty.
    if (!root.isMember("result") || root["result"].isNull()) {
        return true;
    }
    const Json::Value& result = root["result"];
    if (!result.isObject()) {
        return false;
    }
    // Every member is checked before any is written, so a bad member leaves the record as the
    // envelope filled it. A missing member reads as null and passes.
    for (const Member& member : kMembers) {
        const Json::Value& value = result[member.name];
        if (!value.isNull() && !value.isString()) {
            return false;
        }
    }
    for (const Member& member : kMembers) {
        const Json::Value& value = result[member.name];
        if (value.isString()) {
            out.*member.field = value.asString();
        }
    }
    return true;
}

// The parsed entry is left null, which the header allows for that step.
const AnswerLog kAnswerLog = {
    [] { LOG_TRACE("Enter into CGetOssInfoMsg::ProcessMsg()"); },
    [] { LOG_TRACE("inside  CGetOssInfoMsg::ProcessMsg(), server response is null"); },
    [] { LOG_TRACE("inside CGetOssInfoMsg::ProcessMsg(), server response format error"); },
    nullptr,
    [](const char* code, const char* reason) {
        LOG_TRACE(
            "inside CGetOssInfoMsg::ProcessMsg(), server response fail code =  %s, reason = %s",
            code, reason);
    },
    [](int result) { LOG_TRACE("Exit CGetOssInfoMsg::ProcessMsg() with code =  %d", result); },
};

}  // namespace

int CGetOssInfoMsg::buildRequest() {
    Json::Value request(Json::objectValue);
    request["accessKey"] = m_request->accessKey;
    request["hwFingerprint"] = m_request->hwFingerprint;
    request["sn"] = m_request->sn;
    m_reqBody = writeRequestBody(request);
    return kOk;
}

int CGetOssInfoMsg::ProcessMsg() {
    return readAnswer(kAnswerLog);
}

int CGetOssInfoMsg::readSuccess(const Json::Value& root) {
    if (readCredentials(root, *m_result)) {
        return kOk;
    }
    // This reuses the malformed-envelope line, so both failures read alike in the log.
    kAnswerLog.formatError();
    return kResponseFormatError;
}

}  // namespace corvane
