/*
 * Checks and formats the pieces of an object-store request. parseEndpoint splits an endpoint
 * string into a validated Endpoint, and separate checks vet bucket names, object keys and header
 * values. objectUrl, httpDate, contentTypeFor and stringToSignV1 then build the URL, Date header,
 * content type and V1 signing string. isRetryable and retryDelay decide whether, and after how
 * long, a failed attempt is repeated. The functions share no state.
 */
#include "ossClient/ossProtocol.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ossClient/asciiChars.h"

namespace corvane {
namespace oss {

namespace {

// Accepts four dot-separated parts of one to three digits, each at most 255, and allows leading
// zeros. A trailing dot fails because the empty part after it has no digits, and "1.2.3.4.5" fails
// with five parts.
bool isIpv4(const std::string& host) {
    int parts = 0;
    size_t i = 0;
    while (i <= host.size()) {
        size_t digits = 0;
        int value = 0;
        while (i < host.size() && isDigit(host[i]) && digits < 4) {
            value = value * 10 + (host[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
        ++parts;
        if (i == host.size()) {
            break;
        }
        if (host[i] != '.') {
            return false;
        }
        ++i;
    }
    return parts == 4;
}

bool isDnsName(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') {
        return false;
    }
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '.'; });
}

bool isPort(const std::string& port) {
    // Five digits at most, so std::stol cannot overflow; "00080" gives 80, while "0" and "65536"
    // are refused.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) {
        return false;
    }
    const long value = std::stol(port);
    return value > 0 && value <= 65535;
}

// days since 1970-01-01 -> civil date (proleptic Gregorian).
void civilFromDays(long long days, int& year, int& month, int& day) {
    // Shifts day zero to 0000-03-01 so that February ends each shifted year; eras are 400 years of
    // 146097 days. For day 0 the steps give era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306
    // and monthIndex 10, which is 1 January 1970.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // monthIndex counts from March, so indexes 10 and 11 are January and February of the following
    // calendar year.
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

bool parseEndpoint(const std::string& text, const std::string& defaultScheme, Endpoint& endpoint) {
    endpoint = Endpoint();
    std::string rest = text;
    const size_t separator = text.find("://");
    if (separator != std::string::npos) {
        endpoint.scheme = text.substr(0, separator);
        rest = text.substr(separator + 3);
    } else {
        endpoint.scheme = defaultScheme;
    }
    if (endpoint.scheme.empty() || !isLetter(endpoint.scheme[0]) ||
        !std::all_of(endpoint.scheme.begin(), endpoint.scheme.end(), [](char c) {
            return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        })) {
        return false;
    }
    std::transform(endpoint.scheme.begin(), endpoint.scheme.end(), endpoint.scheme.begin(),
                   toLower);
    // Only one trailing slash is dropped; any other path text fails the host check.
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string portText;
    bool hasPort = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // At least two characters must stand between the brackets, so "[::1]" passes and "[:]"
        // fails; the host keeps its brackets for the URL.
        if (close == std::string::npos || close < 3) {
            return false;
        }
        const std::string address = rest.substr(1, close - 1);
        if (!std::all_of(address.begin(), address.end(),
                         [](char c) { return isHexDigit(c) || c == ':' || c == '.'; }) ||
            address.find(':') == std::string::npos) {
            return false;
        }
        endpoint.host = rest.substr(0, close + 1);
        endpoint.ipLiteral = true;
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = rest.find(':');
        // The host ends at the first colon, so a second colon lands in portText and fails isPort.
        // An empty host fails both checks.
        endpoint.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = rest.substr(colon + 1);
        }
        endpoint.ipLiteral = isIpv4(endpoint.host);
        if (!endpoint.ipLiteral && !isDnsName(endpoint.host)) {
            return false;
        }
    }
    if (hasPort) {
        if (!isPort(portText)) {
            return false;
        }
        endpoint.port = portText;
    }
    return true;
}

bool isValidBucketName(const std::string& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-') {
        return false;
    }
    return std::all_of(bucket.begin(), bucket.end(),
                       [](char c) { return isLower(c) || isDigit(c) || c == '-'; });
}

bool isValidObjectKey(const std::string& key) {
    return !key.empty() && key.size() <= 1023;
}

bool isHeaderSafe(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Escapes every byte except letters, digits and -_.~ as uppercase hex, slashes included: "a/b c"
// becomes "a%2Fb%20c".
std::string percentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        if (isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            const unsigned char byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string objectUrl(const Endpoint& endpoint, const std::string& bucket, const std::string& key) {
    const std::string port = endpoint.port.empty() ? std::string() : ":" + endpoint.port;
    // With an IP literal the bucket goes in the path; with a DNS host it becomes "bucket.host".
    if (endpoint.ipLiteral) {
        return endpoint.scheme + "://" + endpoint.host + port + "/" + bucket + "/" +
               percentEncode(key);
    }
    return endpoint.scheme + "://" + bucket + "." + endpoint.host + port + "/" + percentEncode(key);
}

std::string httpDate(std::chrono::system_clock::time_point moment) {
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
    // Division truncates toward zero, so the remainder is negative before 1970. Stepping one day
    // back turns this into floor division: -1 second becomes day -1 at 86399, which is 23:59:59 on
    // 31 December 1969.
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    // Day -1 gives ((-1 % 7) + 7) % 7 = 6, which is "Wed".
    const long long weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02lld:%02lld:%02lld GMT", kDays[weekday],
                  day, kMonths[month - 1], year, secondOfDay / 3600, secondOfDay / 60 % 60,
                  secondOfDay % 60);
    return text;
}

std::string contentTypeFor(const std::string& path) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"txt", "text/plain"},      {"json", "application/json"}, {"xml", "application/xml"},
        {"gz", "application/gzip"}, {"zip", "application/zip"},   {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"bmp", "image/bmp"},
    };
    // Slashes are searched as well, so a dot in a directory name does not count and
    // "logs.d/readme" has no extension. Only the last extension counts, so "a.tar.gz" gives
    // application/gzip, and "photo.JPG" gives image/jpeg.
    const size_t dot = path.find_last_of("./\\");
    if (dot != std::string::npos && path[dot] == '.') {
        std::string extension = path.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(), toLower);
        for (const auto& entry : kTypes) {
            if (extension == entry.extension) {
                return entry.type;
            }
        }
    }
    return "application/octet-stream";
}

std::string stringToSignV1(const std::string& verb, const std::string& contentMd5,
                           const std::string& contentType, const std::string& date,
                           const std::string& canonicalizedOssHeaders,
                           const std::string& canonicalizedResource) {
    // The headers and resource get no separator here, so any line ends they need must already be
    // inside canonicalizedOssHeaders.
    return verb + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" +
           canonicalizedOssHeaders + canonicalizedResource;
}

bool isRetryable(int curlCode, long httpStatus, const std::string& errorCode,
                 bool certificateRejected) {
    constexpr int kHandshakeFailed = 35;
    // The transport code is checked before the HTTP status, so the status of a failed transfer is
    // never consulted; any nonzero code outside the list below is final.
    if (curlCode == kHandshakeFailed) {
        // A reset or close during the handshake is the link's doing, like one during the body;
        // a certificate that does not verify will not verify on the next attempt either.
        return !certificateRejected;
    }
    if (curlCode != 0) {
        static const int kRetried[] = {7, 18, 23, 28, 52, 55, 56};
        return std::find(std::begin(kRetried), std::end(kRetried), curlCode) != std::end(kRetried);
    }
    if (httpStatus >= 500 && httpStatus <= 598) {
        return true;
    }
    // A 403 is retried only with this error code; every other 4xx status is final.
    return httpStatus == 403 && errorCode == "RequestTimeTooSkewed";
}

std::chrono::milliseconds retryDelay(int retry, int baseDelayMs) {
    // Negative retries count as 0 and the shift is capped at 16. Widening to 64 bits first
    // prevents overflow: base 100 gives 800 ms at retry 3 and 6553600 ms from retry 16 on, and a
    // negative base gives 0.
    const int shift = std::min(std::max(retry, 0), 16);
    return std::chrono::milliseconds(static_cast<long long>(std::max(baseDelayMs, 0)) << shift);
}

}  // namespace oss
}  // namespace corvane
