#include "ossClient/OssClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fileOpen.h"
#include "base/pathText.h"
#include "cloudClient/httpsHandle.h"
#include "ossClient/ossErrorDocument.h"
#include "ossClient/ossProtocol.h"
#include "ossClient/uploadSocket.h"

namespace corvane {
namespace oss {

namespace {

constexpr char kUserAgent[] = "Corvane-ObjectStoreClient/1.0";
constexpr uint64_t kMaxObjectBytes = 5ULL * 1024 * 1024 * 1024;
constexpr size_t kMaxHeaderValue = 256;
constexpr int kMaxRetries = 10;

// Codes of the failures this client finds itself (the rest come from libcurl or the store).
constexpr char kCrcMismatch[] = "ClientError:100001";
constexpr char kInvalidArgument[] = "ClientError:100002";
constexpr int kUnsupportedScheme = CURLE_UNSUPPORTED_PROTOCOL;  // 200001
constexpr int kMalformedEndpoint = CURLE_URL_MALFORMAT;         // 200003
constexpr int kLocalFileUnreadable = CURLE_READ_ERROR;          // 200026
constexpr int kGivenUp = CURLE_OPERATION_TIMEDOUT;              // 200028
constexpr int kCancelled = CURLE_ABORTED_BY_CALLBACK;           // 200042
constexpr long kCancelPollMs = 20;  // how soon a wait between attempts notices a cancel
constexpr char kFileAlreadyExists[] = "FileAlreadyExists";

std::mutex s_sdkLock;
bool s_sdkInitialized = false;  // guarded by s_sdkLock

std::string clientErrorCode(int curlCode) {
    return "ClientError:" + std::to_string(200000 + curlCode);
}

// The local file, read by libcurl through read() in the pieces it asks for, never whole. The
// CRC-64 of exactly the bytes handed over is kept on the way.
class UploadSource {
  public:
    explicit UploadSource(const std::string& path) {
        const std::filesystem::path file = toFsPath(path);
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            return;
        }
        const auto size = std::filesystem::file_size(file, error);
        if (error) {
            return;
        }
        m_size = static_cast<uint64_t>(size);
        m_file = openFile(path, "rb");
    }
    ~UploadSource() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    uint64_t size() const { return m_size; }
    uint64_t sent() const { return m_sent; }
    uint64_t crc() const { return m_crc; }
    // True when the file ended or failed before its size at the start.
    bool failed() const { return m_failed; }

    // Back to the first byte, for a new attempt or when libcurl must send the body again.
    bool rewind() {
        m_sent = 0;
        m_crc = 0;
        m_failed = false;
        return std::fseek(m_file, 0, SEEK_SET) == 0;
    }

    static size_t read(char* buffer, size_t size, size_t count, void* target) {
        UploadSource& source = *static_cast<UploadSource*>(target);
        const uint64_t remaining = source.m_size - source.m_sent;
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size * count, remaining));
        if (wanted == 0) {
            return 0;
        }
        const size_t got = std::fread(buffer, 1, wanted, source.m_file);
        if (got == 0) {
            source.m_failed = true;  // shrunk or unreadable: the declared length cannot be sent
            return CURL_READFUNC_ABORT;
        }
        source.m_crc = crc64Xz(source.m_crc, buffer, got);
        source.m_sent += got;
        return got;
    }

    static int seek(void* target, curl_off_t offset, int origin) {
        UploadSource& source = *static_cast<UploadSource*>(target);
        if (offset != 0 || origin != SEEK_SET) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        return source.rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }

  private:
    std::FILE* m_file = nullptr;
    uint64_t m_size = 0;
    uint64_t m_sent = 0;
    uint64_t m_crc = 0;
    bool m_failed = false;
};

// What one attempt got back: the three headers that matter and a bounded error body.
struct Answer {
    std::string requestId;
    std::string eTag;
    std::string crc64;
    std::string body;

    static size_t header(char* data, size_t size, size_t count, void* target) {
        Answer& answer = *static_cast<Answer*>(target);
        const size_t length = size * count;
        const std::string line(data, length);
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new response (after "100 Continue", say): forget the previous one's headers.
            answer.requestId.clear();
            answer.eTag.clear();
            answer.crc64.clear();
            return length;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return length;
        }
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        const size_t first = line.find_first_not_of(" \t", colon + 1);
        const size_t last = line.find_last_not_of(" \t\r\n");
        const std::string value =
            first == std::string::npos || last < first
                ? std::string()
                : line.substr(first, std::min(last + 1 - first, kMaxHeaderValue));
        if (name == "x-oss-request-id") {
            answer.requestId = value;
        } else if (name == "etag") {
            answer.eTag = value;
        } else if (name == "x-oss-hash-crc64ecma") {
            answer.crc64 = value;
        }
        return length;
    }

    // Keeps at most kMaxErrorDocument bytes and takes (discards) the rest, so an endless body
    // costs time only up to the request's limit and never memory.
    static size_t collect(char* data, size_t size, size_t count, void* target) {
        Answer& answer = *static_cast<Answer*>(target);
        const size_t length = size * count;
        const size_t room =
            kMaxErrorDocument + 1 - std::min(answer.body.size(), kMaxErrorDocument + 1);
        answer.body.append(data, std::min(length, room));
        return length;
    }
};

bool parseDecimal(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

// Everything an attempt needs that stays the same between attempts.
struct RequestPlan {
    std::string url;
    std::string contentType;
    std::string canonicalizedOssHeaders;
    std::string canonicalizedResource;
    std::string caFile;         // empty: the platform's trust store
    std::string securityToken;  // trimmed; empty: none
    bool forbidOverwrite = false;
};

struct AttemptResult {
    bool success = false;
    int curlCode = 0;  // 0: an answer arrived
    long status = 0;
    bool certificateRejected = false;
    bool bodyMoved = false;  // some of the body left and was taken by the peer
    OssError error;
    std::string eTag;
    std::string requestId;
    std::string crc64;  // the answer's x-oss-hash-crc64ecma, as sent
};

// Owner of a header list.
struct HeaderList {
    curl_slist* list = nullptr;
    bool append(const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            return false;
        }
        list = longer;
        return true;
    }
    ~HeaderList() { curl_slist_free_all(list); }
};

AttemptResult transportFailure(int curlCode, const std::string& message) {
    AttemptResult result;
    result.curlCode = curlCode;
    result.error.Code = clientErrorCode(curlCode);
    result.error.Message = message;
    return result;
}

// The error of an answer outside 2xx, from its body.
OssError errorOfAnswer(long status, const Answer& answer) {
    OssError error;
    ErrorDocument document;
    if (answer.body.empty()) {
        error.Code = "ServerError:" + std::to_string(status);
        error.Message = "the store answered status " + std::to_string(status) + " without a body";
    } else if (parseErrorDocument(answer.body, document)) {
        error.Code =
            document.code.empty() ? "ServerError:" + std::to_string(status) : document.code;
        error.Message = document.message;
        error.RequestId = document.requestId;
    } else {
        error.Code = "ParseXMLError";
        error.Message = "the store's answer with status " + std::to_string(status) +
                        " is not an error document";
    }
    if (error.RequestId.empty()) {
        error.RequestId = answer.requestId;
    }
    return error;
}

// Watches one attempt from libcurl's progress callback: gives it up when nothing has moved for
// the no-progress limit, when it outlasts its whole-transfer bound, or on the caller's cancel.
// Progress counts what libcurl sent and received and what the peer acknowledged: after the last
// byte is handed to the system, its buffers may hold many seconds of a slow link, and those
// seconds still move.
class AttemptWatch {
  public:
    enum class Verdict { kRunning, kNoProgress, kTooLong, kCancelled };

    AttemptWatch(long noProgressMs, long long transferLimitMs, const std::atomic<bool>* cancel)
        : m_noProgress(noProgressMs),
          m_limit(transferLimitMs),
          m_cancel(cancel),
          m_start(std::chrono::steady_clock::now()),
          m_lastMove(m_start) {}

    Verdict verdict() const { return m_verdict; }
    // The connection may close the ordinary way: the exchange ended with an answer.
    void answered() { m_answered = true; }

    static int progress(void* target, curl_off_t, curl_off_t received, curl_off_t,
                        curl_off_t sent) {
        return static_cast<AttemptWatch*>(target)->check(received, sent) ? 0 : 1;
    }

    // libcurl hands over every socket it opens for the attempt here (the only place it does
    // while the transfer runs), and closes each one in closeSocket.
    static int socketOpened(void* target, curl_socket_t socket, curlsocktype) {
        static_cast<AttemptWatch*>(target)->m_sockets.push_back(static_cast<SocketHandle>(socket));
        return CURL_SOCKOPT_OK;
    }

    // With a reset unless an answer came, so nothing of an abandoned body still flows from the
    // system's buffers to the store.
    static int closeSocket(void* target, curl_socket_t socket) {
        AttemptWatch& watch = *static_cast<AttemptWatch*>(target);
        const SocketHandle handle = static_cast<SocketHandle>(socket);
        watch.m_sockets.erase(std::remove(watch.m_sockets.begin(), watch.m_sockets.end(), handle),
                              watch.m_sockets.end());
        return watch.m_answered ? closeGracefully(handle) : closeWithReset(handle);
    }

  private:
    bool check(curl_off_t received, curl_off_t sent) {
        const auto now = std::chrono::steady_clock::now();
        if (m_cancel != nullptr && m_cancel->load()) {
            m_verdict = Verdict::kCancelled;
            return false;
        }
        uint64_t acknowledged = 0;
        for (const SocketHandle socket : m_sockets) {
            acknowledged += acknowledgedBytes(socket);
        }
        if (received != m_received || sent != m_sent || acknowledged != m_acknowledged) {
            m_received = received;
            m_sent = sent;
            m_acknowledged = acknowledged;
            m_lastMove = now;
        } else if (now - m_lastMove >= m_noProgress) {
            m_verdict = Verdict::kNoProgress;
            return false;
        }
        if (now - m_start >= m_limit) {
            m_verdict = Verdict::kTooLong;
            return false;
        }
        return true;
    }

    std::chrono::milliseconds m_noProgress;
    std::chrono::milliseconds m_limit;
    const std::atomic<bool>* m_cancel;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastMove;
    curl_off_t m_received = 0;
    curl_off_t m_sent = 0;
    uint64_t m_acknowledged = 0;
    std::vector<SocketHandle> m_sockets;  // open, of this attempt
    bool m_answered = false;
    Verdict m_verdict = Verdict::kRunning;
};

// One signed request: "PUT" with the file as its body, or "HEAD" without one (source null).
AttemptResult performOnce(const char* verb, const RequestPlan& plan,
                          const ClientConfiguration& configuration, const std::string& accessKeyId,
                          const std::string& accessKeySecret, UploadSource* source) {
    if (source != nullptr && !source->rewind()) {
        return transportFailure(kLocalFileUnreadable, "the local file cannot be read");
    }
    const uint64_t size = source != nullptr ? source->size() : 0;
    const long long limitMs = transferLimitMs(configuration, size);
    // Declared before the handle: libcurl may close the connection (through the watch) only
    // when the handle is cleaned up.
    AttemptWatch watch(configuration.requestTimeoutMs, limitMs, configuration.cancel);
    CHttpsHandle easy;
    if (easy.get() == nullptr) {
        return transportFailure(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    }
    CURL* curl = easy.get();
    // libcurl's own whole-transfer limit stays as a backstop behind the watch's.
    const CURLcode secured =
        easy.secure(plan.caFile.empty() ? nullptr : plan.caFile.c_str(),
                    HttpsLimits{configuration.connectTimeoutMs,
                                static_cast<long>(std::min<long long>(limitMs + 5000, 0x7FFFFFFF))},
                    configuration.debugTrace);
    if (secured != CURLE_OK) {
        return transportFailure(secured, curl_easy_strerror(secured));
    }

    // A fresh date, and so a fresh signature, for every attempt.
    const std::string date = httpDate(std::chrono::system_clock::now());
    const std::string contentType = source != nullptr ? plan.contentType : std::string();
    HeaderList headers;
    bool built = headers.append("Date: " + date) &&
                 headers.append(contentType.empty() ? std::string("Content-Type:")
                                                    : "Content-Type: " + contentType) &&
                 headers.append("Accept:");
    if (plan.forbidOverwrite && source != nullptr) {
        built = built && headers.append("x-oss-forbid-overwrite: true");
    }
    if (!plan.securityToken.empty()) {
        built = built && headers.append("x-oss-security-token: " + plan.securityToken);
    }
    const std::string canonicalHeaders =
        (plan.forbidOverwrite && source != nullptr ? std::string("x-oss-forbid-overwrite:true\n")
                                                   : std::string()) +
        plan.canonicalizedOssHeaders;
    built = built && headers.append("Authorization: " +
                                    authorizationV1(verb, "", contentType, date, canonicalHeaders,
                                                    plan.canonicalizedResource, accessKeyId,
                                                    accessKeySecret));
    if (!built) {
        return transportFailure(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }

    Answer answer;
    curl_easy_setopt(curl, CURLOPT_URL, plan.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    if (source != nullptr) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source->size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, UploadSource::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, source);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, UploadSource::seek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, source);
        if (configuration.maxSendBytesPerSecond > 0) {
            curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE,
                             static_cast<curl_off_t>(configuration.maxSendBytesPerSecond));
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Answer::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Answer::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AttemptWatch::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, AttemptWatch::socketOpened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, AttemptWatch::closeSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &watch);

    const CURLcode performed = curl_easy_perform(curl);
    // Whatever stays open past here (only after an answer) closes the ordinary way with the
    // handle; the connection of a failed attempt has already been reset by libcurl's close.
    if (performed == CURLE_OK) {
        watch.answered();
    }
    const bool bodyMoved = source != nullptr && source->sent() > 0;
    if (source != nullptr && source->failed()) {
        return transportFailure(kLocalFileUnreadable,
                                "the local file could not be read to the length it had");
    }
    if (performed != CURLE_OK) {
        AttemptResult failed;
        switch (watch.verdict()) {
            case AttemptWatch::Verdict::kNoProgress:
                failed =
                    transportFailure(kGivenUp, "no byte moved for " +
                                                   std::to_string(configuration.requestTimeoutMs) +
                                                   " ms; the attempt was given up");
                break;
            case AttemptWatch::Verdict::kTooLong:
                failed = transportFailure(kGivenUp, "the attempt outlasted its bound of " +
                                                        std::to_string(limitMs) +
                                                        " ms for the file's size");
                break;
            case AttemptWatch::Verdict::kCancelled:
                failed =
                    transportFailure(kCancelled, "the attempt was abandoned: the client stops");
                break;
            case AttemptWatch::Verdict::kRunning:
                failed = transportFailure(performed, curl_easy_strerror(performed));
                break;
        }
        // With OpenSSL a certificate that fails verification ends the handshake with its own
        // code; any other handshake failure is a reset or close on the way.
        failed.certificateRejected = performed == CURLE_PEER_FAILED_VERIFICATION;
        failed.bodyMoved = bodyMoved;
        return failed;
    }
    AttemptResult result;
    result.bodyMoved = bodyMoved;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.requestId = answer.requestId;
    result.crc64 = answer.crc64;
    if (result.status < 200 || result.status > 299) {
        result.error = errorOfAnswer(result.status, answer);
        return result;
    }
    if (source == nullptr) {
        result.success = true;
        return result;
    }
    // Stored: check that what the store holds is what was meant.
    uint64_t storedCrc = 0;
    if (source->sent() != source->size()) {
        result.error.Code = kCrcMismatch;
        result.error.Message = "the store answered before the whole file was sent";
    } else if (configuration.verifyCrc64 && !answer.crc64.empty() &&
               (!parseDecimal(answer.crc64, storedCrc) || storedCrc != source->crc())) {
        result.error.Code = kCrcMismatch;
        result.error.Message = "the CRC-64 of the stored object differs from that of the file sent";
    } else {
        result.success = true;
        result.eTag = answer.eTag;
    }
    result.error.RequestId = answer.requestId;
    return result;
}

// The CRC-64/XZ of the whole file, read in pieces; false when it cannot be read to its size.
bool fileCrc64(const std::string& path, uint64_t expectedSize, uint64_t& crc) {
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<unsigned char> buffer(64 * 1024);
    uint64_t total = 0;
    crc = 0;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0) {
            break;
        }
        crc = crc64Xz(crc, buffer.data(), got);
        total += got;
    }
    const bool whole = std::ferror(file) == 0 && total == expectedSize;
    std::fclose(file);
    return whole;
}

// Whether a failed attempt says that nothing can be stored now, whatever the file.
bool storeUnavailable(const AttemptResult& result) {
    if (result.curlCode == kLocalFileUnreadable) {
        return false;  // the file's own trouble
    }
    if (result.curlCode != 0) {
        // A transfer that failed after its body had begun to move met this file's size or luck
        // on a link that works; one that never got going met a link or store that does not.
        return result.curlCode == kCancelled || !result.bodyMoved;
    }
    return result.status == 403 || result.status >= 500;
}

// Sleeps the delay before a retry; false when a cancel came meanwhile.
bool waitBeforeRetry(std::chrono::milliseconds delay, const std::atomic<bool>* cancel) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (cancel != nullptr && cancel->load()) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(kCancelPollMs), until - std::chrono::steady_clock::now()));
    }
    return cancel == nullptr || !cancel->load();
}

}  // namespace

void InitializeSdk() {
    std::lock_guard<std::mutex> guard(s_sdkLock);
    if (!s_sdkInitialized) {
        s_sdkInitialized = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    }
}

void ShutdownSdk() {
    std::lock_guard<std::mutex> guard(s_sdkLock);
    if (s_sdkInitialized) {
        curl_global_cleanup();
        s_sdkInitialized = false;
    }
}

bool IsSdkInitialized() {
    std::lock_guard<std::mutex> guard(s_sdkLock);
    return s_sdkInitialized;
}

std::string authorizationV1(const std::string& verb, const std::string& contentMd5,
                            const std::string& contentType, const std::string& date,
                            const std::string& canonicalizedOssHeaders,
                            const std::string& canonicalizedResource,
                            const std::string& accessKeyId, const std::string& accessKeySecret) {
    const std::string text = stringToSignV1(verb, contentMd5, contentType, date,
                                            canonicalizedOssHeaders, canonicalizedResource);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha1(), accessKeySecret.data(), static_cast<int>(accessKeySecret.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
             &digestLength) == nullptr) {
        return std::string();
    }
    unsigned char signature[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int signatureLength = EVP_EncodeBlock(signature, digest, static_cast<int>(digestLength));
    return "OSS " + accessKeyId + ":" +
           std::string(reinterpret_cast<const char*>(signature),
                       static_cast<size_t>(std::max(signatureLength, 0)));
}

long long transferLimitMs(const ClientConfiguration& configuration, uint64_t size) {
    long long floor = std::max<long long>(configuration.floorBytesPerSecond, 1);
    if (configuration.maxSendBytesPerSecond > 0) {
        floor = std::max<long long>(std::min(floor, configuration.maxSendBytesPerSecond / 2), 1);
    }
    const uint64_t perSecond = static_cast<uint64_t>(floor);
    const long long scaled = static_cast<long long>(size / perSecond) * 1000 +
                             static_cast<long long>((size % perSecond) * 1000 / perSecond);
    return scaled + std::max<long long>(configuration.transferSlackMs, 0);
}

OssClient::OssClient(const std::string& endpoint, const std::string& accessKeyId,
                     const std::string& accessKeySecret, const std::string& securityToken,
                     const ClientConfiguration& configuration)
    : m_endpoint(endpoint),
      m_accessKeyId(accessKeyId),
      m_accessKeySecret(accessKeySecret),
      m_securityToken(securityToken),
      m_configuration(configuration) {}

PutObjectOutcome OssClient::PutObject(const std::string& bucket, const std::string& key,
                                      const std::string& localPath) const {
    PutObjectOutcome outcome;
    auto refuse = [&outcome](const std::string& code, const std::string& message) {
        outcome.m_error.Code = code;
        outcome.m_error.Message = message;
        return outcome;
    };
    Endpoint endpoint;
    if (!parseEndpoint(m_endpoint, m_configuration.scheme, endpoint)) {
        outcome.m_storeUnavailable = true;
        return refuse(clientErrorCode(kMalformedEndpoint),
                      "the endpoint is not a host name or address with an optional port");
    }
    if (endpoint.scheme != "https") {
        outcome.m_storeUnavailable = true;
        return refuse(clientErrorCode(kUnsupportedScheme),
                      "only https is used; the endpoint's scheme is refused");
    }
    if (!isValidBucketName(bucket)) {
        outcome.m_storeUnavailable = true;
        return refuse(kInvalidArgument, "the bucket name is not valid");
    }
    if (!isValidObjectKey(key)) {
        return refuse(kInvalidArgument, "the object name is empty or longer than 1023 bytes");
    }
    // The key id and token go into header lines: nothing that could end a line or start another.
    if (m_accessKeyId.empty() || m_accessKeySecret.empty() || !isHeaderSafe(m_accessKeyId) ||
        m_accessKeyId.find(':') != std::string::npos || !isHeaderSafe(m_securityToken)) {
        outcome.m_storeUnavailable = true;
        return refuse(kInvalidArgument, "the credentials are empty or unusable");
    }
    UploadSource source(localPath);
    if (!source.isOpen()) {
        return refuse(clientErrorCode(kLocalFileUnreadable), "the local file cannot be opened");
    }
    if (source.size() > kMaxObjectBytes) {
        return refuse(kInvalidArgument, "the local file is larger than 5 GB");
    }

    RequestPlan plan;
    plan.url = objectUrl(endpoint, bucket, key);
    plan.contentType = contentTypeFor(localPath);
    // Values are signed as sent: trimmed.
    const size_t tokenStart = m_securityToken.find_first_not_of(" \t");
    const size_t tokenEnd = m_securityToken.find_last_not_of(" \t");
    plan.securityToken = tokenStart == std::string::npos
                             ? std::string()
                             : m_securityToken.substr(tokenStart, tokenEnd + 1 - tokenStart);
    plan.canonicalizedOssHeaders =
        plan.securityToken.empty() ? "" : "x-oss-security-token:" + plan.securityToken + "\n";
    plan.canonicalizedResource = "/" + bucket + "/" + key;
    plan.caFile = m_configuration.caFile.empty() ? clientCaBundle() : m_configuration.caFile;
    plan.forbidOverwrite = m_configuration.forbidOverwrite;

    const int retries = std::min(std::max(m_configuration.maxRetries, 0), kMaxRetries);
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 &&
            !waitBeforeRetry(retryDelay(attempt - 1, m_configuration.retryBaseDelayMs),
                             m_configuration.cancel)) {
            outcome.m_error.Code = clientErrorCode(kCancelled);
            outcome.m_error.Message = "the upload was abandoned: the client stops";
            outcome.m_storeUnavailable = true;
            return outcome;
        }
        AttemptResult result =
            performOnce("PUT", plan, m_configuration, m_accessKeyId, m_accessKeySecret, &source);
        outcome.m_attempts = attempt + 1;
        if (result.success) {
            outcome.m_success = true;
            outcome.m_storeUnavailable = false;
            outcome.m_error = OssError();
            outcome.m_eTag = result.eTag;
            outcome.m_requestId = result.requestId;
            return outcome;
        }
        outcome.m_error = result.error;
        outcome.m_requestId = result.requestId;
        outcome.m_storeUnavailable = storeUnavailable(result);
        if (result.status == 409 && result.error.Code == kFileAlreadyExists) {
            // The name is taken. An earlier attempt of this very file may have arrived after it
            // was given up: then the object is this file and nothing needs sending again.
            AttemptResult head = performOnce("HEAD", plan, m_configuration, m_accessKeyId,
                                             m_accessKeySecret, nullptr);
            uint64_t stored = 0;
            uint64_t own = 0;
            if (head.success && parseDecimal(head.crc64, stored)) {
                if (fileCrc64(localPath, source.size(), own) && own == stored) {
                    outcome.m_success = true;
                    outcome.m_foundStored = true;
                    outcome.m_storeUnavailable = false;
                    outcome.m_error = OssError();
                    outcome.m_requestId = head.requestId;
                    return outcome;
                }
                outcome.m_nameTaken = true;
                outcome.m_storeUnavailable = false;
                return outcome;
            }
            if (head.curlCode == 0 && head.status != 404) {
                // No CRC to compare, or a refusal: the name cannot be proven ours.
                outcome.m_nameTaken = head.success;
                outcome.m_storeUnavailable = !head.success && storeUnavailable(head);
                return outcome;
            }
            // Gone again (404) or the link failed: the upload is tried again under the name.
            if (head.curlCode != 0) {
                outcome.m_error = head.error;
                outcome.m_storeUnavailable = storeUnavailable(head);
                if (attempt >= retries || !isRetryable(head.curlCode, head.status, head.error.Code,
                                                       head.certificateRejected)) {
                    return outcome;
                }
            } else if (attempt >= retries) {
                return outcome;
            }
            continue;
        }
        if (attempt >= retries || !isRetryable(result.curlCode, result.status, result.error.Code,
                                               result.certificateRejected)) {
            return outcome;
        }
    }
}

}  // namespace oss
}  // namespace corvane
