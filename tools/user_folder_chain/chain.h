// The whole chain a host runs from a user's folder: the device module and the simulated tracker
// (calibration, coe.dat written and read back), then the cloud client against the in-process
// emulator (exchange, eye images packed, uploaded, registered, removed, its log in place).
#pragma once

#include <string>

#include "folder_cases.h"

namespace user_folders {

struct ChainOptions {
    unsigned expectedCodePage = 0;  // 0: not checked
    bool keep = false;              // keep the private folder and say where it is
    // Where the built libraries are (the host copies them into the case folder).
    std::string deviceModule, cloudClient, trackingLibrary;
};

// Prints one line per step, "step <name>: ok" or "step <name>: FAILED <why>", and a last line
// for the whole case. True when every step did its part.
bool runChain(const FolderCase& folderCase, const ChainOptions& options);

}  // namespace user_folders
