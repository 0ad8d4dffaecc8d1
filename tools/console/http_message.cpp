/*
 * Parses HTTP/1.1 request heads and browser WebSocket frames out of a byte buffer, and builds
 * responses, the handshake and server frames. The parsers keep no state between calls. Each
 * returns kIncomplete until a whole head or frame is present; on kComplete, `consumed` tells the
 * caller how many bytes to drop before the next call. Header names are lower-cased while parsing,
 * so every lookup uses lower-case names.
 */
#include "http_message.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdio>

namespace console {

namespace {

// Appended to the client's key before hashing in webSocketAccept, as the WebSocket handshake
// requires.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Printable ASCII and tabs only: no control characters reach anything built from a header.
bool isFieldValue(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            return false;
        }
    }
    return true;
}

// Items are trimmed and lower-cased before comparing, so `token` must be lower case: "keep-alive,
// Upgrade" holds "upgrade". An empty list or a trailing comma yields an empty item.
bool containsToken(const std::string& list, std::string_view token) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (lowerCase(trim(std::string_view(list).substr(start, end - start))) == token) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

const char* reason(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::string();
}

bool HttpRequest::hasHeader(std::string_view name) const {
    for (const auto& entry : headers) {
        if (entry.first == name) {
            return true;
        }
    }
    return false;
}

// Takes the first pair whose name matches exactly. A pair without "=" still counts, with an empty
// value: for query "a=1&b", asking for b returns true and "".
bool HttpRequest::queryValue(std::string_view name, std::string& value) const {
    std::string_view rest(query);
    while (!rest.empty()) {
        const size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            value = equals == std::string_view::npos ? std::string()
                                                     : std::string(pair.substr(equals + 1));
            return true;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

ParseStatus parseRequest(std::string_view bytes, HttpRequest& request, size_t& consumed) {
    // The terminator is only searched for in the first kMaxRequestHead bytes, so a head must end
    // inside that bound. A buffer already that long with no terminator can never become valid, and
    // is refused rather than read further.
    const size_t end = bytes.substr(0, kMaxRequestHead).find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return bytes.size() >= kMaxRequestHead ? ParseStatus::kTooLarge : ParseStatus::kIncomplete;
    }
    request = HttpRequest();
    // Keeps the last header line's CRLF, so every line left in `head` ends with "\r\n" and the
    // loop below always finds one.
    std::string_view head = bytes.substr(0, end + 2);
    size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);

    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    // Needs at least two spaces and the exact version text. A target holding a space lands between
    // them and is rejected below.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace ||
        requestLine.substr(lastSpace + 1) != "HTTP/1.1") {
        return ParseStatus::kInvalid;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    if (request.method.empty() || target.empty() || target.front() != '/' ||
        target.find_first_of(" \t") != std::string_view::npos || !isFieldValue(target)) {
        return ParseStatus::kInvalid;
    }
    for (char c : request.method) {
        if (!isTokenChar(c)) {
            return ParseStatus::kInvalid;
        }
    }
    const size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        request.query = std::string(target.substr(question + 1));
    }

    while (!head.empty()) {
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        head.remove_prefix(lineEnd + 2);
        const size_t colon = line.find(':');
        // The count is checked before adding, so a 65th header line makes the whole request
        // invalid.
        if (colon == std::string_view::npos || colon == 0 ||
            request.headers.size() == kMaxHeaders) {
            return ParseStatus::kInvalid;
        }
        for (char c : line.substr(0, colon)) {
            if (!isTokenChar(c)) {
                return ParseStatus::kInvalid;
            }
        }
        const std::string_view value = trim(line.substr(colon + 1));
        if (!isFieldValue(value)) {
            return ParseStatus::kInvalid;
        }
        request.headers.emplace_back(lowerCase(line.substr(0, colon)), std::string(value));
    }
    // The page never sends a body: a request that announces one is not the page's.
    if (request.hasHeader("transfer-encoding")) {
        return ParseStatus::kInvalid;
    }
    // "0" announces no body and is allowed; any other value, even "00", is refused.
    if (request.hasHeader("content-length") && request.header("content-length") != "0") {
        return ParseStatus::kInvalid;
    }
    // Head plus the blank line. Bytes after it, such as a pipelined request, stay for the next
    // call.
    consumed = end + 4;
    return ParseStatus::kComplete;
}

std::string serializeResponse(const HttpResponse& response, std::string_view contentPolicy,
                              bool close) {
    char statusLine[96];
    std::snprintf(statusLine, sizeof statusLine, "HTTP/1.1 %d %s\r\n", response.status,
                  reason(response.status));
    std::string out = statusLine;
    // Always sent, even for an empty body, so the browser knows where the response ends on a
    // reused connection.
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.contentType.empty()) {
        out += "Content-Type: " + response.contentType + "\r\n";
    }
    out += "X-Content-Type-Options: nosniff\r\n";
    // The page's address carries its token: no other site learns it from a Referer.
    out += "Referrer-Policy: no-referrer\r\n";
    out += "X-Frame-Options: DENY\r\n";
    out += "Cross-Origin-Resource-Policy: same-origin\r\n";
    if (!contentPolicy.empty()) {
        out += "Content-Security-Policy: ";
        out += contentPolicy;
        out += "\r\n";
    }
    if (response.noStore) {
        out += "Cache-Control: no-store\r\n";
    }
    if (close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    out += response.body;
    return out;
}

bool isWebSocketUpgrade(const HttpRequest& request) {
    return request.method == "GET" && containsToken(request.header("connection"), "upgrade") &&
           lowerCase(request.header("upgrade")) == "websocket" &&
           request.header("sec-websocket-version") == "13";
}

bool webSocketAccept(std::string_view key, std::string& accept) {
    // The key is 16 random bytes in Base64: 24 characters.
    if (key.size() != 24) {
        return false;
    }
    const std::string input = std::string(key) + kWebSocketGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // SHA-1 gives 20 bytes, and Base64 turns each 3 bytes into 4 characters, rounding up: 4 * 7 =
    // 28 characters, plus the NUL that EVP_EncodeBlock writes, 29 in all.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    accept.assign(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
    return true;
}

std::string webSocketHandshake(const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

std::string webSocketFrame(FrameOpcode opcode, std::string_view payload) {
    std::string frame;
    // At most 10 header bytes: the first byte, a length byte and up to 8 extended length bytes.
    // Server frames carry no mask key.
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    const uint64_t size = payload.size();
    // Extended lengths are big-endian: a 300-byte payload gets 126, then 0x01 and 0x2c.
    if (size < 126) {
        frame.push_back(static_cast<char>(size));
    } else if (size <= 0xffff) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>(size >> 8));
        frame.push_back(static_cast<char>(size & 0xff));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((size >> shift) & 0xff));
        }
    }
    frame.append(payload);
    return frame;
}

ParseStatus parseClientFrame(std::string_view bytes, ClientFrame& frame, size_t& consumed) {
    if (bytes.size() < 2) {
        return ParseStatus::kIncomplete;
    }
    const auto first = static_cast<uint8_t>(bytes[0]);
    const auto second = static_cast<uint8_t>(bytes[1]);
    // Fragments and extension bits are not used by the page; browsers always mask.
    if ((first & 0x80) == 0 || (first & 0x70) != 0 || (second & 0x80) == 0) {
        return ParseStatus::kInvalid;
    }
    size_t size = second & 0x7f;
    size_t headSize = 2;
    if (size == 126) {
        if (bytes.size() < 4) {
            return ParseStatus::kIncomplete;
        }
        size = (static_cast<size_t>(static_cast<uint8_t>(bytes[2])) << 8) |
               static_cast<uint8_t>(bytes[3]);
        headSize = 4;
    } else if (size == 127) {
        return ParseStatus::kTooLarge;
    }
    // Checked before waiting for the payload, so an oversized frame is refused at once rather than
    // buffered.
    if (size > kMaxClientFrame) {
        return ParseStatus::kTooLarge;
    }
    if (bytes.size() < headSize + 4 + size) {
        return ParseStatus::kIncomplete;
    }
    const std::string_view mask = bytes.substr(headSize, 4);
    // Any of the sixteen four-bit values passes through here; opcodes outside FrameOpcode's list
    // reach the caller unchecked.
    frame.opcode = static_cast<FrameOpcode>(first & 0x0f);
    frame.payload.resize(size);
    for (size_t i = 0; i < size; ++i) {
        frame.payload[i] = static_cast<char>(bytes[headSize + 4 + i] ^ mask[i % 4]);
    }
    // For a 5-byte payload with a one-byte length, this is 2 + 4 + 5 = 11 bytes.
    consumed = headSize + 4 + size;
    return ParseStatus::kComplete;
}

}  // namespace console
