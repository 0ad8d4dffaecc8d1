/*
 * Runs one cloud API exchange for a message object and offers a handle-based interface to create,
 * run, query and release such objects. run() chains buildRequest, SendMsg and ProcessMsg, stopping
 * at the first non-zero result. SendMsg borrows a client from the process-wide manager and posts
 * with the client-wide CA bundle, keeping the body only on success. processEnvelope reads the
 * common success/code/message envelope, logs each outcome, and turns a refusal's code text into a
 * non-zero result.
 */
#include "httpMsg/BaseHttpMsg.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/jsonReader.h"
#include "base/resultCodes.h"
#include "cloudClient/httpClient.h"
#include "cloudClient/httpsHandle.h"
#include "httpMsg/ClibCommMsg.h"
#include "httpMsg/GetOssInfoMsg.h"
#include "httpMsg/SendImgInfoMsg.h"
#include "log/LogFile.h"

namespace corvane {

int BaseHttpMsg::run() {
    int result = buildRequest();
    if (result != kOk) {
        return result;
    }
    result = SendMsg();
    if (result != kOk) {
        return result;
    }
    return ProcessMsg();
}

namespace {

// Hands the manager's client back however the request ends; Posts reports failures as codes,
// but running out of memory can still throw past it.
class ClientLease {
  public:
    // The manager must outlive the lease, since the destructor hands the client back through it.
    explicit ClientLease(CHttpClientMgr* manager)
        : manager_(manager), client_(manager->createClient()) {}
    ~ClientLease() { manager_->destroyClient(client_); }
    ClientLease(const ClientLease&) = delete;
    ClientLease& operator=(const ClientLease&) = delete;
    CHttpClient* operator->() const { return client_; }

  private:
    CHttpClientMgr* manager_;
    CHttpClient* client_;
};

}  // namespace

int BaseHttpMsg::SendMsg() {
    // instance() also sets up libcurl's global state on first use.
    ClientLease client(CHttpClientMgr::instance());
    std::string response;
    // The message has no bundle of its own; the client-wide "caBundle" setting applies.
    const std::string caBundle = clientCaBundle();
    // An empty setting passes null, so the platform's trust store applies.
    const int result =
        client->Posts(m_url, m_reqBody, response, caBundle.empty() ? nullptr : caBundle.c_str(),
                      maxAnswerBytes());
    if (result != kOk) {
        LOG_TRACE("inside BaseHttpMsg::SendMsg(), posts fail code %d", result);
    } else {
        // On failure m_respBody keeps its earlier content; a partial answer in response is
        // dropped.
        m_respBody = std::move(response);
    }
    return result;
}

int BaseHttpMsg::processEnvelope(const AnswerLog& log,
                                 const std::shared_ptr<StCmnServerResult>& record) {
    log.entry();
    // Remains kGeneralFailure for an empty body, so an empty answer fails although it is only
    // logged as empty.
    int result = kGeneralFailure;
    Json::Value root;
    switch (readEnvelope(m_respBody, root, *record)) {
        case EnvelopeRead::kEmpty:
            log.empty();
            break;
        case EnvelopeRead::kNotJson:
        case EnvelopeRead::kWrongForm:
            result = kResponseFormatError;
            log.formatError();
            break;
        case EnvelopeRead::kRead:
            // The record is kept whether the server reports success or refusal.
            keepResult(record);
            if (log.parsed != nullptr) {
                log.parsed();
            }
            if (record->success) {
                result = readSuccess(root);
            } else {
                result = refusalResult(record->code);
                log.refused(escapeForLog(record->code).c_str(),
                            escapeForLog(record->message).c_str());
            }
            break;
    }
    log.exit(result);
    return result;
}

int BaseHttpMsg::readSuccess(const Json::Value& /*root*/) {
    return kOk;
}

int BaseHttpMsg::refusalResult(const std::string& codeText) const {
    return failureResultCode(codeText);
}

// Null for a null request or an unknown kind; request is cast to the type that kind selects
// without any check.
HttpMsgHandle createHttpMsg(int kind, void* request) {
    if (request == nullptr) {
        return nullptr;
    }
    switch (kind) {
        case kGetOssInfoMsg:
            return std::make_shared<CGetOssInfoMsg>(static_cast<StOssInfoRequest*>(request));
        case kSendImgInfoMsg:
            return std::make_shared<CSendImgInfoMsg>(static_cast<StImgInfoRequest*>(request));
        case kClibCommMsg:
            return std::make_shared<CClibCommMsg>(static_cast<StCalibCommRequest*>(request));
        default:
            return nullptr;
    }
}

// A null handle, as createHttpMsg gives for an unknown kind, reads as an unknown message kind.
int runHttpMsg(const HttpMsgHandle& handle) {
    if (!handle) {
        return kUnknownMessageKind;
    }
    return handle->run();
}

StCmnServerResult* getHttpMsgResult(const HttpMsgHandle& handle) {
    return handle ? handle->getResult() : nullptr;
}

void releaseHttpMsg(HttpMsgHandle& handle) {
    handle.reset();
}

std::string writeRequestBody(const Json::Value& request) {
    Json::FastWriter writer;
    return writer.write(request);
}

// Missing members are allowed and read as false or empty, but a member of the wrong type refuses
// the whole answer: {"success":"true"} gives kWrongForm, since a string is not a bool.
EnvelopeRead readEnvelope(const std::string& body, Json::Value& root, StCmnServerResult& out) {
    if (body.empty()) {
        return EnvelopeRead::kEmpty;
    }
    // Comments allowed (not kept: nothing reads them), any value as the root.
    if (!parseJson(body, kMaxAnswerDepth, root)) {
        return EnvelopeRead::kNotJson;
    }
    if (!root.isObject()) {
        return EnvelopeRead::kWrongForm;
    }
    const Json::Value& success = root["success"];
    const Json::Value& code = root["code"];
    const Json::Value& message = root["message"];
    // A "code" given as a JSON number, whole or not, reads as its decimal text.
    if (!(success.isNull() || success.isBool()) ||
        !(code.isNull() || code.isString() || code.isNumeric()) ||
        !(message.isNull() || message.isString())) {
        return EnvelopeRead::kWrongForm;
    }
    // Only a JSON true is success; a missing "success" reads as false.
    out.success = success.isBool() && success.asBool();
    out.code = code.isNull() ? std::string() : code.asString();
    out.message = message.isNull() ? std::string() : message.asString();
    return EnvelopeRead::kRead;
}

// Skips leading blanks, takes one optional sign, then digits up to the first non-digit; with no
// digits the result is 0. For example " -12abc" gives -12, and "99999999999" saturates at INT_MAX.
int codeTextValue(const std::string& codeText) {
    size_t i = 0;
    while (i < codeText.size() && std::isspace(static_cast<unsigned char>(codeText[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < codeText.size() && (codeText[i] == '+' || codeText[i] == '-')) {
        negative = codeText[i] == '-';
        ++i;
    }
    // Saturates rather than overflows: one past INT_MAX is enough to clamp either sign.
    constexpr long long kPastMax = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; i < codeText.size() && std::isdigit(static_cast<unsigned char>(codeText[i])); ++i) {
        // Capping at INT_MAX+1 each step keeps value*10 far inside long long.
        value = std::min(value * 10 + (codeText[i] - '0'), kPastMax);
    }
    // The negative side reaches INT_MIN exactly: "-2147483648" caps at kPastMax, negates to
    // INT_MIN and passes the clamp.
    value = std::clamp(negative ? -value : value, static_cast<long long>(INT_MIN),
                       static_cast<long long>(INT_MAX));
    return static_cast<int>(value);
}

// Code "0", "abc" or an empty code all become kGeneralFailure; any other number is returned as is.
int failureResultCode(const std::string& codeText) {
    const int value = codeTextValue(codeText);
    // A refusal must never read as success to the caller.
    return value == 0 ? kGeneralFailure : value;
}

}  // namespace corvane
