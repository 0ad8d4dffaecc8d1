// A Windows host takes its command line as UTF-16 (wmain), like every program that must not lose
// a character of a user's folder, and holds text as UTF-8 inside.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_main.h"

namespace {

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The report is UTF-8 bytes, passed on unchanged (no CR added before each line feed).
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(utf8(argv[i]));
    }
    return user_folders::hostMain(arguments);
}
