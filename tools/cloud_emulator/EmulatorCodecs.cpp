/*
 * Supplies the emulator's own codecs. It encodes Base64 and decodes it strictly over one shared
 * alphabet, and inflates zlib data, accepting only a single complete stream. It writes JSON on one
 * line, with the service's success/code/message envelope built on that writer, and it reads whole
 * files in binary. The functions share no state beyond the constant alphabet, so they can be
 * called in any order.
 */
#include "EmulatorCodecs.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cloud_emulator {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encodeBase64(const unsigned char* bytes, std::size_t length) {
    std::string text;
    // Each started group of three bytes becomes four characters, so 4 bytes reserve (4 + 2) / 3 *
    // 4 = 8.
    text.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        // Missing trailing bytes count as zero so the last group still splits into four 6-bit
        // indices; one byte 0x4D gives chunk 0x4D0000, indices 19 and 16, then two '='.
        const uint32_t chunk = (uint32_t(bytes[i]) << 16) |
                               (i + 1 < length ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < length ? uint32_t(bytes[i + 2]) : 0);
        text += kAlphabet[(chunk >> 18) & 63];
        text += kAlphabet[(chunk >> 12) & 63];
        text += i + 1 < length ? kAlphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < length ? kAlphabet[chunk & 63] : '=';
    }
    return text;
}

bool decodeBase64Strict(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    // Unpadded input, whose length is not a multiple of four, is refused here.
    if (text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        uint32_t chunk = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            uint32_t value = 0;
            if (c == '=') {
                // '=' is accepted only in the last group and only in its third or fourth place, so
                // at most two of them.
                if (i + 4 != text.size() || j < 2) {
                    return false;
                }
                ++padding;
            } else {
                // A data character after '=' fails, so "AB=C" is refused.
                if (padding > 0) {
                    return false;
                }
                const char* found = std::strchr(kAlphabet, c);
                // strchr also finds the alphabet's terminating NUL, so an embedded '\0' would
                // otherwise map to index 64.
                if (c == '\0' || found == nullptr) {
                    return false;
                }
                value = static_cast<uint32_t>(found - kAlphabet);
            }
            // Padding adds zero bits, so after four steps chunk always holds 24 bits.
            chunk = (chunk << 6) | value;
        }
        out.push_back(static_cast<unsigned char>(chunk >> 16));
        // One '=' drops the third byte and two drop the second and third.
        if (padding < 2) {
            out.push_back(static_cast<unsigned char>(chunk >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<unsigned char>(chunk));
        }
    }
    return true;
}

bool inflateZlib(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out) {
    // The zlib header must name method 8 in its low nibble and, read as a 16-bit number, be a
    // multiple of 31; 0x78 0x9C gives 30876 = 31 * 996.
    if (bytes.size() < 2 || (bytes[0] & 0x0f) != 8 || ((bytes[0] << 8) | bytes[1]) % 31 != 0) {
        return false;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<unsigned char*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    out.clear();
    unsigned char chunk[16384];
    int status = Z_OK;
    // Each round inflates into the 16 KiB buffer and appends what it produced; the loop ends at
    // stream end, on an error, or on Z_BUF_ERROR with all input used, which a truncated stream
    // causes.
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    // Success needs the stream end and every input byte consumed, so bytes after the stream also
    // fail.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string envelope(bool success, const std::string& code, const std::string& message,
                     const Json::Value* result) {
    Json::Value answer(Json::objectValue);
    answer["success"] = success;
    answer["code"] = code;
    answer["message"] = message;
    // A null result leaves the key out rather than writing a JSON null.
    if (result != nullptr) {
        answer["result"] = *result;
    }
    return compactJson(answer);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace cloud_emulator
