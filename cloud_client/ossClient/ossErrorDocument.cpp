/*
 * Reads the store's XML error document into an ErrorDocument in one forward pass.
 * parseErrorDocument clears the output, hands the text to an ErrorReader, and clears it again if
 * reading fails. The reader keeps a single cursor, m_at, into the text. read() runs the prologue,
 * root element and trailing-comment steps in document order. readElement recurses for nested
 * elements and writes the text of a child of the root into the matching field when that child
 * closes.
 */
#include "ossClient/ossErrorDocument.h"

#include <string>

#include "ossClient/asciiChars.h"

namespace corvane {
namespace oss {

namespace {

// Holds only references to the text and the output, so it must not outlive either; m_at and
// m_rootName are never reset, so each reader serves one parse.
class ErrorReader {
  public:
    ErrorReader(const std::string& text, ErrorDocument& document)
        : m_text(text), m_document(document) {}

    bool read() {
        // The size check runs before any scanning. After the root only comments and blanks may
        // follow, so a second element or stray text leaves atEnd() false.
        if (m_text.size() > kMaxErrorDocument || !skipPrologue() || !readElement(0) ||
            m_rootName != "Error" || !skipComments()) {
            return false;
        }
        return atEnd();
    }

  private:
    // Depth 0 is the root, so elements nest at most 16 levels, which also bounds readElement's
    // recursion.
    static constexpr int kMaxDepth = 16;
    // readName collects up to 257 bytes before it stops, so an overlong name is rejected without
    // reading the rest of it.
    static constexpr size_t kMaxName = 256;

    bool atEnd() const { return m_at >= m_text.size(); }
    bool startsWith(const char* prefix) const {
        // The bound keeps compare from throwing when the cursor is past the end; at the end itself
        // the empty remainder fails any non-empty prefix.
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
        // The declaration is skipped whole, unchecked, and is looked for only before the first
        // comment.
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
        // A name may not begin with a digit, '-' or '.'; bytes from 0x80 up are accepted without
        // checking their encoding.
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
            // Returns with the cursor on '>' or '/', which readElement relies on when it indexes
            // m_text[m_at] without an end check.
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
            // The value runs to the quote that opened it, so an apostrophe inside double quotes is
            // fine; a raw '<' or an unclosed quote fails the document.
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
        // Only a lowercase 'x' marks hex: in "&#X41;" the 'X' is no decimal digit, so no digits
        // are read and it fails.
        const bool hex = !atEnd() && m_text[m_at] == 'x';
        if (hex) {
            ++m_at;
        }
        unsigned long code = 0;
        size_t digits = 0;
        // Eight digits at most keep code within unsigned long; a ninth then stands where ';' must
        // be, and the reference fails.
        while (!atEnd() && (hex ? isHexDigit(m_text[m_at]) : isDigit(m_text[m_at])) && digits < 8) {
            const char c = m_text[m_at];
            const unsigned long digit = isDigit(c)
                                            ? static_cast<unsigned long>(c - '0')
                                            : static_cast<unsigned long>(toLower(c) - 'a' + 10);
            code = code * (hex ? 16 : 10) + digit;
            ++digits;
            ++m_at;
        }
        // "&#233;" gives 0xE9 and "&#x41;" gives 'A'. Zero, values above 0x10FFFF and the
        // surrogate range are refused.
        if (digits == 0 || atEnd() || m_text[m_at] != ';' || code == 0 || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        ++m_at;
        appendUtf8(code, out);
        return true;
    }

    // 0xE9 is below 0x800, so it becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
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
        // An empty root such as <Error/> passes read() with every field empty.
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
        // Only children of the root map to fields, so a deeper element named Code is parsed but
        // not stored.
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
                    // Blanks are allowed before '>' but not between "</" and the name.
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
                // A nested element's text stays in that call's own buffer, so a field receives
                // only the text directly inside it, from both sides of any child.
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
        // A repeated child overwrites the earlier value; truncation counts bytes, not characters.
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

bool parseErrorDocument(const std::string& text, ErrorDocument& document) {
    // The reader assigns only the fields it meets, so without this reset values from an earlier
    // call would remain.
    document = ErrorDocument();
    ErrorReader reader(text, document);
    if (!reader.read()) {
        document = ErrorDocument();
        return false;
    }
    return true;
}

}  // namespace oss
}  // namespace corvane
