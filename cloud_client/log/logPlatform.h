// The log's only contact with the platform.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace corvane {

// Opens path as a binary stream for writing, emptied, when it is a regular file or nothing is
// there yet (then it is created). A symbolic link is never followed, so the log cannot be
// turned into a way to empty another file; a pipe or a device is refused without waiting.
// Returns null with error set to an errno value when the file cannot be opened so.
std::FILE* openLogFile(const std::string& path, int& error);

// Sends text (UTF-8) to standard error and, where the system has one, to the debugger's output
// channel as well.
void writeDebuggerOutput(const char* text);

// Converts a time to local calendar time; leaves out zeroed when the conversion fails.
void toLocalTime(std::time_t time, std::tm& out);

}  // namespace corvane
