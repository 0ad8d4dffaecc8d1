// The object store's error document reader: what it reads, what it refuses, and its bounds.
#include <gtest/gtest.h>

#include <string>

#include "ossClient/ossErrorDocument.h"

namespace corvane {
namespace oss {
namespace {

// Every case checks four things: whether parseErrorDocument reads the text, and then the code,
// message and requestId it leaves behind. Refused cases expect all three fields empty, so a
// refused document must not leave any field it had already read. The "too large" case is refused
// because the message alone already fills kMaxErrorDocument characters, before the tags are
// counted.
TEST(ObjectStoreForms, ErrorDocumentReader) {
    // One row per document. The name is printed with any failing expectation, so the row can be
    // told apart from the others.
    struct Case {
        const char* name;
        std::string text;
        bool read;
        const char* code;
        const char* message;
        const char* requestId;
    } cases[] = {
        {"plain",
         "<Error><Code>AccessDenied</Code><Message>no</Message><RequestId>R1</RequestId>"
         "<HostId>h</HostId></Error>",
         true, "AccessDenied", "no", "R1"},
        {"declaration, comments, attributes, other children, entities",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n"
         "<Error a='1' b=\"2\">\n  <Code>SignatureDoesNotMatch</Code>\n"
         "  <Message>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#65;&#x42;&#xE9;</Message>\n"
         "  <StringToSign><Inner>x</Inner></StringToSign><Empty/>\n"
         "  <RequestId><![CDATA[R<2>]]></RequestId>\n</Error>\n<!-- after -->\n",
         true, "SignatureDoesNotMatch", "a <b> & \"c\" 'd' AB\xC3\xA9", "R<2>"},
        {"no fields", "<Error/>", true, "", "", ""},
        {"not XML", "<html><body>Bad Gateway", false, "", "", ""},
        {"text", "service unavailable", false, "", "", ""},
        {"another root", "<Result><Code>x</Code></Result>", false, "", "", ""},
        {"document type", "<!DOCTYPE Error [<!ENTITY e \"x\">]><Error><Code>&e;</Code></Error>",
         false, "", "", ""},
        {"unknown entity", "<Error><Code>&e;</Code></Error>", false, "", "", ""},
        {"mismatched end", "<Error><Code>x</Message></Error>", false, "", "", ""},
        {"unclosed", "<Error><Code>x</Code>", false, "", "", ""},
        {"trailing text", "<Error></Error>junk", false, "", "", ""},
        {"second root", "<Error></Error><Error></Error>", false, "", "", ""},
        {"deep",
         std::string("<Error>") +
             [] {
                 // Twenty nested <a> elements inside Error make twenty-one levels of depth. The
                 // table expects this to be refused, so the reader's nesting limit lies below that
                 // depth.
                 std::string nested;
                 for (int i = 0; i < 20; ++i) {
                     nested += "<a>";
                 }
                 for (int i = 0; i < 20; ++i) {
                     nested += "</a>";
                 }
                 return nested;
             }() +
             "</Error>",
         false, "", "", ""},
        {"too large",
         "<Error><Message>" + std::string(kMaxErrorDocument, 'm') + "</Message></Error>", false, "",
         "", ""},
    };
    // A fresh ErrorDocument per case, so a field left over from an earlier case cannot satisfy a
    // later case's expectations.
    for (const Case& c : cases) {
        ErrorDocument document;
        // ASSERT stops at the first case whose outcome differs. The field checks below run for
        // accepted and refused cases alike.
        ASSERT_EQ(parseErrorDocument(c.text, document), c.read) << c.name;
        EXPECT_EQ(document.code, c.code) << c.name;
        EXPECT_EQ(document.message, c.message) << c.name;
        EXPECT_EQ(document.requestId, c.requestId) << c.name;
    }
    // A 5000-character message stays under the whole-document cap, so the document is still read.
    // The message is then kept only to its first kMaxErrorField characters: an overlong field is
    // shortened, and the document is not refused.
    ErrorDocument capped;
    ASSERT_TRUE(parseErrorDocument(
        "<Error><Message>" + std::string(5000, 'm') + "</Message></Error>", capped));
    EXPECT_EQ(capped.message, std::string(kMaxErrorField, 'm'));
}

}  // namespace
}  // namespace oss
}  // namespace corvane
