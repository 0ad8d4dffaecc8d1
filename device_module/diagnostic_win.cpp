#include <windows.h>

#include "diagnostic.h"
#include "wide_path.h"

namespace tesvion {
namespace platform {

void writeDiagnosticLine(const std::string& line) noexcept {
    try {
        std::wstring wide;
        if (toWide(line + '\n', wide)) {
            OutputDebugStringW(wide.c_str());
        }
    } catch (...) {
        // Out of memory: the line is lost.
    }
}

}  // namespace platform
}  // namespace tesvion
