#include <ctime>

#include "sample_clock.h"

namespace tesvion {
namespace platform {

// The C library's clock() on Windows is the wall time since the process started.
uint32_t sampleClock() {
    return static_cast<uint32_t>(std::clock());
}

}  // namespace platform
}  // namespace tesvion
