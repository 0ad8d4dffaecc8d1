// The demo drives the libraries the way their callers do: the device module with the simulated
// tracker, the gaze smoother on the streamed gaze, and the cloud client against the local
// cloud service emulator: the calibration exchange, then the eye-image pipeline.
#include <cstdio>

#include "demo_context.h"

int main() {
    demo::DemoContext context;
    bool ok = true;
    ok = demo::runDeviceStage(context) && ok;
    ok = demo::runSmoothingStage(context) && ok;
    ok = demo::runCloudStage(context) && ok;
    ok = demo::runPipelineStage(context) && ok;
    std::printf("\n%s\n", ok ? "Demo finished." : "Demo finished with failures.");
    return ok ? 0 : 1;
}
