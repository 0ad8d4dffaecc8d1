// The one way the client reads JSON that comes from outside: answers of the cloud service and
// the settings file.
#pragma once

#include <json/json.h>

#include <string>

namespace corvane {

// Parses text as one JSON value: comments are accepted (and skipped, never kept), any value may
// be the root, text after the root value is ignored, and values may nest at most maxDepth levels
// (a scalar root is one level, each enclosing array or object adds one). Time and memory grow
// linearly with the text. Returns false, with root unspecified, for text that is not JSON or
// nests deeper; never throws for a property of the text.
bool parseJson(const std::string& text, unsigned maxDepth, Json::Value& root);

}  // namespace corvane
