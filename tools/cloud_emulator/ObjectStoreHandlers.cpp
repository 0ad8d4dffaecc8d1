// The object store: signed uploads (PUT) and reads (HEAD) of /<bucket>/<key>, checked against the
// credentials the emulator issued.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "EmulatorServer.h"
#include "ObjectStoreForms.h"

namespace cloud_emulator {

// Serves the object store: handleObject takes a PUT and handleHead a HEAD, both of a path-style
// target that objectOfTarget splits into a decoded bucket and key. Each records the request and
// consults the object-store faults before anything else, so a replaced or dropped answer stores
// nothing. checkSignature rebuilds the version-1 string to sign and compares it with the HMAC
// under the secret of the issued credentials, and checkUpload adds the body checks on top. An
// empty code is the success signal between them, and the issued table and the objects map are only
// read or written under the mutex.
void CloudEmulator::Impl::checkSignature(const httplib::Request& request, const std::string& bucket,
                                         const std::string& key, int& status, std::string& code,
                                         std::string& message) const {
    status = 403;
    const std::string authorization = request.get_header_value("Authorization");
    const std::size_t colon = authorization.rfind(':');
    // The id is everything between "OSS " and the last colon, so "OSS STS.ab:xyz=" yields id
    // "STS.ab" and signature "xyz=". A missing header reads as empty and fails the prefix test.
    if (authorization.compare(0, 4, "OSS ") != 0 || colon == std::string::npos || colon < 4) {
        code = "AccessDenied";
        message = "The request carries no signature of the form OSS id:signature.";
        return;
    }
    const std::string keyId = authorization.substr(4, colon - 4);
    const std::string signature = authorization.substr(colon + 1);
    // Copied out under the lock so the remaining checks run without holding the mutex.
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
    // The token must be the exact text issued together with this access key id.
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
    // Seconds between the Date header and now, in either direction; a difference of up to 900
    // seconds is accepted.
    const long long skew = static_cast<long long>(sent) - static_cast<long long>(time(nullptr));
    if (skew > 15 * 60 || skew < -15 * 60) {
        code = "RequestTimeTooSkewed";
        message = "The difference between the request time and the current time is too large.";
        return;
    }
    // The version-1 string to sign, from the request as received.
    std::map<std::string, std::string> ossHeaders;
    // Only x-oss- headers take part, with names lowercased and trimmed; the std::map sorts them by
    // name, and a repeated name keeps its last value.
    for (const auto& entry : request.headers) {
        const std::string name = lowerCase(trimmed(entry.first));
        if (name.compare(0, 6, "x-oss-") == 0) {
            ossHeaders[name] = trimmed(entry.second);
        }
    }
    // Example: a PUT without Content-MD5 gives "PUT", an empty line, the Content-Type, the Date,
    // then one "x-oss-name:value" line per header and finally "/eye-images/a.png", built from the
    // decoded bucket and key.
    std::string canonical = request.method + "\n" + request.get_header_value("Content-MD5") + "\n" +
                            request.get_header_value("Content-Type") + "\n" + date + "\n";
    for (const auto& entry : ossHeaders) {
        canonical += entry.first + ":" + entry.second + "\n";
    }
    canonical += "/" + bucket + "/" + key;
    const std::string expected = hmacSha1Base64(credentials.secret, canonical);
    // The length test comes first because CRYPTO_memcmp reads exactly expected.size() bytes of
    // both strings; its running time does not depend on where they differ. An empty expected value
    // never matches.
    if (expected.empty() || expected.size() != signature.size() ||
        CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) != 0) {
        code = "SignatureDoesNotMatch";
        message = "The request signature we calculated does not match the signature you provided.";
        return;
    }
    // Checked only after the signature, so a correctly signed request for another bucket gets
    // AccessDenied rather than a signature error.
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
    // On failure checkSignature leaves 403 and a code; since an empty code is the only success
    // signal, status is set again below.
    checkSignature(request, bucket, key, status, code, message);
    if (!code.empty()) {
        return;
    }
    // 400 covers every later refusal except a missing length.
    status = 400;
    // The key is already decoded, so the 1023 limit counts decoded bytes.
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
    // A text comparison with the decimal byte count: "0012" or "+12" for a 12-byte body is refused
    // as IncompleteBody.
    if (request.get_header_value("Content-Length") != std::to_string(content.size())) {
        code = "IncompleteBody";
        message = "The body is not as long as Content-Length says.";
        return;
    }
    // Content-MD5 is optional; when present it must equal the Base64 MD5 of the received body
    // exactly.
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
    // Only a plain decimal of at most 11 digits is used for the reservation, which stoull then
    // cannot overflow, and the reservation is capped at 64 MiB; the body itself is appended as it
    // arrives, whatever the header says.
    if (!length.empty() && length.size() < 12 &&
        std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        content.reserve(std::min<std::size_t>(std::stoull(length), 64 << 20));
    }
    reader([&content](const char* data, std::size_t size) {
        content.append(data, size);
        return true;
    });
    // Recorded before faults and checks, so refused and faulted uploads also appear in requests().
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
            // A dropped upload announces 200 in its headers and stores nothing.
            answerDropped(response, 200);
            return;
        }
        // A replaced answer ends here before the target is even parsed, so nothing is stored;
        // without a fault body only the status is sent.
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
        // Counted for overwritesRefused(); the header is trimmed and lowercased first, so "True"
        // also forbids overwriting.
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
    // A quote, 16 hex digits of the CRC, 8 hex digits of the low 32 bits of the length and a
    // quote: 26 characters plus the terminator. Example: a 5-byte body ends in "00000005" before
    // the closing quote.
    char eTag[40];
    std::snprintf(eTag, sizeof eTag, "\"%016llX%08llX\"",
                  static_cast<unsigned long long>(object.crc64),
                  static_cast<unsigned long long>(content.size() & 0xFFFFFFFFu));
    object.eTag = eTag;
    object.content = std::move(content);
    // corruptCrc flips the lowest bit of the answered value only; the stored object keeps the true
    // CRC, which a later HEAD answers.
    const uint64_t answeredCrc = faulted && fault.corruptCrc ? object.crc64 ^ 1 : object.crc64;
    response.set_header("ETag", object.eTag);
    response.set_header("x-oss-hash-crc64ecma", std::to_string(answeredCrc));
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Without the no-overwrite header, an upload replaces any object already stored under the
        // name.
        objects[{bucket, key}] = std::move(object);
    }
    response.status = 200;
}

bool CloudEmulator::Impl::objectOfTarget(const std::string& target, std::string& bucket,
                                         std::string& key) {
    // Path style: /<bucket>/<key>, the key percent-encoded; no sub-resources.
    const std::size_t slash = target.find('/', 1);
    // Example: "/eye-images/a%2Fb.png" splits at the first slash after the leading one into bucket
    // "eye-images" and key "a/b.png". Any query is refused, and "/b/" passes with an empty key,
    // which checkUpload rejects.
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
    // Only a delay and a replaced status apply to HEAD: a replaced answer sends just the status
    // and never reads the store.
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
    // The string to sign begins with "HEAD", and none of the upload's body checks apply.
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
        // Copied under the lock, so the answer is built from a snapshot of the stored object.
        object = found->second;
    }
    response.status = 200;
    response.set_header("ETag", object.eTag);
    response.set_header("x-oss-hash-crc64ecma", std::to_string(object.crc64));
    // The content type given with the upload is answered back, or application/octet-stream when
    // there was none.
    response.set_content(std::move(object.content), object.contentType.empty()
                                                        ? "application/octet-stream"
                                                        : object.contentType.c_str());
}

}  // namespace cloud_emulator
