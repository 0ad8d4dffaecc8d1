// Our client of the object store's REST protocol: exactly what the upload worker needs, one
// PutObject of a local file with temporary (STS) credentials, over HTTPS only. The protocol
// facts are in docs/object-storage-protocol.md.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {
namespace oss {

// Process-wide set-up of the transport library. Guarded by one flag: a second InitializeSdk does
// nothing, ShutdownSdk does nothing unless initialised and clears the flag. libcurl counts its
// global set-ups, so this pair and the HTTP transport's manager do not undo each other.
void InitializeSdk();
void ShutdownSdk();
bool IsSdkInitialized();

// Defaults that govern one storage request.
struct ClientConfiguration {
    // An endpoint without a scheme gets this one. Only "https" is ever used: any other scheme,
    // here or in the endpoint, is refused before anything is sent.
    std::string scheme = "https";
    long connectTimeoutMs = 5000;  // establishing the connection, TLS included
    // The store's request time-out, read as "no progress": an attempt is given up once no byte
    // has moved (sent, acknowledged by the peer or received) for this long. A slow link that
    // keeps moving is never cut.
    long requestTimeoutMs = 10000;
    // The whole attempt is still bounded, generously: the file at this floor rate (64 kbit/s),
    // plus transferSlackMs. A dead-slow link cannot hold the caller for ever.
    long long floorBytesPerSecond = 8000;
    long transferSlackMs = 60000;
    // Upload rate cap in bytes per second; 0: none. The floor rate above is halved below it.
    long long maxSendBytesPerSecond = 0;
    int maxRetries = 3;          // at most this many attempts after the first (0 to 10)
    int retryBaseDelayMs = 300;  // the delays between attempts: 300, 600, 1200 ms
    // Never replace an object: the upload carries "x-oss-forbid-overwrite: true" (signed like
    // every x-oss- header). When the name is taken, a HEAD tells whether the object there is this
    // very file (an earlier attempt that arrived after it was given up).
    bool forbidOverwrite = true;
    // When set and true, a running attempt is abandoned (its connection reset) and no further
    // attempt starts: the caller is stopping. Read from the transfer's thread.
    const std::atomic<bool>* cancel = nullptr;
    // PEM bundle that replaces the system trust store; empty: the client's "caBundle" setting.
    // Certificate and host name are verified either way.
    std::string caFile;
    bool verifyCrc64 = true;  // compare the store's CRC-64 of the object with the bytes sent
    // The transport's debug trace on standard output: headers with credentials masked, body
    // sizes only.
    bool debugTrace = false;
};

// Code: the service's own code from its error document, "ParseXMLError" (an error answer that
// is no such document), "ServerError:<status>" (an error answer without a body) or
// "ClientError:<n>" (n = 200000 + libcurl's code for a transport failure, 100001 for a CRC
// mismatch; docs/object-storage-protocol.md lists the rest). Message and RequestId may hold
// text from the server (bounded, but not escaped): escape them before they reach a log.
struct OssError {
    std::string Code;
    std::string Message;
    std::string RequestId;
};

class PutObjectOutcome {
  public:
    bool isSuccess() const { return m_success; }
    const OssError& error() const { return m_error; }
    const std::string& eTag() const { return m_eTag; }
    const std::string& requestId() const { return m_requestId; }
    int attempts() const { return m_attempts; }
    // Success without a new copy: the name already held an object with this file's CRC-64.
    bool foundStored() const { return m_foundStored; }
    // The name holds another object (overwriting was forbidden): the file needs another name.
    bool nameTaken() const { return m_nameTaken; }
    // The failure says nothing can be stored now, whatever the file: the store could not be
    // reached or secured, refused the credentials, failed itself (5xx), or the caller cancelled.
    // False when it concerns this file: the store refused it (other 4xx), it could not be read,
    // its CRC-64 differed, or its body had begun to move when the attempt failed.
    bool storeUnavailable() const { return m_storeUnavailable; }

  private:
    friend class OssClient;
    bool m_success = false;
    bool m_foundStored = false;
    bool m_nameTaken = false;
    bool m_storeUnavailable = false;
    OssError m_error;
    std::string m_eTag;
    std::string m_requestId;
    int m_attempts = 0;
};

class OssClient {
  public:
    OssClient(const std::string& endpoint, const std::string& accessKeyId,
              const std::string& accessKeySecret, const std::string& securityToken,
              const ClientConfiguration& configuration);

    // Sends the file at localPath (streamed from disk, never loaded whole) as bucket/key, with
    // the retries of the configuration. Blocks the calling thread; safe to call from several
    // threads at once. The credentials never reach a log, the trace or a file. An attempt that
    // is given up (no progress, the whole-transfer bound, a cancel) resets its connection, so no
    // rest of its body reaches the store.
    PutObjectOutcome PutObject(const std::string& bucket, const std::string& key,
                               const std::string& localPath) const;

  private:
    std::string m_endpoint;
    std::string m_accessKeyId;
    std::string m_accessKeySecret;
    std::string m_securityToken;
    ClientConfiguration m_configuration;
};

// Exposed for tests: the version-1 Authorization header value "OSS <id>:<signature>".
std::string authorizationV1(const std::string& verb, const std::string& contentMd5,
                            const std::string& contentType, const std::string& date,
                            const std::string& canonicalizedOssHeaders,
                            const std::string& canonicalizedResource,
                            const std::string& accessKeyId, const std::string& accessKeySecret);

// CRC-64/XZ (ECMA-182, reflected), the store's object checksum; continue with the previous value.
uint64_t crc64Xz(uint64_t crc, const void* data, std::size_t length);

// The whole-attempt bound of the configuration for a file of size bytes, in milliseconds.
long long transferLimitMs(const ClientConfiguration& configuration, uint64_t size);

}  // namespace oss
}  // namespace corvane
