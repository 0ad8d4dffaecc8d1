// What reaches the console's page server from anything on the machine: request heads, several in
// a row as on one connection, then the same bytes as WebSocket frames, and as outside text bound
// for the page. Each parse must stay within its bounds and consume only what it was given; the
// page's JSON text must come out as plain printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access_guard.h"
#include "http_message.h"
#include "json_text.h"

namespace {

const console::AccessGuard& guard() {
    static const console::AccessGuard instance(8470, {console::sha256Hex("token")});
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string_view rest = bytes;
    for (;;) {
        console::HttpRequest request;
        std::size_t consumed = 0;
        if (console::parseRequest(rest, request, consumed) != console::ParseStatus::kComplete) {
            break;
        }
        if (consumed == 0 || consumed > rest.size()) {
            std::abort();
        }
        std::string path, value, accept;
        guard().check(request, path);
        request.queryValue("left", value);
        if (console::isWebSocketUpgrade(request)) {
            console::webSocketAccept(request.header("sec-websocket-key"), accept);
        }
        rest.remove_prefix(consumed);
    }

    rest = bytes;
    for (;;) {
        console::ClientFrame frame;
        std::size_t consumed = 0;
        if (console::parseClientFrame(rest, frame, consumed) != console::ParseStatus::kComplete) {
            break;
        }
        if (consumed == 0 || consumed > rest.size() ||
            frame.payload.size() > console::kMaxClientFrame) {
            std::abort();
        }
        rest.remove_prefix(consumed);
    }

    for (const char c : console::jsonString(bytes)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) {
            std::abort();
        }
    }
    return 0;
}
