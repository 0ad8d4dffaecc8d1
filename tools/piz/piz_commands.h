// The four commands of the image pack tool. Each prints its own one-line messages (results on
// stdout, refusals on stderr, prefixed "piz: ") and returns the tool's exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace piz {

// Exit statuses. Their numbers are part of the tool's interface and never change.
enum ExitCode : int {
    kOk = 0,
    kUsage = 1,            // wrong arguments
    kCannotAccess = 2,     // a file or folder cannot be opened, read or written
    kTruncated = 3,        // the pack is shorter than its header says
    kMalformed = 4,        // a field, a name or the entry table is wrong or hostile
    kInflateMismatch = 5,  // a stream does not inflate to its declared size
    kRefused = 6,          // would overwrite a file, write through a link or leave the folder
};

int listPack(const std::string& pack);
int verifyPack(const std::string& pack);
int extractPack(const std::string& pack, const std::string& folder, bool force);

struct CreateOptions {
    std::optional<int64_t> time;     // the pack's time, for its name
    std::optional<std::string> key;  // the access key, for its name
    bool force = false;
};
int createPack(const std::string& folder, const std::string& pack, const CreateOptions& options);

// Text safe to print on a terminal: control characters and bytes above 0x7E as \xNN.
std::string printable(const std::string& text);

}  // namespace piz
