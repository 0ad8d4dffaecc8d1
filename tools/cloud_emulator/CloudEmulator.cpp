#include "cloud_emulator/CloudEmulator.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace cloud_emulator {

namespace {

// ---- Base64, written independently of the client's so the two check each other. ----

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(const unsigned char* bytes, std::size_t length) {
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const uint32_t chunk = (uint32_t(bytes[i]) << 16) |
                               (i + 1 < length ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < length ? uint32_t(bytes[i + 2]) : 0);
        text += kAlphabet[(chunk >> 18) & 63];
        text += kAlphabet[(chunk >> 12) & 63];
        text += i + 1 < length ? kAlphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < length ? kAlphabet[chunk & 63] : '=';
    }
    return text;
}

// Strict: any character outside the alphabet, or bad padding, fails.
bool decodeBase64Strict(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        uint32_t chunk = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            uint32_t value = 0;
            if (c == '=') {
                if (i + 4 != text.size() || j < 2) {
                    return false;
                }
                ++padding;
            } else {
                if (padding > 0) {
                    return false;
                }
                const char* found = std::strchr(kAlphabet, c);
                if (c == '\0' || found == nullptr) {
                    return false;
                }
                value = static_cast<uint32_t>(found - kAlphabet);
            }
            chunk = (chunk << 6) | value;
        }
        out.push_back(static_cast<unsigned char>(chunk >> 16));
        if (padding < 2) {
            out.push_back(static_cast<unsigned char>(chunk >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<unsigned char>(chunk));
        }
    }
    return true;
}

// Inflates a whole zlib stream; false when bytes are not exactly one.
bool inflateZlib(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out) {
    if (bytes.size() < 2 || (bytes[0] & 0x0f) != 8 || ((bytes[0] << 8) | bytes[1]) % 31 != 0) {
        return false;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<unsigned char*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    out.clear();
    unsigned char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string envelope(bool success, const std::string& code, const std::string& message,
                     const Json::Value* result) {
    Json::Value answer(Json::objectValue);
    answer["success"] = success;
    answer["code"] = code;
    answer["message"] = message;
    if (result != nullptr) {
        answer["result"] = *result;
    }
    return compactJson(answer);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// ---- Certificates ----

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

CertPtr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                        EVP_PKEY* issuerKey, long serial, bool authority,
                        const std::vector<std::string>& names) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        std::string alternativeNames;
        for (const std::string& entry : names) {
            unsigned char probe[16];
            const bool isAddress = inet_pton(AF_INET, entry.c_str(), probe) == 1 ||
                                   inet_pton(AF_INET6, entry.c_str(), probe) == 1;
            alternativeNames += (alternativeNames.empty() ? "" : ",");
            alternativeNames += (isAddress ? "IP:" : "DNS:") + entry;
        }
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE") &&
             addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
             (alternativeNames.empty() ||
              addExtension(cert.get(), signer, NID_subject_alt_name, alternativeNames));
    }
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

std::string toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

// ---- Faults ----

Fault Fault::httpStatus(int status) {
    Fault fault;
    fault.status = status;
    fault.replaceBody = true;
    return fault;
}

Fault Fault::redirect(int status, const std::string& location) {
    Fault fault = httpStatus(status);
    fault.location = location;
    return fault;
}

Fault Fault::delay(int milliseconds) {
    Fault fault;
    fault.delayMs = milliseconds;
    return fault;
}

Fault Fault::held() {
    Fault fault;
    fault.hold = true;
    return fault;
}

Fault Fault::emptyBody() {
    return httpStatus(200);
}

Fault Fault::nonJson() {
    return rawBody("<html>service unavailable</html>");
}

Fault Fault::rawBody(const std::string& body) {
    Fault fault = httpStatus(200);
    fault.body = body;
    return fault;
}

Fault Fault::failureEnvelope(const std::string& code, const std::string& message) {
    return rawBody(envelope(false, code, message, nullptr));
}

Fault Fault::resultNotString() {
    const Json::Value result(42);
    return rawBody(envelope(true, "0", "success", &result));
}

Fault Fault::largeBody(std::size_t answerBytes) {
    std::vector<unsigned char> bytes(answerBytes);
    for (std::size_t i = 0; i < answerBytes; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    const Json::Value result(encodeBase64(bytes.data(), bytes.size()));
    return rawBody(envelope(true, "0", "success", &result));
}

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& entry : headers) {
        if (entry.first.size() == name.size() &&
            std::equal(entry.first.begin(), entry.first.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return entry.second;
        }
    }
    return std::string();
}

std::vector<unsigned char> CloudEmulator::calibrationAnswer(
    const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> answer;
    const uint32_t length = static_cast<uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        answer.push_back(static_cast<unsigned char>(length >> shift));
    }
    for (unsigned char byte : payload) {
        answer.push_back(static_cast<unsigned char>(byte ^ 0xA5));
    }
    return answer;
}

// ---- The server ----

struct CloudEmulator::Impl {
    explicit Impl(EmulatorOptions givenOptions) : options(std::move(givenOptions)) {}

    EmulatorOptions options;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread serverThread;
    int boundPort = 0;
    std::string caPem;

    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, Fault> faults;
    std::vector<RecordedRequest> recorded;
    bool stopping = false;
    std::condition_variable stopSignal;  // also signals the held requests' changes
    std::size_t heldTotal = 0;           // requests held so far
    std::size_t releasedUpTo = 0;        // requests held so far that may answer

    bool makeServer(std::string& error);
    void handle(const httplib::Request& request, httplib::Response& response);
    std::string answerCalibration(const Json::Value& body, RecordedRequest& record);
    std::string answerStorageCredentials(const Json::Value& body);
    std::string answerEyeImageRecord(const Json::Value& body);
    bool identityRejected(const Json::Value& body, std::string& answer) const;
};

bool CloudEmulator::Impl::makeServer(std::string& error) {
    KeyPtr serverKey;
    CertPtr serverCert;
    if (!options.certificateFile.empty()) {
        FILE* certFile = std::fopen(options.certificateFile.c_str(), "r");
        FILE* keyFile = std::fopen(options.privateKeyFile.c_str(), "r");
        if (certFile != nullptr) {
            serverCert.reset(PEM_read_X509(certFile, nullptr, nullptr, nullptr));
            std::fclose(certFile);
        }
        if (keyFile != nullptr) {
            serverKey.reset(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
            std::fclose(keyFile);
        }
        caPem = readFile(options.caCertificateFile);
        if (!serverCert || !serverKey || caPem.empty()) {
            error = "cannot read the given certificate, key or authority";
            return false;
        }
    } else {
        KeyPtr caKey(EVP_EC_gen("P-256"));
        serverKey.reset(EVP_EC_gen("P-256"));
        if (!caKey || !serverKey) {
            error = "key generation failed";
            return false;
        }
        CertPtr caCert = makeCertificate(caKey.get(), "Cloud Emulator Test Authority", nullptr,
                                         caKey.get(), 1, true, {});
        if (!caCert) {
            error = "authority certificate failed";
            return false;
        }
        serverCert = makeCertificate(serverKey.get(), "Cloud Emulator", caCert.get(), caKey.get(),
                                     2, false, options.certificateNames);
        if (!serverCert) {
            error = "server certificate failed";
            return false;
        }
        caPem = toPem(caCert.get());
    }
    if (!options.caBundlePath.empty()) {
        std::ofstream bundle(options.caBundlePath, std::ios::binary | std::ios::trunc);
        bundle << caPem;
        if (!bundle) {
            error = "cannot write the authority bundle to " + options.caBundlePath;
            return false;
        }
    }
    // The server takes its own references to the certificate and key.
    server = std::make_unique<httplib::SSLServer>(serverCert.get(), serverKey.get());
    if (!server->is_valid()) {
        error = "TLS server set-up failed";
        return false;
    }
    return true;
}

bool CloudEmulator::Impl::identityRejected(const Json::Value& body, std::string& answer) const {
    const Json::Value& accessKey = body["accessKey"];
    const Json::Value& fingerprint = body["hwFingerprint"];
    const Json::Value& sn = body["sn"];
    if (!accessKey.isString() || !fingerprint.isString() || !sn.isString() ||
        accessKey.asString().empty() || fingerprint.asString().empty()) {
        answer = envelope(false, "4001", "identity fields missing", nullptr);
        return true;
    }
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
    Json::Value result(Json::objectValue);
    result["AccessKeyId"] = "STS.emulator-key-id";
    result["AccessKeySecret"] = "emulator-key-secret";
    result["SecurityToken"] = "emulator-security-token";
    result["bucket"] = "eye-images";
    result["endpoint"] = options.storageEndpoint;
    result["filePath"] = "eyeImage/" + body["accessKey"].asString() + "/";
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
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.body = request.body;
    for (const auto& entry : request.headers) {
        if (entry.first != "REMOTE_ADDR" && entry.first != "REMOTE_PORT" &&
            entry.first != "LOCAL_ADDR" && entry.first != "LOCAL_PORT") {
            record.headers.insert(entry);
        }
    }

    Fault fault;
    bool faulted = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = faults.find(request.path);
        if (found == faults.end()) {
            found = faults.find("*");
        }
        if (found != faults.end()) {
            fault = found->second;
            faulted = true;
        }
    }

    std::string answer;
    int status = 200;
    const bool known = request.path == kCalibrationPath ||
                       request.path == kStorageCredentialsPath ||
                       request.path == kEyeImageRecordPath;
    if (!known) {
        status = 404;
    } else {
        Json::Value body;
        Json::CharReaderBuilder builder;
        std::string parseError;
        std::istringstream stream(request.body);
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

    {
        std::lock_guard<std::mutex> guard(mutex);
        recorded.push_back(record);
    }
    if (faulted && fault.hold) {
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t ticket = ++heldTotal;
        stopSignal.notify_all();
        stopSignal.wait(lock, [&] { return stopping || releasedUpTo >= ticket; });
    }
    if (faulted && fault.delayMs > 0) {
        std::unique_lock<std::mutex> lock(mutex);
        stopSignal.wait_for(lock, std::chrono::milliseconds(fault.delayMs),
                            [this] { return stopping; });
    }
    if (faulted && fault.replaceBody) {
        status = fault.status;
        answer = fault.body;
        if (!fault.location.empty()) {
            response.set_header("Location", fault.location);
        }
    } else if (faulted) {
        status = fault.status;
    }
    response.status = status;
    if (!answer.empty()) {
        response.set_content(answer, "application/json;charset=UTF-8");
    }
}

CloudEmulator::CloudEmulator(EmulatorOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

CloudEmulator::~CloudEmulator() {
    stop();
}

bool CloudEmulator::start(std::string* error) {
    std::string reason;
    if (!m_impl->makeServer(reason)) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }
    Impl* impl = m_impl.get();
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    };
    // Without it, Nagle's algorithm meets the client's delayed acknowledgement on every answer.
    impl->server->set_tcp_nodelay(true);
    impl->server->Post(".*", handler);
    impl->server->Get(".*", handler);
    impl->server->Put(".*", handler);
    if (impl->options.port == 0) {
        impl->boundPort = impl->server->bind_to_any_port(impl->options.host.c_str());
    } else if (impl->server->bind_to_port(impl->options.host.c_str(), impl->options.port)) {
        impl->boundPort = impl->options.port;
    } else {
        impl->boundPort = -1;
    }
    if (impl->boundPort <= 0) {
        if (error != nullptr) {
            *error = "cannot listen on " + impl->options.host;
        }
        return false;
    }
    impl->serverThread = std::thread([impl] { impl->server->listen_after_bind(); });
    // The server can only be stopped once its loop runs.
    while (!impl->server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CloudEmulator::stop() {
    if (!m_impl->server) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopSignal.notify_all();
    m_impl->server->stop();
    if (m_impl->serverThread.joinable()) {
        m_impl->serverThread.join();
    }
    m_impl->server.reset();
}

int CloudEmulator::port() const {
    return m_impl->boundPort;
}

std::string CloudEmulator::baseUrl() const {
    return "https://" + m_impl->options.host + ":" + std::to_string(m_impl->boundPort);
}

std::string CloudEmulator::calibrationUrl() const {
    return baseUrl() + kCalibrationPath;
}

std::string CloudEmulator::caCertificatePem() const {
    return m_impl->caPem;
}

void CloudEmulator::setFault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults[path] = fault;
}

void CloudEmulator::clearFaults() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults.clear();
}

std::vector<RecordedRequest> CloudEmulator::requests() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->recorded;
}

void CloudEmulator::clearRequests() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->recorded.clear();
}

bool CloudEmulator::waitForHeld(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->stopSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return m_impl->heldTotal >= count; });
}

void CloudEmulator::releaseHeld() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->releasedUpTo = m_impl->heldTotal;
    m_impl->stopSignal.notify_all();
}

}  // namespace cloud_emulator
