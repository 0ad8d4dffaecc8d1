#include "ossClient/ossProtocol.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace corvane {
namespace oss {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isLetter(char c) {
    return isLower(c) || (c >= 'A' && c <= 'Z');
}
char toLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) {
        return false;
    }
    const long value = std::stol(port);
    return value > 0 && value <= 65535;
}

// days since 1970-01-01 -> civil date (proleptic Gregorian).
void civilFromDays(long long days, int& year, int& month, int& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// ---- The error document reader ----

class ErrorReader {
  public:
    ErrorReader(const std::string& text, ErrorDocument& document)
        : m_text(text), m_document(document) {}

    bool read() {
        if (m_text.size() > kMaxErrorDocument || !skipPrologue() || !readElement(0) ||
            m_rootName != "Error" || !skipComments()) {
            return false;
        }
        return atEnd();
    }

  private:
    static constexpr int kMaxDepth = 16;
    static constexpr size_t kMaxName = 256;

    bool atEnd() const { return m_at >= m_text.size(); }
    bool startsWith(const char* prefix) const {
        return m_at <= m_text.size() &&
               m_text.compare(m_at, std::char_traits<char>::length(prefix), prefix) == 0;
    }
    void skipBlanks() {
        while (!atEnd() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r' ||
                            m_text[m_at] == '\n')) {
            ++m_at;
        }
    }
    // Skips past the next occurrence of terminator; false when there is none.
    bool skipPast(const char* terminator) {
        const size_t found = m_text.find(terminator, m_at);
        if (found == std::string::npos) {
            return false;
        }
        m_at = found + std::char_traits<char>::length(terminator);
        return true;
    }
    // Comments and blanks between the markup that matters.
    bool skipComments() {
        for (;;) {
            skipBlanks();
            if (!startsWith("<!--")) {
                return true;
            }
            m_at += 4;
            if (!skipPast("-->")) {
                return false;
            }
        }
    }
    // An optional byte order mark and XML declaration, then comments.
    bool skipPrologue() {
        if (startsWith("\xEF\xBB\xBF")) {
            m_at += 3;
        }
        skipBlanks();
        if (startsWith("<?xml") && !skipPast("?>")) {
            return false;
        }
        return skipComments();
    }

    bool readName(std::string& name) {
        name.clear();
        while (!atEnd() && name.size() <= kMaxName) {
            const char c = m_text[m_at];
            if (isLetter(c) || isDigit(c) || c == '_' || c == '-' || c == '.' || c == ':' ||
                static_cast<unsigned char>(c) >= 0x80) {
                name += c;
                ++m_at;
            } else {
                break;
            }
        }
        return !name.empty() && name.size() <= kMaxName && !isDigit(name[0]) && name[0] != '-' &&
               name[0] != '.';
    }

    // Attributes are allowed and ignored; values must be quoted.
    bool skipAttributes() {
        for (;;) {
            skipBlanks();
            if (atEnd()) {
                return false;
            }
            if (m_text[m_at] == '>' || m_text[m_at] == '/') {
                return true;
            }
            std::string name;
            if (!readName(name)) {
                return false;
            }
            skipBlanks();
            if (atEnd() || m_text[m_at] != '=') {
                return false;
            }
            ++m_at;
            skipBlanks();
            if (atEnd() || (m_text[m_at] != '"' && m_text[m_at] != '\'')) {
                return false;
            }
            const char quote = m_text[m_at];
            ++m_at;
            while (!atEnd() && m_text[m_at] != quote) {
                if (m_text[m_at] == '<') {  // not allowed in a value
                    return false;
                }
                ++m_at;
            }
            if (atEnd()) {
                return false;
            }
            ++m_at;
        }
    }

    // One reference after '&': the five predefined entities and character references.
    bool readReference(std::string& out) {
        static const struct {
            const char* name;
            char value;
        } kEntities[] = {
            {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto& entity : kEntities) {
            if (startsWith(entity.name)) {
                out += entity.value;
                m_at += std::char_traits<char>::length(entity.name);
                return true;
            }
        }
        if (!startsWith("#")) {
            return false;
        }
        ++m_at;
        const bool hex = !atEnd() && m_text[m_at] == 'x';
        if (hex) {
            ++m_at;
        }
        unsigned long code = 0;
        size_t digits = 0;
        while (!atEnd() && (hex ? isHexDigit(m_text[m_at]) : isDigit(m_text[m_at])) && digits < 8) {
            const char c = m_text[m_at];
            const unsigned long digit = isDigit(c)
                                            ? static_cast<unsigned long>(c - '0')
                                            : static_cast<unsigned long>(toLower(c) - 'a' + 10);
            code = code * (hex ? 16 : 10) + digit;
            ++digits;
            ++m_at;
        }
        if (digits == 0 || atEnd() || m_text[m_at] != ';' || code == 0 || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        ++m_at;
        appendUtf8(code, out);
        return true;
    }

    static void appendUtf8(unsigned long code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // The field of the root's child name, or null.
    std::string* fieldFor(const std::string& name) {
        if (name == "Code") {
            return &m_document.code;
        }
        if (name == "Message") {
            return &m_document.message;
        }
        if (name == "RequestId") {
            return &m_document.requestId;
        }
        if (name == "HostId") {
            return &m_document.hostId;
        }
        return nullptr;
    }

    // An element starting at '<'. Text directly inside a child of the root goes to its field.
    bool readElement(int depth) {
        if (depth >= kMaxDepth || atEnd() || m_text[m_at] != '<') {
            return false;
        }
        ++m_at;
        std::string name;
        if (!readName(name) || !skipAttributes()) {
            return false;
        }
        if (depth == 0) {
            m_rootName = name;
        }
        if (m_text[m_at] == '/') {  // empty element
            ++m_at;
            if (atEnd() || m_text[m_at] != '>') {
                return false;
            }
            ++m_at;
            return true;
        }
        ++m_at;  // '>'
        std::string* field = depth == 1 ? fieldFor(name) : nullptr;
        std::string text;
        for (;;) {
            if (atEnd()) {
                return false;
            }
            const char c = m_text[m_at];
            if (c == '<') {
                if (startsWith("</")) {
                    m_at += 2;
                    std::string closing;
                    if (!readName(closing) || closing != name) {
                        return false;
                    }
                    skipBlanks();
                    if (atEnd() || m_text[m_at] != '>') {
                        return false;
                    }
                    ++m_at;
                    break;
                }
                if (startsWith("<!--")) {
                    m_at += 4;
                    if (!skipPast("-->")) {
                        return false;
                    }
                    continue;
                }
                if (startsWith("<![CDATA[")) {
                    m_at += 9;
                    const size_t end = m_text.find("]]>", m_at);
                    if (end == std::string::npos) {
                        return false;
                    }
                    text.append(m_text, m_at, end - m_at);
                    m_at = end + 3;
                    continue;
                }
                if (startsWith("<!") || startsWith("<?")) {
                    return false;  // no DTD, no processing instructions inside
                }
                if (!readElement(depth + 1)) {
                    return false;
                }
                continue;
            }
            if (c == '&') {
                ++m_at;
                if (!readReference(text)) {
                    return false;
                }
                continue;
            }
            text += c;
            ++m_at;
        }
        if (field != nullptr) {
            *field = text.substr(0, kMaxErrorField);
        }
        return true;
    }

    const std::string& m_text;
    ErrorDocument& m_document;
    size_t m_at = 0;
    std::string m_rootName;
};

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
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string portText;
    bool hasPort = false;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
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
    return verb + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" +
           canonicalizedOssHeaders + canonicalizedResource;
}

bool parseErrorDocument(const std::string& text, ErrorDocument& document) {
    document = ErrorDocument();
    ErrorReader reader(text, document);
    if (!reader.read()) {
        document = ErrorDocument();
        return false;
    }
    return true;
}

bool isRetryable(int curlCode, long httpStatus, const std::string& errorCode,
                 bool certificateRejected) {
    constexpr int kHandshakeFailed = 35;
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
    return httpStatus == 403 && errorCode == "RequestTimeTooSkewed";
}

std::chrono::milliseconds retryDelay(int retry, int baseDelayMs) {
    const int shift = std::min(std::max(retry, 0), 16);
    return std::chrono::milliseconds(static_cast<long long>(std::max(baseDelayMs, 0)) << shift);
}

}  // namespace oss
}  // namespace corvane
