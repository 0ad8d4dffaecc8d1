// The object store's request and answer forms, as plain functions without I/O: URL forms, the
// version-1 string to sign, the HTTP date, content types and the retry rule (the error document's
// reader is ossErrorDocument.h). Everything that reads outside text here bounds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {
namespace oss {

// An endpoint "[scheme://]host[:port][/]" taken apart. host is an IPv4 dotted quad, a bracketed
// IPv6 literal or a DNS name of letters, digits, '-' and '.'; nothing else (no user part, no
// path, query or fragment) is accepted.
struct Endpoint {
    std::string scheme;  // lower case; the given default when the endpoint has none
    std::string host;    // as given, brackets included for IPv6
    std::string port;    // digits, or empty
    bool ipLiteral = false;
};
bool parseEndpoint(const std::string& text, const std::string& defaultScheme, Endpoint& endpoint);

// Bucket names: 3 to 63 of lower-case letters, digits and '-', neither first nor last '-'.
bool isValidBucketName(const std::string& bucket);
// Object names: 1 to 1023 bytes.
bool isValidObjectKey(const std::string& key);
// A text that can stand in a header value: no control characters.
bool isHeaderSafe(const std::string& text);

// Every byte except letters, digits and "-_.~" as %XX (upper-case hex).
std::string percentEncode(const std::string& text);

// Path style "scheme://host[:port]/bucket/key" for an IP literal, virtual-hosted
// "scheme://bucket.host[:port]/key" otherwise; the key percent-encoded.
std::string objectUrl(const Endpoint& endpoint, const std::string& bucket, const std::string& key);

// RFC 1123 date in GMT, e.g. "Sun, 22 Nov 2015 08:16:38 GMT".
std::string httpDate(std::chrono::system_clock::time_point moment);

// The Content-Type for a file name by its extension; unknown ones (".piz" among them) get
// "application/octet-stream".
std::string contentTypeFor(const std::string& path);

// The version-1 string to sign: VERB, Content-MD5, Content-Type, Date, each followed by "\n",
// then the canonicalized x-oss headers and the canonicalized resource.
std::string stringToSignV1(const std::string& verb, const std::string& contentMd5,
                           const std::string& contentType, const std::string& date,
                           const std::string& canonicalizedOssHeaders,
                           const std::string& canonicalizedResource);

// Whether an attempt that ended this way is tried again: transport failures with CURLcode 7, 18,
// 23, 28, 52, 55 or 56, and 35 (the TLS handshake failed: reset or closed) unless the server's
// certificate failed verification; HTTP 500 to 598; HTTP 403 whose error code is
// RequestTimeTooSkewed. curlCode 0 means the answer arrived, with httpStatus and errorCode.
bool isRetryable(int curlCode, long httpStatus, const std::string& errorCode,
                 bool certificateRejected = false);

// The delay before retry number retry (0 for the first): base, 2 * base, 4 * base, ...
std::chrono::milliseconds retryDelay(int retry, int baseDelayMs);

}  // namespace oss
}  // namespace corvane
