#include "test_support/command_line.h"

namespace test_support {

namespace {

// Inside quotes the C run time takes backslashes literally unless a quote follows them: then
// each pair is one backslash and an odd one escapes the quote.
std::string quoted(const std::string& argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
    std::string commandLine;
    for (const std::string& argument : arguments) {
        commandLine += (commandLine.empty() ? "" : " ") + quoted(argument);
    }
    return commandLine;
}

}  // namespace test_support
