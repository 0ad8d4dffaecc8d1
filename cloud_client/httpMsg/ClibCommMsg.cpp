/*
 * Builds and reads the calibration exchange. buildRequest puts the request's identity texts and
 * its bytes, zlib-compressed when compress is 1, as one-line Base64 in "param", and writes the
 * body with the common writer. ProcessMsg hands the answer to the shared envelope step along with
 * this unit's log lines. On a success answer, readSuccess keeps the Base64 text of "result" and
 * decodes it into a byte block on the kept record.
 */
#include "httpMsg/ClibCommMsg.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/resultCodes.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

// Unlike the other messages, this message logs the parsed step and leaves the result out of its
// exit line.
const AnswerLog kAnswerLog = {
    [] { LOG_TRACE("Enter into CClibCommMsg::ProcessMsg()"); },
    [] { LOG_TRACE("inside CClibCommMsg::ProcessMsg(), server response is null"); },
    [] { LOG_TRACE("inside CClibCommMsg::ProcessMsg(), server response format error"); },
    [] { LOG_TRACE("inside CClibCommMsg::ProcessMsg(), top level json data is parsed"); },
    [](const char* code, const char* reason) {
        LOG_TRACE("inside CClibCommMsg::ProcessMsg(), server response fail code =  %s, reason = %s",
                  code, reason);
    },
    [](int /*result*/) { LOG_TRACE("Exit CClibCommMsg::ProcessMsg()"); },
};

}  // namespace

std::string encodeBase64OneLine(const unsigned char* bytes, size_t length) {
    // The encoder breaks lines every 72 characters; the wire wants one line.
    CryptoPP::Base64Encoder encoder(nullptr, true, 72);
    encoder.Put(bytes, length);
    encoder.MessageEnd();
    // After MessageEnd, MaxRetrievable is the whole encoded length, so a single Get drains it; for
    // empty output, Get is skipped.
    std::string text(static_cast<size_t>(encoder.MaxRetrievable()), '\0');
    if (!text.empty()) {
        encoder.Get(reinterpret_cast<CryptoPP::byte*>(&text[0]), text.size());
    }
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

std::string decodeBase64(const std::string& text) {
    CryptoPP::Base64Decoder decoder;
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    decoder.MessageEnd();
    std::string bytes(static_cast<size_t>(decoder.MaxRetrievable()), '\0');
    if (!bytes.empty()) {
        decoder.Get(reinterpret_cast<CryptoPP::byte*>(&bytes[0]), bytes.size());
    }
    return bytes;
}

int CClibCommMsg::buildRequest() {
    Json::Value request(Json::objectValue);
    request["hwFingerprint"] = m_request->hwFingerprint;
    request["accessKey"] = m_request->accessKey;
    request["prodCode"] = m_request->prodCode;
    request["sn"] = m_request->sn;

    const unsigned char* payload = m_request->data.get();
    // A null data pointer sends no bytes, whatever dataLength says.
    size_t payloadLength = m_request->data ? static_cast<size_t>(m_request->dataLength) : 0;
    std::vector<unsigned char> compressed;
    if (m_request->compress == 1) {
        // compressBound is zlib's worst-case size and is never zero, so the buffer always has a
        // data pointer. compress then overwrites compressedLength with the real size, which
        // becomes the payload length.
        uLongf compressedLength = compressBound(static_cast<uLong>(payloadLength));
        compressed.resize(compressedLength);
        // With no caller bytes, the empty input still needs a non-null source, so the output
        // buffer stands in for it.
        const unsigned char* source = payload != nullptr ? payload : compressed.data();
        if (compress(compressed.data(), &compressedLength, source,
                     static_cast<uLong>(payloadLength)) != Z_OK) {
            return kGeneralFailure;
        }
        payload = compressed.data();
        payloadLength = compressedLength;
    }
    // Zero payload bytes give an empty text.
    request["param"] = encodeBase64OneLine(payload, payloadLength);
    m_reqBody = writeRequestBody(request);
    return kOk;
}

int CClibCommMsg::ProcessMsg() {
    return readAnswer(kAnswerLog);
}

int CClibCommMsg::readSuccess(const Json::Value& root) {
    const Json::Value& answer = root["result"];
    if (!answer.isString()) {
        LOG_TRACE(
            "inside CClibCommMsg::ProcessMsg(), server response format error in internal data");
        return kResponseFormatError;
    }
    // Before calling here, the envelope step has already kept the fresh record in m_result.
    StCalibCommResult& record = *m_result;
    record.result = answer.asString();
    LOG_TRACE("inside CClibCommMsg::ProcessMsg(), caliba data is string, start base64 decoding");
    const std::string bytes = decodeBase64(record.result);
    // decodedLength is int32_t, so a longer decoding cannot be stated in it and is refused as a
    // format error.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        LOG_TRACE(
            "inside CClibCommMsg::ProcessMsg(), server response format error in internal data");
        return kResponseFormatError;
    }
    // The array deleter matches new[], as the record's field promises.
    std::shared_ptr<unsigned char> decoded(new unsigned char[bytes.size()],
                                           std::default_delete<unsigned char[]>());
    std::memcpy(decoded.get(), bytes.data(), bytes.size());
    record.decodedData = decoded;
    record.decodedLength = static_cast<int32_t>(bytes.size());
    LOG_TRACE("inside CClibCommMsg::ProcessMsg(), after decoding respDataLength = %d",
              record.decodedLength);
    return kOk;
}

}  // namespace corvane
