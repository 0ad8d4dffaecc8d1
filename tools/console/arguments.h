// The program's arguments as UTF-8, the encoding every path inside the console is held in.
#pragma once

#include <string>
#include <vector>

namespace console {

// All arguments, the program's name first. POSIX hands them over as they are; Windows hands
// `argv` over in the ANSI code page, which cannot hold every folder name, so they are taken from
// the wide command line instead.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace console
