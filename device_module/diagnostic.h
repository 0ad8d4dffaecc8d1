// The module's one way of saying that something went wrong: its results carry no errors, so a
// failure the host and the person at the machine must hear of (a calibration that could not be
// stored, a tracking library that could not be loaded) becomes one line on the platform's
// diagnostic output: the debugger's output on Windows, standard error elsewhere.
#pragma once

#include <string>

namespace tesvion {

// Longest path or detail a line shows; the rest is cut, so a hostile name cannot flood the output.
constexpr size_t kMaxDiagnosticField = 2048;

// Writes "Tesvion: <what> "<path>"", followed by ": <detail>" when there is one. `what` is one of
// the module's fixed texts; `path` and `detail` are escaped (see escapeForLine). Never throws.
void reportPathProblem(const char* what, const std::string& path,
                       const std::string& detail = std::string()) noexcept;

// `text` (UTF-8) safe to show on one line: control characters, line and paragraph separators,
// bidirectional overrides and bytes that are not UTF-8 become "\xNN" (a byte) or "\uNNNN" (a
// character), and text past kMaxDiagnosticField bytes becomes "...".
std::string escapeForLine(const std::string& text);

namespace platform {
// Writes `line` (UTF-8, no line end) as one line of the diagnostic output.
void writeDiagnosticLine(const std::string& line) noexcept;
}  // namespace platform

}  // namespace tesvion
