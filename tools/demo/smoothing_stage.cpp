// Smoothing stage: an application's side of the gaze smoother. The library is loaded at run
// time and driven through its factory and virtual interface only. The device stage's gaze runs
// through both filter modes, and the summary compares the jitter of raw and smoothed gaze.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "demo_context.h"
#include "glidemere/gaze_optimize_api.h"
#include "progress.h"
#include "test_support/loaded_library.h"

namespace demo {

namespace {

// The gaze plane of the device stage spans about -0.5..0.5; a jump threshold of 0.02 there.
constexpr float kRangeMin = -0.5f;
constexpr float kRangeMax = 0.5f;
constexpr float kScale = 0.02f;
constexpr float kDecay = 0.01f;  // history fades by exp(-0.01 per ms) in mode 1
constexpr int kMaxGapMs = 100;
constexpr int kWindowSamples = 12;  // 100 ms at 120 Hz
// Mode 1 checks a jump against a second view of the same eye movement: here the first eye's own
// gaze point, in camera-like units of 250 per unit of the gaze plane.
constexpr float kCompanionUnits = 250.0f;
// Steps larger than this are eye movements, not jitter.
constexpr double kFixationStep = 0.02;
constexpr uint64_t kSettleMicros = 100000;

struct GazePoint {
    uint64_t micros;
    float x, y;
    float companionX, companionY;
};

// Used when the device stage delivered nothing: a few fixations with tracker-like noise, so the
// stage always has something to show.
std::vector<GazePoint> syntheticGaze() {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<GazePoint> points;
    const float targets[][2] = {{0.0f, 0.0f}, {0.2f, -0.1f}, {-0.25f, 0.15f}, {0.1f, 0.2f}};
    for (int i = 0; i < 240; ++i) {
        const float* target = targets[(i / 60) % 4];
        const float x = target[0] + noise(random);
        const float y = target[1] + noise(random);
        points.push_back(GazePoint{1000000 + static_cast<uint64_t>(i) * 8333, x, y,
                                   (x + noise(random)) * kCompanionUnits,
                                   (y + noise(random)) * kCompanionUnits});
    }
    return points;
}

std::vector<GazePoint> deviceGaze(const DemoContext& context) {
    std::vector<GazePoint> points;
    for (const GazeFrame& frame : context.frames) {
        if (!frame.combinedValid) {
            continue;
        }
        const float companionX = frame.leftValid ? frame.leftX : frame.combinedX;
        const float companionY = frame.leftValid ? frame.leftY : frame.combinedY;
        points.push_back(GazePoint{1000000 + static_cast<uint64_t>(frame.seconds * 1e6),
                                   frame.combinedX, frame.combinedY, companionX * kCompanionUnits,
                                   companionY * kCompanionUnits});
    }
    return points;
}

struct Jitter {
    double rms = 0.0;         // sample to sample, within fixations
    double meanOffset = 0.0;  // mean distance from the raw gaze
};

// Pairs are taken where the raw gaze has stayed within fixation steps for the last 100 ms (so
// filters have settled after the last eye movement), the same pairs for every output, so the
// figures compare like with like.
Jitter measure(const std::vector<GazePoint>& raw, const std::vector<GazePoint>& out) {
    Jitter jitter;
    double squares = 0.0;
    int pairs = 0;
    size_t stillSince = 0;
    for (size_t i = 1; i < raw.size(); ++i) {
        const double rawStep = std::hypot(raw[i].x - raw[i - 1].x, raw[i].y - raw[i - 1].y);
        if (rawStep >= kFixationStep) {
            stillSince = i;
        } else if (raw[i].micros - raw[stillSince].micros >= kSettleMicros) {
            const double dx = out[i].x - out[i - 1].x;
            const double dy = out[i].y - out[i - 1].y;
            squares += dx * dx + dy * dy;
            ++pairs;
        }
    }
    double offsets = 0.0;
    for (size_t i = 0; i < raw.size(); ++i) {
        offsets += std::hypot(out[i].x - raw[i].x, out[i].y - raw[i].y);
    }
    jitter.rms = pairs > 0 ? std::sqrt(squares / pairs) : 0.0;
    jitter.meanOffset = raw.empty() ? 0.0 : offsets / static_cast<double>(raw.size());
    return jitter;
}

std::vector<TracePoint> trace(const std::vector<GazePoint>& points) {
    std::vector<TracePoint> out;
    out.reserve(points.size());
    for (const GazePoint& point : points) {
        out.push_back(
            {static_cast<double>(point.micros - points.front().micros) / 1e6, point.x, point.y});
    }
    return out;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

StageReport runSmoothingStage(DemoContext& context) {
    StageReport report;
    report.stage = "smoothing";
    report.did = "Glidemere on the stream, modes 0 and 1";
#if defined(DEMO_GLIDEMERE_PATH)
    test_support::LoadedLibrary library(DEMO_GLIDEMERE_PATH);
    auto create = library.function<smooth::GazeOptimizeAPI* (*)()>("CreatGazeOptimize");
    auto destroy = library.function<void (*)(smooth::GazeOptimizeAPI*)>("DestroyGazeOptimize");
    auto versions = library.function<const char* (*)()>("getVersions");
    if (!library.loaded() || create == nullptr || destroy == nullptr || versions == nullptr) {
        return report.fail("cannot load the gaze smoother: " + library.error());
    }

    std::vector<GazePoint> raw = deviceGaze(context);
    if (raw.size() < 2) {
        raw = syntheticGaze();
        report.add("input", "synthetic gaze: the device stage delivered none");
    }
    context.progress->update(format("smoothing %.0f samples", static_cast<double>(raw.size())));

    const Jitter before = measure(raw, raw);
    report.add("jitter raw", format("%.5f", before.rms), before.rms);
    context.raw = trace(raw);
    for (short mode : {short(0), short(1)}) {
        smooth::GazeOptimizeAPI* optimizer = create();
        if (optimizer == nullptr ||
            optimizer->configure(kScale, kRangeMin, kRangeMax, 0.0f, 0.0f, kDecay, kMaxGapMs, 0.0f,
                                 kWindowSamples, mode) != 0) {
            destroy(optimizer);
            return report.fail("mode " + std::to_string(mode) + " could not be configured");
        }
        std::vector<GazePoint> out = raw;
        bool processed = true;
        for (GazePoint& point : out) {
            float companion[2] = {point.companionX, point.companionY};
            float xy[2] = {point.x, point.y};
            float weight = 0.0f;
            processed =
                optimizer->process(companion, xy, 0.0f, &weight, point.micros, 0) == 0 && processed;
            point.x = xy[0];
            point.y = xy[1];
        }
        destroy(optimizer);
        if (!processed) {
            return report.fail("mode " + std::to_string(mode) + " refused a sample");
        }
        const Jitter after = measure(raw, out);
        (mode == 0 ? context.windowed : context.fixationHold) = trace(out);
        report.add(mode == 0 ? "jitter mode 0 (windowed)" : "jitter mode 1 (fixation hold)",
                   format("%.5f, %.1fx lower, mean offset from raw %.4f", after.rms,
                          after.rms > 0 ? before.rms / after.rms : 0.0, after.meanOffset),
                   after.rms);
    }
    report.add("smoother version", versions());
    return report;
#else
    (void)context;
    return report.fail("the gaze smoother was not built");
#endif
}

}  // namespace demo
