/*
 * Runs a TLS HTTP server on a thread of its own that stands in for the cloud service and its
 * object store. start makes or reads the certificates, routes every POST, GET, HEAD and PUT to
 * Impl, binds and waits until the loop runs; stop wakes stalled handlers, stops the server and
 * joins its thread. Tests arm Faults by path, which takeFault hands out and counts down, and read
 * back recorded requests, issued credentials and stored objects. One mutex in Impl guards all this
 * shared state, and its condition variable serves both stopping and the gate for held requests.
 */
#include "cloud_emulator/CloudEmulator.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "EmulatorCodecs.h"
#include "EmulatorServer.h"
#include "ObjectStoreForms.h"
#include "TestCertificate.h"

namespace cloud_emulator {

// The three paths that carry JSON; for HEAD and PUT every other path goes to the object-store
// handlers.
bool isJsonPath(const std::string& path) {
    return path == kCalibrationPath || path == kStorageCredentialsPath ||
           path == kEyeImageRecordPath;
}

// The provider announces 1024 bytes but returns false before writing any, so the server gives up
// on the answer after its status line and the client sees a cut-off response.
void answerDropped(httplib::Response& response, int status) {
    response.status = status;
    response.set_content_provider(
        1024, "application/octet-stream",
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

// ---- Faults ----

Fault Fault::httpStatus(int status) {
    // Every fault built on httpStatus has replaceBody set, including emptyBody, rawBody,
    // storeError and statusWithBody; delay, held, dropConnection and wrongCrc leave it clear.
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

// Status 200 with replaceBody set and the body left empty.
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

// The envelope reports success but carries the number 42 as its result instead of a string.
Fault Fault::resultNotString() {
    const Json::Value result(42);
    return rawBody(envelope(true, "0", "success", &result));
}

// Byte i is i*31+7 cut to eight bits (7, 38, 69, ...), so one size always gives the same text;
// answerBytes counts decoded bytes, the base64 text is about a third longer.
Fault Fault::largeBody(std::size_t answerBytes) {
    std::vector<unsigned char> bytes(answerBytes);
    for (std::size_t i = 0; i < answerBytes; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    const Json::Value result(encodeBase64(bytes.data(), bytes.size()));
    return rawBody(envelope(true, "0", "success", &result));
}

// Each call draws a new request id, prefixed with FAULT, for the XML error document.
Fault Fault::storeError(int status, const std::string& code, const std::string& message) {
    Fault fault = httpStatus(status);
    fault.body = errorDocument(code, message, "FAULT" + newRequestId());
    fault.contentType = "application/xml";
    return fault;
}

Fault Fault::statusWithBody(int status, const std::string& body) {
    Fault fault = httpStatus(status);
    fault.body = body;
    fault.contentType = "text/plain";
    return fault;
}

Fault Fault::dropConnection() {
    Fault fault;
    fault.drop = true;
    return fault;
}

Fault Fault::wrongCrc() {
    Fault fault;
    fault.corruptCrc = true;
    return fault;
}

// A copy with a use count: takeFault erases the fault once the count reaches zero, while a count
// of zero or below is never counted down and stays armed until clearFaults.
Fault Fault::times(int count) const {
    Fault fault = *this;
    fault.remaining = count;
    return fault;
}

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& entry : headers) {
        // Names compare without regard to ASCII case and must match in length; the first matching
        // entry wins, and a missing header gives an empty text.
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

// Four bytes of payload length, lowest first, then each payload byte XOR 0xA5; for example the
// payload 00 FF gives 02 00 00 00 A5 5A.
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

StorageCredentials CloudEmulator::Impl::issue(const std::string& accessKey) {
    StorageCredentials credentials;
    const std::string& marker = options.credentialMarker;
    credentials.accessKeyId = "STS." + marker + randomText(24);
    credentials.accessKeySecret = marker + randomText(40);
    credentials.securityToken = marker + randomBase64(96);
    credentials.bucket = kBucket;
    std::string storageEndpoint;
    {
        std::lock_guard<std::mutex> guard(mutex);
        storageEndpoint = options.storageEndpoint;
    }
    if (!storageEndpoint.empty()) {
        credentials.endpoint = storageEndpoint;
    } else {
        // A host holding a colon is taken as IPv6 and bracketed, so host ::1 bound to port 8443
        // gives [::1]:8443.
        const bool ipv6 = options.host.find(':') != std::string::npos;
        credentials.endpoint =
            (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(boundPort);
    }
    credentials.filePath = "eyeImage/" + accessKey + "/";
    // issued keeps secret and token under the key id, and issuedInOrder keeps every credential in
    // the order issued, for issuedCredentials.
    std::lock_guard<std::mutex> guard(mutex);
    issued[credentials.accessKeyId] =
        Issued{credentials.accessKeySecret, credentials.securityToken};
    issuedInOrder.push_back(credentials);
    return credentials;
}

bool CloudEmulator::Impl::takeFault(const std::string& path, bool objectStore, Fault& fault) {
    std::lock_guard<std::mutex> guard(mutex);
    // Search order is the exact path, then for object-store requests the kObjectStoreFaults entry,
    // then the catch-all "*"; the first fault found is copied out.
    auto found = faults.find(path);
    if (found == faults.end() && objectStore) {
        found = faults.find(kObjectStoreFaults);
    }
    if (found == faults.end()) {
        found = faults.find("*");
    }
    if (found == faults.end()) {
        return false;
    }
    fault = found->second;
    if (found->second.remaining > 0 && --found->second.remaining == 0) {
        faults.erase(found);
    }
    return true;
}

void CloudEmulator::Impl::stall(int milliseconds) {
    // Non-positive times return at once; otherwise the wait ends early once stop sets stopping, so
    // a delayed handler does not hold up stop.
    if (milliseconds <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    stopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
}

RecordedRequest CloudEmulator::Impl::recordOf(const httplib::Request& request) const {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    record.target = request.target;
    for (const auto& entry : request.headers) {
        // The address and port entries httplib adds to the headers are left out, so a record holds
        // only the headers the client sent.
        if (entry.first != "REMOTE_ADDR" && entry.first != "REMOTE_PORT" &&
            entry.first != "LOCAL_ADDR" && entry.first != "LOCAL_PORT") {
            record.headers.insert(entry);
        }
    }
    return record;
}

void CloudEmulator::Impl::record(RecordedRequest request) {
    std::lock_guard<std::mutex> guard(mutex);
    recorded.push_back(std::move(request));
}

bool CloudEmulator::Impl::makeServer(std::string& error) {
    KeyPtr serverKey;
    CertPtr serverCert;
    // With certificateFile given, certificate, key and authority come from PEM files and any that
    // cannot be read ends the start; otherwise a fresh P-256 authority issues a P-256 server
    // certificate for certificateNames.
    if (!options.certificateFile.empty()) {
        // Both files are opened before either is checked; one that cannot be opened leaves its
        // pointer empty for the check below to report.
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
        // No issuer and its own key as signer, so the authority signs itself; the server
        // certificate below is issued by it.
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
        // Checked after the write, so a failed open and a failed write both end the start with an
        // error.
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
    // The handlers hold the raw Impl pointer; stop joins the server thread before the Impl can go.
    Impl* impl = m_impl.get();
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    };
    // Without it, Nagle's algorithm meets the client's delayed acknowledgement on every answer.
    impl->server->set_tcp_nodelay(true);
    // The pattern .* matches every path, so each method has one handler that sorts paths itself.
    impl->server->Post(".*", handler);
    impl->server->Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
        // HEAD reaches the GET handler, so HEAD on an object key is split off here while HEAD on a
        // JSON path still goes to handle.
        if (request.method == "HEAD" && !isJsonPath(request.path)) {
            impl->handleHead(request, response);
        } else {
            impl->handle(request, response);
        }
    });
    impl->server->Put(".*", [impl](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        // JSON bodies are read whole into a copy of the request so handle sees them as for POST;
        // object uploads pass the reader on so handleObject takes the content as it arrives.
        if (isJsonPath(request.path)) {
            httplib::Request withBody = request;
            reader([&withBody](const char* data, std::size_t size) {
                withBody.body.append(data, size);
                return true;
            });
            impl->handle(withBody, response);
        } else {
            impl->handleObject(request, response, reader);
        }
    });
    // Port 0 asks for any free port; a failed bind leaves boundPort non-positive and start fails.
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
    // Returns at once when never started or already stopped, since server is reset at the end.
    if (!m_impl->server) {
        return;
    }
    {
        // stopping is set under the lock before notify_all, so a handler about to wait in stall
        // cannot miss it.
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
    // The host goes in as it stands, so an IPv6 host is not bracketed here as it is in issued
    // endpoints.
    return "https://" + m_impl->options.host + ":" + std::to_string(m_impl->boundPort);
}

std::string CloudEmulator::calibrationUrl() const {
    return baseUrl() + kCalibrationPath;
}

void CloudEmulator::setFault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults[path] = fault;
}

void CloudEmulator::clearFaults() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults.clear();
    // heldBase moves up to heldTotal, so waitForHeld counts only requests held after this call.
    m_impl->heldBase = m_impl->heldTotal;
}

std::vector<RecordedRequest> CloudEmulator::requests() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> CloudEmulator::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : m_impl->recorded) {
        if (request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

void CloudEmulator::clearRequests() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->recorded.clear();
}

bool CloudEmulator::waitForHeld(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // False when the timeout passes first; the count is of requests held since the last
    // clearFaults, and every notify on stopSignal re-checks it.
    return m_impl->stopSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_impl->heldTotal - m_impl->heldBase >= count;
    });
}

void CloudEmulator::releaseHeld() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    // Marks every request held so far as free to go; requests held after this wait for the next
    // call.
    m_impl->releasedUpTo = m_impl->heldTotal;
    m_impl->stopSignal.notify_all();
}

StorageCredentials CloudEmulator::issueCredentials(const std::string& accessKey) {
    return m_impl->issue(accessKey);
}

std::vector<StorageCredentials> CloudEmulator::issuedCredentials() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->issuedInOrder;
}

std::vector<StoredObject> CloudEmulator::objects() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    std::vector<StoredObject> all;
    for (const auto& entry : m_impl->objects) {
        all.push_back(entry.second);
    }
    return all;
}

bool CloudEmulator::object(const std::string& bucket, const std::string& key,
                           StoredObject& found) const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    // Objects are keyed by bucket and key together.
    const auto entry = m_impl->objects.find({bucket, key});
    if (entry == m_impl->objects.end()) {
        return false;
    }
    found = entry->second;
    return true;
}

void CloudEmulator::setStorageEndpoint(const std::string& endpoint) {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->options.storageEndpoint = endpoint;
}

std::size_t CloudEmulator::overwritesRefused() const {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    return m_impl->overwritesRefused;
}

bool CloudEmulator::putObject(const std::string& bucket, const std::string& key,
                              const std::string& content) {
    StoredObject object;
    object.bucket = bucket;
    object.key = key;
    object.contentType = "application/octet-stream";
    object.crc64 = crc64(content);
    // The eTag is the decimal CRC-64 of the content in quotes.
    object.eTag = "\"" + std::to_string(object.crc64) + "\"";
    object.content = content;
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    // Replaces any object at the key directly and never adds to overwritesRefused.
    m_impl->objects[{bucket, key}] = std::move(object);
    return true;
}

void CloudEmulator::clearObjects() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->objects.clear();
    // The count of refused overwrites is reset along with the objects.
    m_impl->overwritesRefused = 0;
}

uint64_t CloudEmulator::crc64(const std::string& bytes) {
    return crc64Bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace cloud_emulator
