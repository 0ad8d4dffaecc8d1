// Mode 0 of the optimizer: a time-weighted moving window over the last N gaze points.
#pragma once

#include <cstdint>

#include "glidemere/gaze_optimize_api.h"

namespace smooth {

class WindowFilter {
  public:
    static constexpr int kCapacity = 200;
    static constexpr int kMaxWindow = 199;

    // Takes over the parameters and empties the window. `threshold` is the distance beyond
    // which a new point is damped towards the previous output; `decay` is never positive.
    void configure(float threshold, float decay, int maxGap, int windowLength);

    // Stores `point`, replaces it by the weighted mean of the window and remembers the result.
    // `timestamp` is in microseconds; the filter works in milliseconds.
    void process(Point2f& point, uint64_t timestamp, float level);

    // Ages (whole milliseconds) whose weights the filter keeps in a table: a full window of 199
    // points spans up to 4 s at 50 Hz and above.
    static constexpr int kTabledAges = 4096;

  private:
    Point2f storedPoint(Point2f point, int slot, float level) const;
    Point2f weightedMean(uint64_t now, bool full);
    float weightBeyondTable(uint64_t age);

    Point2f points_[kCapacity] = {};
    uint64_t times_[kCapacity] = {};
    int count_ = 0;
    int index_ = -1;
    Point2f lastOutput_ = {0.0f, 0.0f};

    float threshold_ = 0.0f;
    float decay_ = 0.0f;
    int maxGap_ = 0;
    int windowLength_ = 0;

    // weights_[age] for every age below tabled_, filled on demand: a window reaches only the ages
    // its rate and length give, and configure stays cheap.
    float weights_[kTabledAges] = {};
    uint64_t tabled_ = 0;
};

}  // namespace smooth
