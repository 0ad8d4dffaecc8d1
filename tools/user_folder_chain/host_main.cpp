/*
 * Turns the command line into chain options and one folder case, runs the chain, and maps its
 * result to the exit status. Arguments may come in any order: the first known case id becomes the
 * case, and --list or --help answer at once with status 0. An unknown argument, a second case id,
 * or no case at all ends with status 2.
 */
#include "host_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain.h"
#include "folder_cases.h"

namespace user_folders {

namespace {

// Also printed to stderr when no case is named.
constexpr char kHelp[] =
    "usage: user_folder_chain <case> [--code-page N] [--keep]\n"
    "       user_folder_chain --list\n"
    "\n"
    "Runs the whole chain a host runs from a user's folder, in a private temporary folder: the\n"
    "host's libraries copied into the case's folder and loaded from there, the simulated tracker\n"
    "where the device module looks for it, a calibration whose coe.dat is written and read back\n"
    "by a fresh load of the module, then the cloud client (settings in the folder, initialised\n"
    "with its name as UTF-8): the exchange, and the tracker's eye images packed, uploaded to the\n"
    "in-process emulator, registered and removed, and its log in place. One line per step:\n"
    "\"step <name>: ok\" or \"step <name>: FAILED <why>\".\n"
    "\n"
    "  --code-page N  fail at once unless the system's ANSI code page is N (Windows)\n"
    "  --keep         keep the private folder and print where it is\n"
    "  --list         the cases, one a line: id and folder name\n"
    "\n"
    "Exit status 0 when every step did its part, 1 when one failed, 2 for wrong arguments.\n";

}  // namespace

int hostMain(const std::vector<std::string>& arguments) {
    ChainOptions options;
    // The three library paths come from the USER_FOLDERS_ macros, not from the command line.
    options.deviceModule = USER_FOLDERS_TESVION_PATH;
    options.cloudClient = USER_FOLDERS_CORVANE_PATH;
    options.trackingLibrary = USER_FOLDERS_TRAKORA_PATH;
    const FolderCase* folderCase = nullptr;
    // Index 0 is the program name.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--list") {
            // Arguments after --list are never parsed, but a bad argument before it has already
            // returned 2.
            for (const FolderCase& known : folderCases()) {
                std::printf("%s\t%s\n", known.id, known.name);
            }
            return 0;
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (argument == "--keep") {
            options.keep = true;
        } else if (argument == "--code-page" && i + 1 < arguments.size()) {
            // The next argument is consumed whatever it is; text that is not a number reads as 0.
            // A trailing --code-page with nothing after it falls through to the unknown-argument
            // branch.
            options.expectedCodePage =
                static_cast<unsigned>(std::strtoul(arguments[++i].c_str(), nullptr, 10));
        } else if (folderCase == nullptr && (folderCase = findFolderCase(argument)) != nullptr) {
            continue;
        } else {
            std::fprintf(stderr, "user_folder_chain: unknown argument \"%s\" (--help)\n",
                         argument.c_str());
            return 2;
        }
    }
    if (folderCase == nullptr) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // Status 0 only when runChain reports every step done, else 1.
    return runChain(*folderCase, options) ? 0 : 1;
}

}  // namespace user_folders
