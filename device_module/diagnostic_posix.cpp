#include <cstdio>

#include "diagnostic.h"

namespace tesvion {
namespace platform {

void writeDiagnosticLine(const std::string& line) noexcept {
    try {
        // One write, so lines of several threads do not interleave.
        const std::string whole = line + '\n';
        std::fwrite(whole.data(), 1, whole.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory: the line is lost.
    }
}

}  // namespace platform
}  // namespace tesvion
