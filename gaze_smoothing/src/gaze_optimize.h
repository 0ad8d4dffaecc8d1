// The optimizer object behind smooth::GazeOptimizeAPI: four independent tools in one object of
// fixed size.
#pragma once

#include "eye_selector.h"
#include "glidemere/gaze_optimize_api.h"
#include "hold_filter.h"
#include "pupil_normalizer.h"
#include "window_filter.h"

namespace smooth {

class GazeOptimize final : public GazeOptimizeAPI {
  public:
    // A refused mode returns -1 but still takes over the settings every mode shares (the range and
    // the central fraction), and leaves mode_ as it was.
    int configure(float scale, float rangeMin, float rangeMax, float, float, float decay,
                  int maxGap, float centralFraction, int windowLength, short mode) override;
    // Returns -1 and writes nothing while mode_ is kNotConfigured or point is null; in hold mode a
    // null companion or weight is refused too.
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

    // Configure refuses mode 10 itself, so a configured object never returns to this state.
    short mode_ = kNotConfigured;
    WindowFilter window_;
    HoldFilter hold_;
    EyeSelector selector_;
    // One normaliser per eye, each with its own histogram and bounds.
    PupilNormalizer pupils_[2];
};

}  // namespace smooth
