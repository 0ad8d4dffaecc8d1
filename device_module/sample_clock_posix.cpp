#include <time.h>

#include <ctime>

#include "sample_clock.h"

namespace tesvion {
namespace platform {

namespace {

// clock() on POSIX measures processor time, which barely moves while the tracking library's
// thread waits for the camera. The host expects the elapsed time that clock() gives elsewhere,
// so it is taken from the monotonic clock, counted from when the module was loaded.
int64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

const int64_t g_moduleStart = monotonicMicroseconds();

}  // namespace

static_assert(CLOCKS_PER_SEC == 1000000, "POSIX counts clock() in microseconds");

uint32_t sampleClock() {
    return static_cast<uint32_t>(monotonicMicroseconds() - g_moduleStart);
}

}  // namespace platform
}  // namespace tesvion
