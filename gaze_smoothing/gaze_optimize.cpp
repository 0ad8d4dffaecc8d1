// The optimizer object behind smooth::GazeOptimizeAPI: four independent tools in one object of
// fixed size. The class has internal linkage, so nothing of it (not even its type information,
// which a Windows build would otherwise export along with its exported base) leaves the library.
#include <cmath>
#include <cstring>
#include <new>

#include "eye_selector.h"
#include "glidemere/gaze_optimize_api.h"
#include "hold_filter.h"
#include "pupil_normalizer.h"
#include "window_filter.h"

namespace smooth {

namespace {

// Points cross the interface as float pairs in the caller's memory; copy rather than alias.
Point2f loadPoint(const float* xy) {
    Point2f point;
    std::memcpy(&point, xy, sizeof point);
    return point;
}

void storePoint(float* xy, Point2f point) {
    std::memcpy(xy, &point, sizeof point);
}

class GazeOptimize final : public GazeOptimizeAPI {
  public:
    int configure(float scale, float rangeMin, float rangeMax, float, float, float decay,
                  int maxGap, float centralFraction, int windowLength, short mode) override;
    int process(float* companion, float* point, float level, float* weightOut, uint64_t timestamp,
                int passThrough) override;
    int reserved() override;
    void selectEyes(const EyeSample* left, const EyeSample* right, float* outLeft, float* outRight,
                    int* selectionOut) override;
    Point2f choosePoint(const CandidatePair& pair, const GuideRecord& guide) override;
    bool normalizePupil(PupilSample& sample, float* out) override;

  private:
    static constexpr short kWindowMode = 0;
    static constexpr short kHoldMode = 1;
    static constexpr short kNotConfigured = 10;

    short mode_ = kNotConfigured;
    WindowFilter window_;
    HoldFilter hold_;
    EyeSelector selector_;
    PupilNormalizer pupils_[2];
};

int GazeOptimize::configure(float scale, float rangeMin, float rangeMax, float, float, float decay,
                            int maxGap, float centralFraction, int windowLength, short mode) {
    selector_.setRange(rangeMin, rangeMax);
    // Weights must fade with age, never grow: only the size of the decay counts.
    const float k = -std::fabs(decay);
    hold_.setCentralFraction(centralFraction);

    const float threshold = (rangeMax - rangeMin) * scale;
    if (mode == kHoldMode) {
        const float companionThreshold =
            static_cast<float>(static_cast<double>(scale * 500.0f) * 0.25);
        hold_.configure(threshold, companionThreshold, k, maxGap, rangeMin, rangeMax);
        mode_ = kHoldMode;
        return 0;
    }
    if (mode == kWindowMode) {
        window_.configure(threshold, k, maxGap, windowLength);
        hold_.clearOutsideCentre();
        mode_ = kWindowMode;
        return 0;
    }
    return -1;
}

int GazeOptimize::process(float* companion, float* point, float level, float* weightOut,
                          uint64_t timestamp, int passThrough) {
    if (mode_ == kHoldMode) {
        if (companion == nullptr || point == nullptr || weightOut == nullptr) {
            return -1;
        }
        Point2f c = loadPoint(companion);
        Point2f q = loadPoint(point);
        float weight = *weightOut;
        hold_.process(c, q, weight, timestamp, passThrough != 0);
        storePoint(companion, c);
        storePoint(point, q);
        *weightOut = weight;
        return 0;
    }
    if (mode_ == kWindowMode) {
        if (point == nullptr) {
            return -1;
        }
        Point2f q = loadPoint(point);
        window_.process(q, timestamp, level);
        storePoint(point, q);
        return 0;
    }
    return -1;
}

int GazeOptimize::reserved() {
    return 0;
}

void GazeOptimize::selectEyes(const EyeSample* left, const EyeSample* right, float* outLeft,
                              float* outRight, int* selectionOut) {
    if (left == nullptr || right == nullptr || outLeft == nullptr || outRight == nullptr ||
        selectionOut == nullptr) {
        return;
    }
    selector_.selectEyes(*left, *right, outLeft, outRight, *selectionOut);
}

Point2f GazeOptimize::choosePoint(const CandidatePair& pair, const GuideRecord& guide) {
    return selector_.choosePoint(pair, guide);
}

bool GazeOptimize::normalizePupil(PupilSample& sample, float* out) {
    if (sample.eye != 1 && sample.eye != 2) {
        return false;
    }
    // Written this way round so that NaN is rejected too.
    if (!(sample.value >= 0.0f && sample.value <= 480.0f)) {
        return false;
    }
    float output = 0.0f;
    if (pupils_[sample.eye - 1].process(sample.value, sample.phase, output)) {
        if (out != nullptr) {
            *out = output;
        }
        sample.output = output;
    }
    return true;
}

}  // namespace
}  // namespace smooth

extern "C" {

GLIDEMERE_EXPORT smooth::GazeOptimizeAPI* CreatGazeOptimize() {
    return new (std::nothrow) smooth::GazeOptimize();
}

GLIDEMERE_EXPORT void DestroyGazeOptimize(smooth::GazeOptimizeAPI* optimizer) {
    // The interface has no virtual destructor; every object is a GazeOptimize.
    delete static_cast<smooth::GazeOptimize*>(optimizer);
}

GLIDEMERE_EXPORT const char* getVersions() {
    return "20190102_0_0_0_0";
}

}  // extern "C"
