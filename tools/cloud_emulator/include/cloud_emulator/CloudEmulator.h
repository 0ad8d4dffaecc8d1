// A local stand-in for the cloud service, for tests, benchmarks, the demo and integrators: an
// HTTPS server on loopback that serves the calibration exchange, the two "/sdk/..." endpoints and
// an object store (PUT and HEAD /<bucket>/<key>, path style, checked against the temporary
// credentials it issued; "x-oss-forbid-overwrite: true" refuses an existing name with 409
// FileAlreadyExists), records every request and answers with injected faults on demand. Link
// faults (rate, latency, stalls, resets) come from a FaultyLink in front of it.
//
// It makes its own certificate authority and server certificate at start (or loads given ones)
// and writes the authority's certificate where the client's "caBundle" setting can point.
// Wire formats: docs/corvane-wire-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cloud_emulator {

constexpr char kCalibrationPath[] = "/calibration/exchange";
constexpr char kStorageCredentialsPath[] = "/sdk/ossSTS/pic/create";
constexpr char kEyeImageRecordPath[] = "/sdk/eyeImage/data/create";
// The fault key that applies to every object-store request (after its exact path, before "*").
constexpr char kObjectStoreFaults[] = "object-store";
// The bucket the issued credentials grant.
constexpr char kBucket[] = "eye-images";

struct EmulatorOptions {
    std::string host = "127.0.0.1";  // address to listen on
    int port = 0;                    // 0: an ephemeral port
    // Where to write the authority's certificate (PEM); empty writes nothing.
    std::string caBundlePath;
    // Names the generated server certificate is valid for: IP addresses or DNS names.
    std::vector<std::string> certificateNames = {"127.0.0.1", "localhost"};
    // Given PEM files instead of generated ones (all three, or none).
    std::string certificateFile;
    std::string privateKeyFile;
    std::string caCertificateFile;
    // When non-empty, requests must carry exactly this "accessKey".
    std::string accessKey;
    // Answered as "endpoint" of the storage credentials; empty: this emulator's own
    // "<host>:<port>", whose object store takes the upload.
    std::string storageEndpoint;
    // When non-empty, every issued AccessKeyId, AccessKeySecret and SecurityToken begins with this
    // text (after the id's "STS."), so a test can look for them wherever they must not travel.
    std::string credentialMarker;
};

// Temporary object-store credentials as the credentials endpoint issues them: fresh random
// values for every answer, valid for this emulator's object store until it stops.
struct StorageCredentials {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
    std::string bucket;
    std::string endpoint;
    std::string filePath;
};

// One object as the store holds it.
struct StoredObject {
    std::string bucket;
    std::string key;  // decoded
    std::string content;
    std::string contentType;
    std::string eTag;  // quoted, as answered
    uint64_t crc64 = 0;
};

// What the emulator answers instead of (or before) its normal answer. A replaced answer stores
// nothing.
struct Fault {
    int status = 200;
    int delayMs = 0;           // waits this long before answering (ended early by stop)
    bool replaceBody = false;  // answer body below instead of the normal answer
    std::string body;
    std::string location;     // "Location" header, for redirects
    bool hold = false;        // waits until the test calls releaseHeld(), then answers
    std::string contentType;  // of a replaced body; empty: JSON
    bool drop = false;        // sends the status line and headers, then closes mid-body
    bool corruptCrc = false;  // object store: stores, but answers a wrong CRC-64
    int remaining = -1;       // applies to this many requests, then ends; -1: until cleared

    static Fault httpStatus(int status);  // that status, with an empty body
    static Fault redirect(int status, const std::string& location);
    static Fault delay(int milliseconds);           // then the normal answer
    static Fault held();                            // held until releaseHeld(), then normal
    static Fault emptyBody();                       // 200 without a body
    static Fault nonJson();                         // 200 with a text that is not JSON
    static Fault rawBody(const std::string& body);  // 200 with exactly this body
    static Fault failureEnvelope(const std::string& code, const std::string& message);
    static Fault resultNotString();  // success envelope whose "result" is a number
    // A success envelope whose "result" decodes to exactly answerBytes deterministic bytes.
    static Fault largeBody(std::size_t answerBytes);
    // The object store's error document <Error> with this code and message, and that status.
    static Fault storeError(int status, const std::string& code, const std::string& message);
    // That status with exactly this body (of type text/plain).
    static Fault statusWithBody(int status, const std::string& body);
    static Fault dropConnection();
    static Fault wrongCrc();
    // The same fault for the next count requests only, then the normal answer again.
    Fault times(int count) const;
};

struct RecordedRequest {
    std::string method;
    std::string path;                                 // decoded
    std::string target;                               // as sent: percent-encoding and query intact
    std::multimap<std::string, std::string> headers;  // as received
    std::string body;  // not kept for object uploads: objects() holds what was stored
    // For the calibration exchange: "param" Base64-decoded, and after zlib inflation when it
    // was a zlib stream.
    std::vector<unsigned char> param;
    std::vector<unsigned char> payload;
    bool payloadWasCompressed = false;

    // The value of a header (case-insensitive name), or empty.
    std::string header(const std::string& name) const;
};

class CloudEmulator {
  public:
    explicit CloudEmulator(EmulatorOptions options = EmulatorOptions());
    ~CloudEmulator();  // stops
    CloudEmulator(const CloudEmulator&) = delete;
    CloudEmulator& operator=(const CloudEmulator&) = delete;

    // Makes or loads the certificates, writes the bundle and starts serving on its own threads.
    // Returns false with a reason in error when it cannot.
    bool start(std::string* error = nullptr);
    void stop();

    int port() const;
    std::string baseUrl() const;         // "https://127.0.0.1:<port>"
    std::string calibrationUrl() const;  // baseUrl() + kCalibrationPath

    // Applies fault to every request for path ("*": every path) until cleared.
    void setFault(const std::string& path, const Fault& fault);
    void clearFaults();

    std::vector<RecordedRequest> requests() const;
    // The recorded requests for one path only, e.g. the registrations at kEyeImageRecordPath.
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    void clearRequests();

    // Hand-over for tests: waits until `count` requests have been held by a held() fault since
    // the faults were last cleared (false when timeoutMs passed first), and lets every request
    // held so far answer.
    bool waitForHeld(std::size_t count, int timeoutMs);
    void releaseHeld();
    // Credentials exactly as the credentials endpoint would issue them for accessKey.
    StorageCredentials issueCredentials(const std::string& accessKey = "emulator");
    // Every credential set issued so far (by the endpoint or issueCredentials), oldest first.
    std::vector<StorageCredentials> issuedCredentials() const;
    // Answers later credential requests with this storage endpoint ("host:port"), for instance
    // that of a FaultyLink in front of this emulator; empty: the emulator's own.
    void setStorageEndpoint(const std::string& endpoint);
    // Uploads the store refused because the name was taken and overwriting was forbidden, since
    // the objects were last cleared.
    std::size_t overwritesRefused() const;
    // Places an object in the store as if it had been uploaded (another device's, say).
    bool putObject(const std::string& bucket, const std::string& key, const std::string& content);
    // The object store's content, ordered by bucket and key.
    std::vector<StoredObject> objects() const;
    // False when there is no such object.
    bool object(const std::string& bucket, const std::string& key, StoredObject& found) const;
    void clearObjects();

    // CRC-64/XZ as the object store computes it for "x-oss-hash-crc64ecma".
    static uint64_t crc64(const std::string& bytes);

    // The emulator's deterministic answer to a calibration payload: its length as 4 bytes
    // little-endian, then every payload byte XOR 0xA5.
    static std::vector<unsigned char> calibrationAnswer(const std::vector<unsigned char>& payload);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace cloud_emulator
