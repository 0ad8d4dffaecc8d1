// Glidemere quick start: one optimizer in fixation-hold mode smoothing a short gaze trace with a
// single outlier. Linked against libGlidemere directly; dlopen works as well (the factory and
// the destroyer have C linkage).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "glidemere/gaze_optimize_api.h"

int main() {
    smooth::GazeOptimizeAPI* optimizer = CreatGazeOptimize();
    if (optimizer == nullptr) {
        return 1;
    }
    // scale, rangeMin, rangeMax, (ignored), (ignored), decay, maxGap (ms), centralFraction,
    // windowLength, mode: the jump threshold is (rangeMax - rangeMin) * scale.
    optimizer->configure(0.03f, 0.0f, 1.0f, 0, 0, 0.01f, 100, 0.0f, 12, 1);

    // A fixation at (0.5, 0.5) sampled at 120 Hz; the sixth sample is an outlier.
    const float noise[] = {0.002f, -0.001f, 0.003f, -0.002f, 0.001f, 0.2f, -0.003f, 0.002f};
    bool ok = true;
    uint64_t timestamp = 0;  // microseconds
    for (float offset : noise) {
        float gaze[2] = {0.5f + offset, 0.5f - offset};
        float companion[2] = {250.0f + 500.0f * offset, 250.0f};  // the same eye in camera pixels
        if (offset > 0.1f) {
            companion[0] = 251.0f;  // the camera did not see the jump: an outlier
        }
        float weight = 0.0f;
        const int result = optimizer->process(companion, gaze, 0.0f, &weight, timestamp, 0);
        std::printf("in (%.3f, %.3f) -> out (%.4f, %.4f), weight %.3f\n", 0.5f + offset,
                    0.5f - offset, gaze[0], gaze[1], weight);
        ok = ok && result == 0 && std::isfinite(gaze[0]) && std::isfinite(gaze[1]) &&
             std::fabs(gaze[0] - 0.5f) < 0.05f;  // the outlier never reaches the output
        timestamp += 8333;
    }
    std::printf("Glidemere %s\n", getVersions());
    DestroyGazeOptimize(optimizer);
    return ok ? 0 : 1;
}
