#include <windows.h>

#include "log/logPlatform.h"

namespace corvane {

void writeDebuggerOutput(const char* text) {
    OutputDebugStringA(text);
}

void toLocalTime(std::time_t time, std::tm& out) {
    if (localtime_s(&out, &time) != 0) {
        out = std::tm{};
    }
}

}  // namespace corvane
