// How the pack's writer and reader report why they refused: one helper for both. It lives in
// pizFormat.cpp, in the library's objects, which the separate pack reader links.
#pragma once

#include <string>

#include "log/LogFile.h"

namespace corvane {

// Sets why (when asked for) to the printf-formatted reason, cut at 511 bytes, and returns false.
bool pizFail(std::string* why, const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);

}  // namespace corvane
