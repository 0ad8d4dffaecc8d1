// The frame of every cloud request: build a JSON body, post it, read the common envelope.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <memory>
#include <string>

#include "cloudClient/httpClient.h"

namespace corvane {

// The number by which createHttpMsg creates a message.
enum MessageKind : int {
    kGetOssInfoMsg = 1,   // storage credentials
    kSendImgInfoMsg = 2,  // eye-image record
    kClibCommMsg = 3,     // calibration exchange
};

// The common response envelope; every result record begins with it.
struct StCmnServerResult {
    bool success = false;
    std::string code;
    std::string message;
    virtual ~StCmnServerResult() = default;
};

// A message's own log lines while its answer is read. Each is written from the message's own unit,
// so the log names that unit as the lines' source.
struct AnswerLog {
    void (*entry)();
    void (*empty)();                                        // no body
    void (*formatError)();                                  // not a JSON envelope
    void (*parsed)();                                       // the envelope was read; may be null
    void (*refused)(const char* code, const char* reason);  // "success" false; texts made safe
    void (*exit)(int result);
};

class BaseHttpMsg {
  public:
    virtual ~BaseHttpMsg() = default;
    // The result record ProcessMsg made, or null; owned by the message.
    virtual StCmnServerResult* getResult() const = 0;
    // Serialises the request into m_reqBody; returns a result code.
    virtual int buildRequest() = 0;
    // Reads m_respBody following the envelope contract; returns a result code.
    virtual int ProcessMsg() = 0;

    // build -> send -> process, stopping at the first non-zero result.
    int run();
    // Posts m_reqBody to m_url; on 0 the response is kept in m_respBody.
    int SendMsg();

  protected:
    explicit BaseHttpMsg(std::string url) : m_url(std::move(url)) {}

    // The largest answer body read; a longer one is refused (538) without reading the rest.
    virtual size_t maxAnswerBytes() const { return CHttpClient::kMaxApiAnswerBytes; }

    // The envelope step every ProcessMsg runs. Logs the entry; an empty body gives 599 and one
    // that is not a JSON envelope 538, and no record is kept. Otherwise record, with the envelope
    // read into it, becomes the result record (keepResult); a success answer then gives
    // readSuccess's result and a refusal refusalResult of its code. Logs the exit with the result.
    int processEnvelope(const AnswerLog& log, const std::shared_ptr<StCmnServerResult>& record);
    // Makes record the message's result record.
    virtual void keepResult(const std::shared_ptr<StCmnServerResult>& record) = 0;
    // Reads the message's own part of a success answer into the kept record; 0 unless overridden.
    virtual int readSuccess(const Json::Value& root);
    // The result a refusal gives: failureResultCode of its code unless overridden.
    virtual int refusalResult(const std::string& codeText) const;

    std::string m_url;
    std::string m_reqBody;
    std::string m_respBody;
};

// The one getResult implementation the concrete messages share, with their two members.
template <typename Request, typename Result>
class HttpMsgWith : public BaseHttpMsg {
  public:
    StCmnServerResult* getResult() const override { return m_result.get(); }

  protected:
    explicit HttpMsgWith(Request* request) : BaseHttpMsg(request->url), m_request(request) {}

    // The envelope step with a fresh record of the message's result type.
    int readAnswer(const AnswerLog& log) {
        return processEnvelope(log, std::make_shared<Result>());
    }
    void keepResult(const std::shared_ptr<StCmnServerResult>& record) override {
        m_result = std::static_pointer_cast<Result>(record);
    }

    std::shared_ptr<Result> m_result;  // none until ProcessMsg parsed a response
    Request* m_request;                // borrowed; the creator keeps it alive
};

using HttpMsgHandle = std::shared_ptr<BaseHttpMsg>;

// A message of the given kind reading the kind's request record; empty for an unknown kind.
HttpMsgHandle createHttpMsg(int kind, void* request);
// -1 for an empty handle, else BaseHttpMsg::run.
int runHttpMsg(const HttpMsgHandle& handle);
// The message's result record (read it as the kind's record type), or null.
StCmnServerResult* getHttpMsgResult(const HttpMsgHandle& handle);
// Drops the caller's reference.
void releaseHttpMsg(HttpMsgHandle& handle);

// The common writer: compact, members in ascending byte order, one line feed at the end.
std::string writeRequestBody(const Json::Value& request);

// Outcome of reading a response body against the envelope.
enum class EnvelopeRead {
    kEmpty,      // no body: 599
    kNotJson,    // not JSON, or nested deeper than kMaxAnswerDepth: 538
    kWrongForm,  // JSON, but not an object or an envelope member of the wrong kind: 538
    kRead,       // envelope filled; root holds the parsed object
};
// Answers nest at most this many levels (the envelope is the first); deeper ones are not read.
constexpr unsigned kMaxAnswerDepth = 256;
// Reads body in time linear in its size; comments are allowed.
EnvelopeRead readEnvelope(const std::string& body, Json::Value& root, StCmnServerResult& out);

// The decimal value of a code text: leading blanks, an optional sign, then the leading digits,
// saturated to the int range; 0 when the text does not begin with a number.
int codeTextValue(const std::string& codeText);

// The result of a failure envelope: codeTextValue of its code text. A code that yields no non-zero
// number still reports a failure: 599.
int failureResultCode(const std::string& codeText);

}  // namespace corvane
