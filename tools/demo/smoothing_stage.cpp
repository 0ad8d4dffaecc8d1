#include <cstdio>

#include "demo_context.h"

namespace demo {

bool runSmoothingStage(DemoContext& /*context*/) {
    std::printf("\n== smoothing\n(not built yet)\n");
    return true;
}

}  // namespace demo
