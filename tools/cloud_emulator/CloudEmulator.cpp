#include "cloud_emulator/CloudEmulator.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <locale>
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
            // OpenSSL's own reading of an IPv4 or IPv6 address, the one that checks it later.
            ASN1_OCTET_STRING* address = a2i_IPADDRESS(entry.c_str());
            const bool isAddress = address != nullptr;
            ASN1_OCTET_STRING_free(address);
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

// ---- The object store's pieces, written independently of the client's ----

// CRC-64/XZ a byte at a time from a table made at first use: a different construction from the
// client's, so each checks the other.
uint64_t crc64Bytes(const unsigned char* bytes, std::size_t length) {
    static const std::vector<uint64_t> table = [] {
        std::vector<uint64_t> entries(256);
        const uint64_t polynomial = 0xC96C5795D7870F42ULL;
        for (uint64_t i = 0; i < 256; ++i) {
            uint64_t value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value >> 1) ^ ((value & 1) ? polynomial : 0);
            }
            entries[i] = value;
        }
        return entries;
    }();
    uint64_t crc = ~uint64_t(0);
    for (std::size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::string randomText(std::size_t length) {
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    std::string text;
    for (unsigned char byte : bytes) {
        text += kCharacters[byte % 62];
    }
    return text;
}

std::string randomBase64(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    return encodeBase64(random.data(), random.size());
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Strict percent-decoding of a path: %XX with two hex digits, nothing else special.
bool percentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (month 1 to 12).
long long daysSinceEpoch(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// An RFC 1123 date in GMT, as seconds since the epoch. Read with the classic locale's names and
// converted without the C library's time zone (neither strptime nor timegm exists everywhere).
bool parseHttpDate(const std::string& text, time_t& seconds) {
    std::tm fields{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&fields, "%a, %d %b %Y %H:%M:%S GMT");
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
        return false;
    }
    const long long days =
        daysSinceEpoch(fields.tm_year + 1900LL, static_cast<unsigned>(fields.tm_mon + 1),
                       static_cast<unsigned>(fields.tm_mday));
    seconds = static_cast<time_t>(days * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 +
                                  fields.tm_sec);
    return true;
}

std::string hmacSha1Base64(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
                  sizeof digest, &length) == nullptr) {
        return std::string();
    }
    return encodeBase64(digest, length);
}

std::string md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return encodeBase64(digest, length);
}

std::string errorDocument(const std::string& code, const std::string& message,
                          const std::string& requestId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code +
           "</Code>\n  <Message>" + message + "</Message>\n  <RequestId>" + requestId +
           "</RequestId>\n  <HostId>cloud-emulator</HostId>\n</Error>\n";
}

std::string newRequestId() {
    std::vector<unsigned char> bytes(12);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (unsigned char byte : bytes) {
        id += kHex[byte >> 4];
        id += kHex[byte & 0x0F];
    }
    return id;
}

bool isJsonPath(const std::string& path) {
    return path == kCalibrationPath || path == kStorageCredentialsPath ||
           path == kEyeImageRecordPath;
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

Fault Fault::times(int count) const {
    Fault fault = *this;
    fault.remaining = count;
    return fault;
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

    struct Issued {
        std::string secret;
        std::string token;
    };

    mutable std::mutex mutex;  // guards everything below
    std::map<std::string, Fault> faults;
    std::vector<RecordedRequest> recorded;
    std::map<std::string, Issued> issued;  // by access key id
    std::vector<StorageCredentials> issuedInOrder;
    std::map<std::pair<std::string, std::string>, StoredObject> objects;
    std::size_t overwritesRefused = 0;
    bool stopping = false;
    std::condition_variable stopSignal;  // also signals the held requests' changes
    std::size_t heldTotal = 0;           // requests held so far
    std::size_t heldBase = 0;            // heldTotal when the faults were last cleared
    std::size_t releasedUpTo = 0;        // requests held so far that may answer

    bool makeServer(std::string& error);
    void handle(const httplib::Request& request, httplib::Response& response);
    void handleObject(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader);
    std::string answerCalibration(const Json::Value& body, RecordedRequest& record);
    std::string answerStorageCredentials(const Json::Value& body);
    std::string answerEyeImageRecord(const Json::Value& body);
    bool identityRejected(const Json::Value& body, std::string& answer) const;
    StorageCredentials issue(const std::string& accessKey);
    // The fault for a request, counted down when it applies a limited number of times.
    bool takeFault(const std::string& path, bool objectStore, Fault& fault);
    // Waits out a fault's delay, or until the emulator stops.
    void stall(int milliseconds);
    RecordedRequest recordOf(const httplib::Request& request) const;
    void record(RecordedRequest request);
    // The object store's checks of one upload; an empty code means it may be stored.
    void checkUpload(const httplib::Request& request, const std::string& bucket,
                     const std::string& key, const std::string& content, int& status,
                     std::string& code, std::string& message) const;
    // The checks of a signed request (the verb's string to sign); an empty code means it passed.
    void checkSignature(const httplib::Request& request, const std::string& bucket,
                        const std::string& key, int& status, std::string& code,
                        std::string& message) const;
    // Splits a path-style target into bucket and key; false when it is not one.
    static bool objectOfTarget(const std::string& target, std::string& bucket, std::string& key);
    // HEAD /<bucket>/<key>: the object's headers, its CRC-64 among them.
    void handleHead(const httplib::Request& request, httplib::Response& response);
};

namespace {

// Closes the connection after the status line and headers, in the middle of a body it promised.
void answerDropped(httplib::Response& response, int status) {
    response.status = status;
    response.set_content_provider(
        1024, "application/octet-stream",
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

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
        const bool ipv6 = options.host.find(':') != std::string::npos;
        credentials.endpoint =
            (ipv6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(boundPort);
    }
    credentials.filePath = "eyeImage/" + accessKey + "/";
    std::lock_guard<std::mutex> guard(mutex);
    issued[credentials.accessKeyId] =
        Issued{credentials.accessKeySecret, credentials.securityToken};
    issuedInOrder.push_back(credentials);
    return credentials;
}

bool CloudEmulator::Impl::takeFault(const std::string& path, bool objectStore, Fault& fault) {
    std::lock_guard<std::mutex> guard(mutex);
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
    if (!isJsonPath(request.path)) {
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

    this->record(std::move(record));
    if (faulted) {
        stall(fault.delayMs);
    }
    if (faulted && fault.hold) {
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t ticket = ++heldTotal;
        stopSignal.notify_all();
        stopSignal.wait(lock, [&] { return stopping || releasedUpTo >= ticket; });
    }
    if (faulted && fault.drop) {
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

void CloudEmulator::Impl::checkSignature(const httplib::Request& request, const std::string& bucket,
                                         const std::string& key, int& status, std::string& code,
                                         std::string& message) const {
    status = 403;
    const std::string authorization = request.get_header_value("Authorization");
    const std::size_t colon = authorization.rfind(':');
    if (authorization.compare(0, 4, "OSS ") != 0 || colon == std::string::npos || colon < 4) {
        code = "AccessDenied";
        message = "The request carries no signature of the form OSS id:signature.";
        return;
    }
    const std::string keyId = authorization.substr(4, colon - 4);
    const std::string signature = authorization.substr(colon + 1);
    Issued credentials;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = issued.find(keyId);
        if (found == issued.end()) {
            code = "InvalidAccessKeyId";
            message = "The access key id was not issued here.";
            return;
        }
        credentials = found->second;
    }
    if (request.get_header_value("x-oss-security-token") != credentials.token) {
        code = "InvalidSecurityToken";
        message = "The security token does not belong to the access key id.";
        return;
    }
    const std::string date = request.get_header_value("Date");
    time_t sent = 0;
    if (!parseHttpDate(date, sent)) {
        code = "AccessDenied";
        message = "The Date header is missing or not an RFC 1123 date in GMT.";
        return;
    }
    const long long skew = static_cast<long long>(sent) - static_cast<long long>(time(nullptr));
    if (skew > 15 * 60 || skew < -15 * 60) {
        code = "RequestTimeTooSkewed";
        message = "The difference between the request time and the current time is too large.";
        return;
    }
    // The version-1 string to sign, from the request as received.
    std::map<std::string, std::string> ossHeaders;
    for (const auto& entry : request.headers) {
        const std::string name = lowerCase(trimmed(entry.first));
        if (name.compare(0, 6, "x-oss-") == 0) {
            ossHeaders[name] = trimmed(entry.second);
        }
    }
    std::string canonical = request.method + "\n" + request.get_header_value("Content-MD5") + "\n" +
                            request.get_header_value("Content-Type") + "\n" + date + "\n";
    for (const auto& entry : ossHeaders) {
        canonical += entry.first + ":" + entry.second + "\n";
    }
    canonical += "/" + bucket + "/" + key;
    const std::string expected = hmacSha1Base64(credentials.secret, canonical);
    if (expected.empty() || expected.size() != signature.size() ||
        CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
        code = "SignatureDoesNotMatch";
        message = "The request signature we calculated does not match the signature you provided.";
        return;
    }
    if (bucket != kBucket) {
        code = "AccessDenied";
        message = "The credentials do not grant this bucket.";
        return;
    }
    status = 200;
    code.clear();
    message.clear();
}

void CloudEmulator::Impl::checkUpload(const httplib::Request& request, const std::string& bucket,
                                      const std::string& key, const std::string& content,
                                      int& status, std::string& code, std::string& message) const {
    checkSignature(request, bucket, key, status, code, message);
    if (!code.empty()) {
        return;
    }
    status = 400;
    if (key.empty() || key.size() > 1023) {
        code = "InvalidObjectName";
        message = "The object name is empty or too long.";
        return;
    }
    if (!request.has_header("Content-Length")) {
        status = 411;
        code = "MissingContentLength";
        message = "The upload must state its length.";
        return;
    }
    if (request.get_header_value("Content-Length") != std::to_string(content.size())) {
        code = "IncompleteBody";
        message = "The body is not as long as Content-Length says.";
        return;
    }
    if (request.has_header("Content-MD5") &&
        request.get_header_value("Content-MD5") != md5Base64(content)) {
        code = "InvalidDigest";
        message = "The Content-MD5 you specified did not match what was received.";
        return;
    }
    status = 200;
    code.clear();
    message.clear();
}

void CloudEmulator::Impl::handleObject(const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
    // The whole body is always read, so an early error answer never races the upload.
    std::string content;
    const std::string length = request.get_header_value("Content-Length");
    if (!length.empty() && length.size() < 12 &&
        std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        content.reserve(std::min<std::size_t>(std::stoull(length), 64 << 20));
    }
    reader([&content](const char* data, std::size_t size) {
        content.append(data, size);
        return true;
    });
    record(recordOf(request));

    const std::string requestId = newRequestId();
    response.set_header("x-oss-request-id", requestId);
    auto refuse = [&response, &requestId](int status, const std::string& code,
                                          const std::string& message) {
        response.status = status;
        response.set_content(errorDocument(code, message, requestId), "application/xml");
    };

    Fault fault;
    const bool faulted = takeFault(request.path, true, fault);
    if (faulted) {
        stall(fault.delayMs);
        if (fault.drop) {
            answerDropped(response, 200);
            return;
        }
        if (fault.replaceBody) {
            response.status = fault.status;
            if (!fault.body.empty()) {
                response.set_content(fault.body, fault.contentType.empty()
                                                     ? "application/xml"
                                                     : fault.contentType.c_str());
            }
            return;
        }
    }

    std::string bucket;
    std::string key;
    if (!objectOfTarget(request.target, bucket, key)) {
        refuse(400, "InvalidURI", "The request target is not /<bucket>/<key>.");
        return;
    }
    int status = 200;
    std::string code;
    std::string message;
    checkUpload(request, bucket, key, content, status, code, message);
    if (!code.empty()) {
        refuse(status, code, message);
        return;
    }
    // The store's no-overwrite rule: with the header, an existing name is refused, never replaced.
    const bool forbidOverwrite =
        lowerCase(trimmed(request.get_header_value("x-oss-forbid-overwrite"))) == "true";
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (forbidOverwrite && objects.count({bucket, key}) != 0) {
            ++overwritesRefused;
            refuse(409, "FileAlreadyExists",
                   "The object you specified already exists and can not be overwritten.");
            return;
        }
    }

    StoredObject object;
    object.bucket = bucket;
    object.key = key;
    object.contentType = request.get_header_value("Content-Type");
    object.crc64 =
        crc64Bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    char eTag[40];
    std::snprintf(eTag, sizeof eTag, "\"%016llX%08llX\"",
                  static_cast<unsigned long long>(object.crc64),
                  static_cast<unsigned long long>(content.size() & 0xFFFFFFFFu));
    object.eTag = eTag;
    object.content = std::move(content);
    const uint64_t answeredCrc = faulted && fault.corruptCrc ? object.crc64 ^ 1 : object.crc64;
    response.set_header("ETag", object.eTag);
    response.set_header("x-oss-hash-crc64ecma", std::to_string(answeredCrc));
    {
        std::lock_guard<std::mutex> guard(mutex);
        objects[{bucket, key}] = std::move(object);
    }
    response.status = 200;
}

bool CloudEmulator::Impl::objectOfTarget(const std::string& target, std::string& bucket,
                                         std::string& key) {
    // Path style: /<bucket>/<key>, the key percent-encoded; no sub-resources.
    const std::size_t slash = target.find('/', 1);
    return !target.empty() && target[0] == '/' && slash != std::string::npos &&
           target.find('?') == std::string::npos &&
           percentDecode(target.substr(1, slash - 1), bucket) &&
           percentDecode(target.substr(slash + 1), key);
}

void CloudEmulator::Impl::handleHead(const httplib::Request& request, httplib::Response& response) {
    record(recordOf(request));
    const std::string requestId = newRequestId();
    response.set_header("x-oss-request-id", requestId);
    Fault fault;
    if (takeFault(request.path, true, fault)) {
        stall(fault.delayMs);
        if (fault.replaceBody) {
            response.status = fault.status;
            return;
        }
    }
    std::string bucket;
    std::string key;
    if (!objectOfTarget(request.target, bucket, key)) {
        response.status = 400;
        return;
    }
    int status = 200;
    std::string code;
    std::string message;
    checkSignature(request, bucket, key, status, code, message);
    if (!code.empty()) {
        response.status = status;  // a HEAD answer has no body to carry the error document
        return;
    }
    StoredObject object;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto found = objects.find({bucket, key});
        if (found == objects.end()) {
            response.status = 404;
            return;
        }
        object = found->second;
    }
    response.status = 200;
    response.set_header("ETag", object.eTag);
    response.set_header("x-oss-hash-crc64ecma", std::to_string(object.crc64));
    response.set_content(std::move(object.content), object.contentType.empty()
                                                        ? "application/octet-stream"
                                                        : object.contentType.c_str());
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
    impl->server->Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "HEAD" && !isJsonPath(request.path)) {
            impl->handleHead(request, response);
        } else {
            impl->handle(request, response);
        }
    });
    impl->server->Put(".*", [impl](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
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

void CloudEmulator::setFault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults[path] = fault;
}

void CloudEmulator::clearFaults() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->faults.clear();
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
    return m_impl->stopSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_impl->heldTotal - m_impl->heldBase >= count;
    });
}

void CloudEmulator::releaseHeld() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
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
    object.eTag = "\"" + std::to_string(object.crc64) + "\"";
    object.content = content;
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->objects[{bucket, key}] = std::move(object);
    return true;
}

void CloudEmulator::clearObjects() {
    std::lock_guard<std::mutex> guard(m_impl->mutex);
    m_impl->objects.clear();
    m_impl->overwritesRefused = 0;
}

uint64_t CloudEmulator::crc64(const std::string& bytes) {
    return crc64Bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace cloud_emulator
