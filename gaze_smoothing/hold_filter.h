// Mode 1 of the optimizer: smooths the gaze within a fixation and holds sudden jumps back until
// the next samples show whether the eye really moved. A companion channel, filtered with a
// simpler variant of the same logic, tells a real jump from noise.
#pragma once

#include <cstdint>

#include "glidemere/gaze_optimize_api.h"

namespace smooth {

class ExpMemo;

class HoldFilter {
  public:
    // Takes over the parameters and restarts the time base; the channels' weights, holds and
    // points are kept. `threshold` is the primary channel's jump threshold (also the
    // companion's starting one), `companionThreshold` the companion's base threshold, `decay`
    // never positive.
    void configure(float threshold, float companionThreshold, float decay, int maxGap,
                   float rangeMin, float rangeMax);

    // Share of the range that forms the central square; every configure call sets it, whatever
    // the mode. Outside the square jumps are judged more leniently.
    void setCentralFraction(float centralFraction) { centralFraction_ = centralFraction; }

    // Configuring the other mode forgets where the last point lay.
    void clearOutsideCentre() { outsideCentre_ = false; }

    // Filters both points in place; `timestamp` in microseconds, calls with a time stamp that
    // does not increase are ignored. `weightOut` receives the history weight behind `point`.
    void process(Point2f& companion, Point2f& point, float& weightOut, uint64_t timestamp,
                 bool passThrough);

  private:
    // One channel's state. The primary channel also uses carriedTime.
    struct Channel {
        float threshold = 0.0f;
        float weight = 0.0f;
        float holding = 0.0f;  // 0 following a fixation, 1 holding a jump
        Point2f last = {0.0f, 0.0f};
        Point2f candidate = {0.0f, 0.0f};
        int32_t heldTime = 0;
    };

    bool outsideCentralSquare(Point2f point) const;
    // Returns the verdict: true when the companion saw a jump (or restarted).
    bool processCompanion(Point2f& point, int elapsed, ExpMemo& exps);
    void processPrimary(Point2f& point, float& weightOut, int elapsed, bool companionJumped,
                        bool passThrough, ExpMemo& exps);
    static void blend(Channel& channel, Point2f& point, Point2f reference, float distance,
                      float cap);
    static void mergeHeld(Channel& channel, Point2f& point, int elapsed, float k, int maxGap,
                          ExpMemo& exps);
    static void restartHold(Channel& channel, Point2f& point, float threshold,
                            bool fixationOutweighsHold, int elapsed, bool showFixation);

    Channel primary_;
    Channel companion_;
    float carriedTime_ = 0.0f;
    uint64_t lastStamp_ = 0;
    bool outsideCentre_ = false;

    float base_ = 0.0f;
    float companionBase_ = 0.0f;
    float decay_ = 0.0f;
    int maxGap_ = 0;
    float companionDecay_ = 0.0f;
    int companionMaxGap_ = 0;
    float rangeMin_ = 0.0f;
    float rangeMax_ = 0.0f;
    float centralFraction_ = 0.0f;
};

}  // namespace smooth
