// The little HTTP/1.1 and WebSocket the console page needs, as pure functions over bytes: request
// heads parsed within fixed bounds, responses and WebSocket frames built. Everything a browser
// sends is treated as hostile: a head larger than kMaxRequestHead, a body, a header line without
// a colon or a frame larger than kMaxClientFrame is refused rather than buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console {

constexpr size_t kMaxRequestHead = 8192;
constexpr size_t kMaxHeaders = 64;
// The page sends nothing but control frames (close, ping, pong).
constexpr size_t kMaxClientFrame = 1024;

struct HttpRequest {
    std::string method;
    std::string path;                                          // the target before "?"
    std::string query;                                         // after "?", undecoded
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

    // The value of the first header of that (lower-case) name; empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The value of one query parameter (no percent-decoding: the page sends plain numbers).
    bool queryValue(std::string_view name, std::string& value) const;
};

enum class ParseStatus {
    kIncomplete,  // no whole head yet: read more
    kComplete,    // `request` filled, `consumed` bytes used
    kInvalid,     // not a request this server accepts: answer 400 and close
    kTooLarge,    // the head exceeds kMaxRequestHead: answer 431 and close
};

ParseStatus parseRequest(std::string_view bytes, HttpRequest& request, size_t& consumed);

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    bool noStore = true;
};

// The whole response: status line, the headers every answer carries (length, type, no sniffing,
// no referrer, no framing by other pages, the content policy) and the body. `close` asks the
// browser not to reuse the connection.
std::string serializeResponse(const HttpResponse& response, std::string_view contentPolicy,
                              bool close);

// Whether the request asks to become a WebSocket (version 13), and the Sec-WebSocket-Accept value
// for its key; false for a malformed key.
bool isWebSocketUpgrade(const HttpRequest& request);
bool webSocketAccept(std::string_view key, std::string& accept);
std::string webSocketHandshake(const std::string& accept);

enum class FrameOpcode : uint8_t {
    kContinuation = 0,
    kText = 1,
    kBinary = 2,
    kClose = 8,
    kPing = 9,
    kPong = 10,
};

// A server frame: unmasked, final, with the payload.
std::string webSocketFrame(FrameOpcode opcode, std::string_view payload);

struct ClientFrame {
    FrameOpcode opcode = FrameOpcode::kClose;
    std::string payload;  // unmasked
};

// A browser's frame: masked, final, at most kMaxClientFrame bytes of payload.
ParseStatus parseClientFrame(std::string_view bytes, ClientFrame& frame, size_t& consumed);

}  // namespace console
