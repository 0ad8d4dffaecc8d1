#include "diagnostic.h"

#include <cstdint>
#include <cstdio>

namespace tesvion {

namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

// The code point of the well-formed UTF-8 sequence at `text[at]` and its length, or a length of
// 0 when the bytes there are not one (overlong forms and surrogates included).
size_t decodeUtf8(const std::string& text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

// Characters that move the cursor, end the line or reorder what follows on a terminal or in a
// log viewer.
bool needsEscape(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
           codePoint == 0x2029 || (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string escapeForLine(const std::string& text) {
    std::string out;
    const size_t end = text.size() < kMaxDiagnosticField ? text.size() : kMaxDiagnosticField;
    size_t at = 0;
    while (at < end) {
        uint32_t codePoint = 0;
        const size_t length = decodeUtf8(text, at, codePoint);
        if (length == 0) {
            appendEscape(out, "\\x%02X", static_cast<unsigned char>(text[at]));
            ++at;
        } else if (needsEscape(codePoint)) {
            appendEscape(out, codePoint < 0x80 ? "\\x%02X" : "\\u%04X", codePoint);
            at += length;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    if (end < text.size()) {
        out += "...";
    }
    return out;
}

void reportPathProblem(const char* what, const std::string& path,
                       const std::string& detail) noexcept {
    try {
        std::string line = "Tesvion: ";
        line += what;
        line += " \"" + escapeForLine(path) + "\"";
        if (!detail.empty()) {
            line += ": " + escapeForLine(detail);
        }
        platform::writeDiagnosticLine(line);
    } catch (...) {
        // Out of memory: the line is lost, the module goes on.
    }
}

}  // namespace tesvion
