// The text of a path for the tracking library, which takes its folder as narrow text and reads it
// the way the system's narrow ("ANSI") calls do: in the system code page on Windows, as bytes
// elsewhere.
#pragma once

#include <string>

namespace tesvion {
namespace platform {

// Sets `text` to a narrow text naming the folder or file at the UTF-8 `path` for the tracking
// library. On Windows: the path in the system code page when every character converts exactly,
// else its short (8.3) form when that converts exactly; of these, one that fits the narrow
// calls' limit (MAX_PATH) is preferred. False when no exact text exists; `text` is then empty.
// Elsewhere `text` is `path` itself.
bool narrowLibraryText(const std::string& path, std::string& text);

}  // namespace platform
}  // namespace tesvion
