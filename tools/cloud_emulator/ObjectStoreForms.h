// The object store's pieces, written independently of the client's: checksums, random names,
// header texts, dates, signatures, digests and error documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace cloud_emulator {

// CRC-64/XZ a byte at a time from a table made at first use: a different construction from the
// client's, so each checks the other.
uint64_t crc64Bytes(const unsigned char* bytes, std::size_t length);

// `length` random letters and digits.
std::string randomText(std::size_t length);
// `bytes` random bytes in Base64.
std::string randomBase64(std::size_t bytes);

std::string lowerCase(std::string text);
// Without leading and trailing blanks and tabs.
std::string trimmed(const std::string& text);

// Strict percent-decoding of a path: %XX with two hex digits, nothing else special.
bool percentDecode(const std::string& text, std::string& out);

// An RFC 1123 date in GMT, as seconds since the epoch.
bool parseHttpDate(const std::string& text, time_t& seconds);

// HMAC-SHA1 of text under key in Base64; empty when it cannot be computed.
std::string hmacSha1Base64(const std::string& key, const std::string& text);
std::string md5Base64(const std::string& bytes);

// The store's XML error document.
std::string errorDocument(const std::string& code, const std::string& message,
                          const std::string& requestId);

// 24 random hexadecimal digits.
std::string newRequestId();

}  // namespace cloud_emulator
