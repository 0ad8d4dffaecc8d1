// The emulator's own encodings: Base64 (written independently of the client's, so the two check
// each other), zlib inflation, the service's JSON answers and whole-file reads.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>
#include <vector>

namespace cloud_emulator {

std::string encodeBase64(const unsigned char* bytes, std::size_t length);

// Strict: any character outside the alphabet, or bad padding, fails.
bool decodeBase64Strict(const std::string& text, std::vector<unsigned char>& out);

// Inflates a whole zlib stream; false when bytes are not exactly one.
bool inflateZlib(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& out);

// The value as JSON on one line.
std::string compactJson(const Json::Value& value);

// The service's answer envelope; `result` may be null.
std::string envelope(bool success, const std::string& code, const std::string& message,
                     const Json::Value* result);

// The whole file, or an empty text when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace cloud_emulator
