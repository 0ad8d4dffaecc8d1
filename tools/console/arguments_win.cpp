/*
 * Builds UTF-8 arguments on Windows from the wide command line, and falls back to the ANSI argv
 * when that line cannot be split.
 */
#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include "arguments.h"

namespace console {

namespace {

std::string utf8(const wchar_t* text) {
    // With -1 the size counts the terminating zero, so 1 or less means an empty text or a failed
    // conversion.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return std::string();
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8(wide[i]));
    }
    // Frees the array once every argument has been copied out.
    LocalFree(wide);
    return arguments;
}

}  // namespace console
