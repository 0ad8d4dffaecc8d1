// Building the JSON the page reads. Text from outside (log lines, file names, device answers)
// becomes a JSON string that is plain ASCII: control characters, quotes, backslashes and the
// characters HTML gives meaning to are escaped, and every byte above 0x7f becomes \u00XX, so a
// WebSocket text frame is always valid UTF-8 whatever the log holds.
#pragma once

#include <string>
#include <string_view>

namespace console {

// `text` as a quoted JSON string.
std::string jsonString(std::string_view text);
// A finite number in the shortest form that keeps `digits` significant digits; null otherwise.
std::string jsonNumber(double value, int digits = 6);

}  // namespace console
