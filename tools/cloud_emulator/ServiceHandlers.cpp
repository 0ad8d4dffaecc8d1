// The service's JSON endpoints: the calibration exchange, the storage credentials and the eye
// image record, with the faults injected into their answers.
#include <sstream>

#include "EmulatorCodecs.h"
#include "EmulatorServer.h"

namespace cloud_emulator {

// Answers the JSON endpoints: handle parses the body, dispatches by path to one answer builder,
// records the request, then applies that path's fault before responding. Each builder first calls
// identityRejected, which fills a failure envelope and returns true when the identity fields are
// bad. The calibration builder writes the decoded and possibly inflated param into the request
// record, which is why handle records only after the answer is built.
bool CloudEmulator::Impl::identityRejected(const Json::Value& body, std::string& answer) const {
    const Json::Value& accessKey = body["accessKey"];
    const Json::Value& fingerprint = body["hwFingerprint"];
    const Json::Value& sn = body["sn"];
    // sn must be a string but may be empty, while accessKey and hwFingerprint must be non-empty
    // strings.
    if (!accessKey.isString() || !fingerprint.isString() || !sn.isString() ||
        accessKey.asString().empty() || fingerprint.asString().empty()) {
        answer = envelope(false, "4001", "identity fields missing", nullptr);
        return true;
    }
    // An empty configured access key accepts any key.
    if (!options.accessKey.empty() && accessKey.asString() != options.accessKey) {
        answer = envelope(false, "4003", "access key not known", nullptr);
        return true;
    }
    return false;
}

std::string CloudEmulator::Impl::answerCalibration(const Json::Value& body,
                                                   RecordedRequest& record) {
    std::string answer;
    if (identityRejected(body, answer)) {
        return answer;
    }
    const Json::Value& param = body["param"];
    if (!param.isString() || !body["prodCode"].isString() ||
        !decodeBase64Strict(param.asString(), record.param)) {
        return envelope(false, "4002", "param is not one line of Base64", nullptr);
    }
    // A param that is not a zlib stream is taken as the raw payload, and the record notes which
    // case applied.
    record.payloadWasCompressed = inflateZlib(record.param, record.payload);
    if (!record.payloadWasCompressed) {
        record.payload = record.param;
    }
    const std::vector<unsigned char> bytes = calibrationAnswer(record.payload);
    const Json::Value result(encodeBase64(bytes.data(), bytes.size()));
    return envelope(true, "0", "success", &result);
}

std::string CloudEmulator::Impl::answerStorageCredentials(const Json::Value& body) {
    std::string answer;
    if (identityRejected(body, answer)) {
        return answer;
    }
    // Temporary credentials that only this emulator accepts; never real ones.
    const StorageCredentials credentials = issue(body["accessKey"].asString());
    Json::Value result(Json::objectValue);
    result["AccessKeyId"] = credentials.accessKeyId;
    result["AccessKeySecret"] = credentials.accessKeySecret;
    result["SecurityToken"] = credentials.securityToken;
    result["bucket"] = credentials.bucket;
    result["endpoint"] = credentials.endpoint;
    result["filePath"] = credentials.filePath;
    return envelope(true, "0", "success", &result);
}

std::string CloudEmulator::Impl::answerEyeImageRecord(const Json::Value& body) {
    std::string answer;
    if (identityRejected(body, answer)) {
        return answer;
    }
    if (!body["fileName"].isString() || body["fileName"].asString().empty()) {
        return envelope(false, "4004", "fileName missing", nullptr);
    }
    return envelope(true, "0", "success", nullptr);
}

void CloudEmulator::Impl::handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record = recordOf(request);
    record.body = request.body;

    Fault fault;
    const bool faulted = takeFault(request.path, false, fault);

    std::string answer;
    int status = 200;
    // Unknown paths get 404 with no body at all, since answer stays empty.
    if (!isJsonPath(request.path)) {
        status = 404;
    } else {
        Json::Value body;
        Json::CharReaderBuilder builder;
        std::string parseError;
        std::istringstream stream(request.body);
        // Unparseable text and JSON that is not an object, such as an array, share code 4000.
        if (!Json::parseFromStream(builder, stream, &body, &parseError) || !body.isObject()) {
            answer = envelope(false, "4000", "request is not a JSON object", nullptr);
        } else if (request.path == kCalibrationPath) {
            answer = answerCalibration(body, record);
        } else if (request.path == kStorageCredentialsPath) {
            answer = answerStorageCredentials(body);
        } else {
            answer = answerEyeImageRecord(body);
        }
    }

    // this-> is needed because the local record hides the member function; recording before any
    // stall or hold lets a test see a held request in requests().
    this->record(std::move(record));
    if (faulted) {
        stall(fault.delayMs);
    }
    if (faulted && fault.hold) {
        std::unique_lock<std::mutex> lock(mutex);
        // Tickets number the holds from 1 in arrival order; notify_all wakes waitForHeld, and the
        // request then waits until releaseHeld has covered its ticket or the emulator stops.
        const std::size_t ticket = ++heldTotal;
        stopSignal.notify_all();
        stopSignal.wait(lock, [&] { return stopping || releasedUpTo >= ticket; });
    }
    if (faulted && fault.drop) {
        // A dropped answer keeps the status computed above, such as 404 for an unknown path.
        answerDropped(response, status);
        return;
    }
    std::string contentType = "application/json;charset=UTF-8";
    if (faulted && fault.replaceBody) {
        status = fault.status;
        answer = fault.body;
        if (!fault.contentType.empty()) {
            contentType = fault.contentType;
        }
        if (!fault.location.empty()) {
            response.set_header("Location", fault.location);
        }
    } else if (faulted) {
        status = fault.status;
    }
    response.status = status;
    if (!answer.empty()) {
        response.set_content(answer, contentType.c_str());
    }
}

}  // namespace cloud_emulator
