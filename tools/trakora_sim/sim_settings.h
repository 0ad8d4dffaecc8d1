// Settings of the simulated tracking library, read from the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace trakora_sim {

struct SimSettings {
    double rateHz = 120.0;  // gaze records per second
    uint64_t seed = 1;      // same seed and rate, same sequence of records
    int pointDelayMs = 30;  // from the start of a calibration point to its completion
    int pointOrder = 0;     // a TrakoraSimPointOrder
    bool streaming = true;  // whether registering the gaze callback starts the delivery thread
    bool images = true;     // whether calibration points write eye images
    // Where they go: relative to the current directory at the start of a calibration, or
    // absolute. Read as the system keeps the environment (UTF-16 on Windows), so a folder in any
    // script is the real one.
    std::filesystem::path imageDir = "armeabi";
    struct ImageSize {
        int width = 320;
        int height = 240;
    } imageSize;

    // Defaults overridden by TRAKORA_SIM_RATE_HZ, TRAKORA_SIM_SEED, TRAKORA_SIM_POINT_DELAY_MS,
    // TRAKORA_SIM_POINT_ORDER (left, right or before-wait), TRAKORA_SIM_STREAMING (0 or 1),
    // TRAKORA_SIM_IMAGES (0 or 1), TRAKORA_SIM_IMAGE_DIR and TRAKORA_SIM_IMAGE_SIZE (WxH, e.g.
    // 320x240). A value that does not parse keeps the default and is reported on standard
    // error.
    static SimSettings fromEnvironment();
};

// Limits that keep a test's setting from stalling or flooding the process.
constexpr double kMinRateHz = 0.1;
constexpr double kMaxRateHz = 10000.0;
constexpr int kMaxPointDelayMs = 600000;
constexpr size_t kMaxImageDirLength = 1024;

}  // namespace trakora_sim
