// Pupil size of one eye relative to that eye's usual range.
#pragma once

#include <cstdint>

namespace smooth {

class PupilNormalizer {
  public:
    static constexpr int kBins = 481;  // one per integer pupil size 0..480

    // Phase 1.0 collects `value` into the histogram. The first phase 0.0 call after a
    // collection derives the bounds; later phase 0.0 calls normalise `value`, store the result
    // in `output` and return true. Other phases do nothing. Returns false when `output` was not
    // written. `value` must already be known to lie in 0..480.
    bool process(float value, float phase, float& output);

  private:
    void collect(float value);
    void deriveBounds();
    float normalize(float value);

    int32_t bins_[kBins] = {};
    uint8_t ready_ = 0;      // 1 once the bounds of the current collection are derived
    float low_ = 0.0f;       // lower bound, a bin number
    float high_ = 0.0f;      // upper bound, a bin number
    float previous_ = 0.0f;  // previous output; below -0.5 means none
};

}  // namespace smooth
