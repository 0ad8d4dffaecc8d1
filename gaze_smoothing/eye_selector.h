// Which of two gaze estimates to trust: per-eye selection with cross-eye correction, and a
// choice between two candidate points with hysteresis.
#pragma once

#include <cstdint>

#include "glidemere/gaze_optimize_api.h"

namespace smooth {

class EyeSelector {
  public:
    // Copied from every configure; the correction's distances are measured against this range.
    void setRange(float rangeMin, float rangeMax);

    // Outputs are written only where the rules say so; each addresses a caller's float pair.
    void selectEyes(const EyeSample& left, const EyeSample& right, float* outLeft, float* outRight,
                    int& selectionOut);

    Point2f choosePoint(const CandidatePair& pair, const GuideRecord& guide);

  private:
    static constexpr int kRing = 10;

    void correctAcrossEyes(const EyeSample& left, const EyeSample& right, float* outLeft,
                           float* outRight, int& selectionOut);

    float engageLevel_ = 9.0f;
    bool firstCall_ = true;
    bool engaged_ = false;
    bool referenceSet_ = false;
    int32_t selection_ = 0;  // 0 none, 1 first eye, 2 second eye
    float scoreLeft_ = 0.0f;
    float scoreRight_ = 0.0f;
    int32_t ringLeft_[kRing] = {};  // 1 where a scored call delivered a usable point
    int32_t ringRight_[kRing] = {};
    float rangeMin_ = 0.0f;
    float rangeMax_ = 0.0f;
    int32_t ringIndex_ = 0;
    Point2f lastLeft_ = {-1.0f, -1.0f};
    Point2f lastRight_ = {-1.0f, -1.0f};
    Point2f refLeft_ = {0.0f, 0.0f};
    Point2f refRight_ = {0.0f, 0.0f};
    Point2f chosen_ = {0.0f, 0.0f};
    int32_t choice_ = 0;  // 0 none yet, 1 first, 2 second, 3 midpoint
};

}  // namespace smooth
