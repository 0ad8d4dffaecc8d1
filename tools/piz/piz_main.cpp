// piz: lists, checks, extracts and makes image packs (".piz") with the cloud client's own pack
// reader, writer and folder listing.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "piz_commands.h"

namespace {

// The exit statuses listed here are the values of piz::ExitCode.
constexpr char kHelp[] =
    "usage: piz list FILE                 name, original and compressed size, ratio\n"
    "       piz verify FILE               inflate every file; the status says whether all match\n"
    "       piz extract FILE DIR [--force]\n"
    "                                     write the files below DIR; never through a link,\n"
    "                                     never over an existing file unless --force\n"
    "       piz create DIR FILE [--time T] [--key K] [--force]\n"
    "                                     pack DIR as the cloud client packs its image folder\n"
    "                                     (same order, same bytes); with --time or --key, print\n"
    "                                     the name the client gives a pack made at T under K\n"
    "       piz --help\n"
    "\n"
    "Every pack is read as untrusted: each field is checked before it is used.\n"
    "exit status: 0 ok, 1 usage, 2 cannot open/read/write, 3 truncated pack,\n"
    "             4 malformed or hostile pack, 5 a stream does not inflate to its size,\n"
    "             6 refused: would overwrite, write through a link or leave DIR\n";

// Every usage error is one line on stderr naming its reason, with status kUsage.
int usage(const char* reason) {
    std::fprintf(stderr, "piz: %s (piz --help)\n", reason);
    return piz::kUsage;
}

// The whole text must be a decimal integer that fits int64_t: "1700000000" and "-5" pass, while
// "12x", "+5", "" and out-of-range values fail.
bool parseTime(const std::string& text, int64_t& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    piz::CreateOptions options;
    // Options may stand anywhere among the positionals, and a value is taken from the next
    // argument whatever it looks like, so "--key --force" sets the key to "--force".
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Help is printed and the run ends at once, unless an earlier argument was already
        // rejected.
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return piz::kOk;
        }
        if (argument == "--force") {
            options.force = true;
        } else if (argument == "--time" || argument == "--key") {
            if (i + 1 >= argc) {
                return usage("an option needs a value");
            }
            const std::string value = argv[++i];
            if (argument == "--key") {
                options.key = value;
            } else {
                int64_t t = 0;
                if (!parseTime(value, t)) {
                    return usage("--time takes whole seconds since 1970");
                }
                options.time = t;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usage("unknown option");
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.empty()) {
        return usage("no command");
    }
    const std::string& command = positional[0];
    // Each command accepts only its own options: list and verify take exactly one file and no
    // option, extract two paths and only --force, create two paths and all three; any other mix is
    // a usage error.
    const bool createOnly = options.time || options.key;
    if ((command == "list" || command == "verify") && positional.size() == 2 && !createOnly &&
        !options.force) {
        return command == "list" ? piz::listPack(positional[1]) : piz::verifyPack(positional[1]);
    }
    if (command == "extract" && positional.size() == 3 && !createOnly) {
        return piz::extractPack(positional[1], positional[2], options.force);
    }
    if (command == "create" && positional.size() == 3) {
        return piz::createPack(positional[1], positional[2], options);
    }
    return usage("wrong command or arguments");
}
