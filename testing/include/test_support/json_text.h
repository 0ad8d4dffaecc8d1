// Paths and names written into the JSON files the programs hand the libraries (the client's
// corvane.json above all): a folder name may hold a quote and a Windows path holds backslashes.
#pragma once

#include <string>

namespace test_support {

// `text` as a JSON string, quotes included: quotes, backslashes and control characters escaped,
// every other byte (UTF-8) as it is.
std::string jsonText(const std::string& text);

}  // namespace test_support
