#include <cstdio>

#include "demo_context.h"

namespace demo {

bool runDeviceStage(DemoContext& /*context*/) {
    std::printf("\n== device\n(not built yet)\n");
    return true;
}

}  // namespace demo
