// What the demo's stages hand to each other. The device stage fills the gaze samples and the
// coefficients; the smoothing and cloud stages read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// One frame as the host saw it through the device module.
struct GazeFrame {
    double seconds = 0.0;  // since the stream started, host clock
    uint32_t frame = 0;    // the module's sample counter
    // Gaze points on a plane one unit in front of each eye (direction x/z, y/z).
    float leftX = 0, leftY = 0, rightX = 0, rightY = 0, combinedX = 0, combinedY = 0;
    float leftPupil = 0, rightPupil = 0;
    bool leftValid = false, rightValid = false, combinedValid = false;
};

struct DemoContext {
    std::string workDir;                 // temporary folder the demo runs in
    std::vector<GazeFrame> frames;       // streamed by the device stage
    std::string coefficientFile;         // where the device module stored them
    std::vector<unsigned char> coefficients;  // contents of that file
};

// Each stage prints its own part of the summary and returns false when it could not run.
bool runDeviceStage(DemoContext& context);
bool runSmoothingStage(DemoContext& context);
bool runCloudStage(DemoContext& context);
bool runPipelineStage(DemoContext& context);

}  // namespace demo
