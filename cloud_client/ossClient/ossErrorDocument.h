// The object store's XML error document, as a refused request returns it.
#pragma once

#include <cstddef>
#include <string>

namespace corvane {
namespace oss {

// The error document <Error><Code/><Message/><RequestId/><HostId/></Error>, read by a small
// reader that knows no DTD and no entities beyond the five predefined ones and character
// references, runs in one pass over at most kMaxErrorDocument bytes, nests at most 16 deep and
// keeps at most kMaxErrorField bytes of each field.
constexpr std::size_t kMaxErrorDocument = 64 * 1024;
constexpr std::size_t kMaxErrorField = 1024;
struct ErrorDocument {
    std::string code;
    std::string message;
    std::string requestId;
    std::string hostId;
};
// False when the text is not a well-formed document with the root element "Error".
bool parseErrorDocument(const std::string& text, ErrorDocument& document);

}  // namespace oss
}  // namespace corvane
