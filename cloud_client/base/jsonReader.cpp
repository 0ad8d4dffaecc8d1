#include "base/jsonReader.h"

#include <memory>

namespace corvane {

bool parseJson(const std::string& text, unsigned maxDepth, Json::Value& root) {
    // jsoncpp's Json::Reader, when it collects comments, rescans the text since the last value
    // for every comment, which makes an answer full of comments quadratic. This reader keeps no
    // comments and is linear.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    builder["strictRoot"] = false;
    builder["failIfExtra"] = false;
    builder["stackLimit"] = maxDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // Nesting beyond the stack limit is reported by an exception.
        return false;
    }
}

}  // namespace corvane
