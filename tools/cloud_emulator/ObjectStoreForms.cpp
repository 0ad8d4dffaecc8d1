/*
 * Provides the object store's helpers: a table-driven CRC-64; random text, Base64 and request ids
 * from OpenSSL's generator; case folding, trimming and percent-decoding of text; HTTP-date parsing
 * to Unix seconds without the C library's time zone; HMAC-SHA1 and MD5 digests in Base64; and the
 * XML error document. All are free functions with no state but the CRC table built on first use.
 */
#include "ObjectStoreForms.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

#include "EmulatorCodecs.h"

namespace cloud_emulator {

uint64_t crc64Bytes(const unsigned char* bytes, std::size_t length) {
    // Built once, on first call; the language makes this static's initialisation happen exactly
    // once, even with concurrent callers. Each entry shifts right eight times, folding in the
    // polynomial when the low bit is set.
    static const std::vector<uint64_t> table = [] {
        std::vector<uint64_t> entries(256);
        const uint64_t polynomial = 0xC96C5795D7870F42ULL;
        for (uint64_t i = 0; i < 256; ++i) {
            uint64_t value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value >> 1) ^ ((value & 1) ? polynomial : 0);
            }
            entries[i] = value;
        }
        return entries;
    }();
    // The register starts all ones and is inverted at the end, so empty input returns 0.
    uint64_t crc = ~uint64_t(0);
    for (std::size_t i = 0; i < length; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::string randomText(std::size_t length) {
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> bytes(length);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    std::string text;
    for (unsigned char byte : bytes) {
        // Each random byte is reduced to one of the 62 letters and digits.
        text += kCharacters[byte % 62];
    }
    return text;
}

std::string randomBase64(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    return encodeBase64(random.data(), random.size());
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    // Only spaces and tabs are stripped; an all-blank text gives an empty one.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool percentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // '%' needs two hex digits after it: "a%2Fb" decodes to "a/b", while "%4" or "%G1" fails
        // with out only partly filled.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (month 1 to 12).
long long daysSinceEpoch(long long year, unsigned month, unsigned day) {
    // Counting years from March puts the leap day at the end of each year, so dayOfYear needs no
    // leap test.
    year -= month <= 2 ? 1 : 0;
    // Floor division, so negative years fall in the era before zero.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 1970-01-01 becomes year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4
    // * 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

}  // namespace

// Read with the classic locale's names and
// converted without the C library's time zone (neither strptime nor timegm exists everywhere).
bool parseHttpDate(const std::string& text, time_t& seconds) {
    std::tm fields{};
    std::istringstream in(text);
    // The classic locale fixes the English day and month names.
    in.imbue(std::locale::classic());
    in >> std::get_time(&fields, "%a, %d %b %Y %H:%M:%S GMT");
    // Text left over after the seconds and "GMT" makes the date invalid.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
        return false;
    }
    const long long days =
        daysSinceEpoch(fields.tm_year + 1900LL, static_cast<unsigned>(fields.tm_mon + 1),
                       static_cast<unsigned>(fields.tm_mday));
    // The fields are already UTC, so they are added to the day count with no time zone applied.
    seconds = static_cast<time_t>(days * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 +
                                  fields.tm_sec);
    return true;
}

std::string hmacSha1Base64(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // A failed MAC gives an empty string, never a digest.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
                  sizeof digest, &length) == nullptr) {
        return std::string();
    }
    return encodeBase64(digest, length);
}

std::string md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The 16-byte MD5 digest becomes 24 Base64 characters.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return encodeBase64(digest, length);
}

std::string errorDocument(const std::string& code, const std::string& message,
                          const std::string& requestId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code +
           "</Code>\n  <Message>" + message + "</Message>\n  <RequestId>" + requestId +
           "</RequestId>\n  <HostId>cloud-emulator</HostId>\n</Error>\n";
}

std::string newRequestId() {
    // Twelve random bytes give 24 uppercase hex characters.
    std::vector<unsigned char> bytes(12);
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (unsigned char byte : bytes) {
        id += kHex[byte >> 4];
        id += kHex[byte & 0x0F];
    }
    return id;
}

}  // namespace cloud_emulator
