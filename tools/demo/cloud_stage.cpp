#include <cstdio>

#include "demo_context.h"

namespace demo {

bool runCloudStage(DemoContext& /*context*/) {
    std::printf("\n== cloud\n(not built yet)\n");
    return true;
}

}  // namespace demo
