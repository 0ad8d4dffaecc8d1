// The ASCII character classes the object store's forms are read with, free of the C library's
// locale.
#pragma once

namespace corvane {
namespace oss {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
inline bool isLetter(char c) {
    return isLower(c) || (c >= 'A' && c <= 'Z');
}
inline char toLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace oss
}  // namespace corvane
