// What the demo's stages hand to each other and to the summary and report. The device stage
// fills the gaze samples, the targets, the eye images and the coefficients; the smoothing stage
// the smoothed traces; the pipeline stage its timeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

class Progress;

// One frame as the host saw it through the device module.
struct GazeFrame {
    double seconds = 0.0;  // since the stream started, host clock
    uint32_t frame = 0;    // the module's sample counter
    // Gaze points on a plane one unit in front of each eye (direction x/z, y/z).
    float leftX = 0, leftY = 0, rightX = 0, rightY = 0, combinedX = 0, combinedY = 0;
    float leftPupil = 0, rightPupil = 0;
    bool leftValid = false, rightValid = false, combinedValid = false;
};

// A point of a gaze trace on the same plane.
struct TracePoint {
    double seconds = 0.0;
    float x = 0, y = 0;
};

struct Target {
    float x = 0, y = 0;
};

// One step of the image pipeline, in seconds after the calibration was reported.
struct TimelineStep {
    std::string step;
    double start = 0.0, end = 0.0;
};

// A figure of the summary: text for people, and the number itself where there is one.
struct Figure {
    std::string name;
    std::string text;
    double value = 0.0;
    bool numeric = false;
};

struct StageReport {
    std::string stage;  // short name
    std::string did;    // what it did, in a few words
    double seconds = 0.0;
    bool ok = true;
    std::string why;  // one line, when it failed
    std::vector<Figure> figures;

    void add(const std::string& name, const std::string& text) {
        figures.push_back({name, text, 0.0, false});
    }
    void add(const std::string& name, const std::string& text, double value) {
        figures.push_back({name, text, value, true});
    }
    StageReport& fail(const std::string& reason) {
        ok = false;
        why = reason;
        return *this;
    }
};

struct DemoContext {
    std::string workDir;  // temporary folder the demo runs in
    Progress* progress = nullptr;

    std::vector<GazeFrame> frames;  // streamed by the device stage
    std::vector<Target> targets;    // the module's calibration targets, as the tracker got them
    std::vector<std::string> eyeImages;       // the tracker's images of the calibration just run
    std::string coefficientFile;              // where the device module stored them
    std::vector<unsigned char> coefficients;  // contents of that file

    std::vector<TracePoint> raw, windowed, fixationHold;  // smoothing stage: gaze in and out

    std::vector<TimelineStep> timeline;  // pipeline stage
};

// Each stage reports what it did; a stage that could not do its part says why.
StageReport runDeviceStage(DemoContext& context);
StageReport runSmoothingStage(DemoContext& context);
StageReport runCloudStage(DemoContext& context);
StageReport runPipelineStage(DemoContext& context);

}  // namespace demo
