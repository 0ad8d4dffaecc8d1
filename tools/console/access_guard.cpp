/*
 * Decides which console requests are served and keeps the session tokens it checks them by.
 * check() tests Host, then Origin, then the token heading the path, and hands back the path after
 * it. Tokens come from newToken(); only their SHA-256 hex from sha256Hex() is held, in
 * tokenDigests_ and in the file rememberToken() rewrites each run.
 */
#include "access_guard.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "private_file.h"

namespace console {

namespace {

constexpr size_t kTokenBytes = 16;
constexpr size_t kDigestHexSize = 2 * SHA256_DIGEST_LENGTH;

// Writes each byte as two lower-case hex digits, high nibble first, so 0x3c becomes "3c" and the
// text is twice as long as the input.
std::string hex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

// Accepts only a digest written the way sha256Hex writes it: 64 characters, each 0-9 or a-f.
// Upper-case hex is rejected.
bool isDigest(const std::string& text) {
    return text.size() == kDigestHexSize && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0 || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

AccessGuard::AccessGuard(int port, std::vector<std::string> tokenDigests)
    : tokenDigests_(std::move(tokenDigests)) {
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"}) {
        hosts_.push_back(name + suffix);
        origins_.push_back("http://" + std::string(name) + suffix);
    }
}

bool AccessGuard::knownToken(const std::string& token) const {
    // The token is hashed first, so only digests are ever compared. The size test keeps
    // CRYPTO_memcmp from reading past a shorter stored entry.
    const std::string digest = sha256Hex(token);
    bool known = false;
    // Every digest is compared, in constant time, so the answer's timing tells nothing.
    for (const std::string& accepted : tokenDigests_) {
        known |= accepted.size() == digest.size() &&
                 CRYPTO_memcmp(accepted.data(), digest.data(), digest.size()) == 0;
    }
    return known;
}

Access AccessGuard::check(const HttpRequest& request, std::string& rest) const {
    // Host names are case-insensitive; the port must be the one this server listens on.
    std::string host = request.header("host");
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
        return Access::kWrongHost;
    }
    // The Origin is matched exactly, without lowering its case. A request that carries no Origin
    // passes this test.
    if (request.hasHeader("origin") &&
        std::find(origins_.begin(), origins_.end(), request.header("origin")) == origins_.end()) {
        return Access::kForeignOrigin;
    }
    if (request.path.size() < 2 || request.path[0] != '/') {
        return Access::kNoToken;
    }
    // For "/abc/x/y" the token is "abc" and rest becomes "x/y". For "/abc" there is no second
    // slash, so the token is "abc" and rest is empty.
    const size_t slash = request.path.find('/', 1);
    const std::string token =
        request.path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (!knownToken(token)) {
        return Access::kNoToken;
    }
    rest = slash == std::string::npos ? std::string() : request.path.substr(slash + 1);
    return Access::kAllowed;
}

std::string newToken() {
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::string();
    }
    return hex(bytes, sizeof bytes);
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hex(digest, sizeof digest);
}

std::vector<std::string> rememberToken(const std::string& file, const std::string& digest) {
    std::vector<std::string> digests;
    {
        std::ifstream in(std::filesystem::u8path(file));
        std::string line;
        // Only well-formed lines count, and only so many: the file is read like any outside input.
        for (size_t lines = 0; lines < 64 && std::getline(in, line); ++lines) {
            // This run's digest is skipped here and appended last, so it never appears twice.
            if (isDigest(line) && line != digest) {
                digests.push_back(line);
            }
        }
    }
    // Makes room for this run's digest. With six older digests read, the first three are dropped,
    // leaving the newest three plus the new one: four in all.
    if (digests.size() >= kRememberedTokens) {
        digests.erase(digests.begin(), digests.end() - (kRememberedTokens - 1));
    }
    digests.push_back(digest);
    std::string content;
    for (const std::string& kept : digests) {
        content += kept + "\n";
    }
    if (!writePrivateFile(file, content)) {
        return {digest};
    }
    return digests;
}

}  // namespace console
