// Platform layer: the sample time stamped on each gaze record.
#pragma once

#include <cstdint>

namespace tesvion {
namespace platform {

// Elapsed time in CLOCKS_PER_SEC units, truncated to 32 bits, as the C library's clock() counts
// it on the host's platform: wall time since the process (here: the module) started, not
// processor time.
uint32_t sampleClock();

}  // namespace platform
}  // namespace tesvion
