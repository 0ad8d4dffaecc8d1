#include <cstdio>

#include "log/logPlatform.h"

namespace corvane {

void writeDebuggerOutput(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void toLocalTime(std::time_t time, std::tm& out) {
    if (localtime_r(&time, &out) == nullptr) {
        out = std::tm{};
    }
}

}  // namespace corvane
