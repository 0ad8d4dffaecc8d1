// Who may see the console. Gaze and eye images are personal data, and any page open in the
// user's browser can send requests to a port on 127.0.0.1, so a request is served only when
//  - its Host names this server's own loopback address and port (a DNS-rebound name does not),
//  - its Origin, where the browser sends one, is this server's own, and
//  - its path begins with the session's random token, which only the printed address carries.
#pragma once

#include <string>
#include <vector>

#include "http_message.h"

namespace console {

enum class Access {
    kAllowed,
    kWrongHost,      // 421: not addressed to this server by its own name
    kForeignOrigin,  // 403: sent by another site's page
    kNoToken,        // 404: no valid token, nothing revealed
};

class AccessGuard {
  public:
    // `tokenDigests`: SHA-256 digests (lower-case hex) of every token this server accepts.
    AccessGuard(int port, std::vector<std::string> tokenDigests);

    // On kAllowed, `rest` receives the path after "/<token>/" ("" for the page itself).
    Access check(const HttpRequest& request, std::string& rest) const;

    // The Host values and Origins that are this server's own.
    const std::vector<std::string>& hosts() const { return hosts_; }
    const std::vector<std::string>& origins() const { return origins_; }

  private:
    bool knownToken(const std::string& token) const;

    std::vector<std::string> hosts_;
    std::vector<std::string> origins_;
    std::vector<std::string> tokenDigests_;
};

// A new random token: 32 lower-case hex digits (128 bits from the system's random source).
// Empty when no randomness is available.
std::string newToken();
// SHA-256 of the text, as 64 lower-case hex digits.
std::string sha256Hex(const std::string& text);

// The tokens of recent runs stay valid for pages still open (they reconnect after a restart):
// their digests, never the tokens, are kept in `file` (created readable by the owner only), the
// newest last, at most kRememberedTokens. Reads the remembered digests, adds `digest`, writes the
// file back; returns every digest to accept. A file that cannot be read or written leaves only
// this run's token valid.
constexpr size_t kRememberedTokens = 4;
std::vector<std::string> rememberToken(const std::string& file, const std::string& digest);

}  // namespace console
