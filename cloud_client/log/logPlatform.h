// The log's only contact with the platform.
#pragma once

#include <ctime>

namespace corvane {

// Sends text to the debugger's output channel (standard error where there is none).
void writeDebuggerOutput(const char* text);

// Converts a time to local calendar time; leaves out zeroed when the conversion fails.
void toLocalTime(std::time_t time, std::tm& out);

}  // namespace corvane
