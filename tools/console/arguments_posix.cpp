/*
 * Hands argv over unchanged, one string per argument.
 */
#include "arguments.h"

namespace console {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace console
