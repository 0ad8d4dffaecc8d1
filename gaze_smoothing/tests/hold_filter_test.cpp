// Mode 1: the fixation-hold filter, driven by scripted sequences that walk through each branch.
//
// Unless a test says otherwise: range 0..1 and scale 0.125, so the jump threshold (base) is
// 0.125 and the companion's base threshold 0.125 * 500 * 0.25 = 15.625; decay 0, so every
// exponential is 1 and weights simply count samples; steps of 10 ms. The companion stays at
// the origin (no jump, verdict 0) unless it moves to (100, 0), which it always sees as a jump.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "glidemere_library.h"

namespace glidemere_test {
namespace {

using smooth::Point2f;

constexpr uint64_t kStep = 10000;  // 10 ms in microseconds
constexpr float kBase = 0.125f;
const Point2f kStill{0.0f, 0.0f};     // companion that stays put
const Point2f kJumped{100.0f, 0.0f};  // companion that jumped
const Point2f kFixation{0.5f, 0.5f};

struct Output {
    Point2f companion;
    Point2f point;
    float weight;
};

class HoldRun {
  public:
    explicit HoldRun(float decay = 0.0f, int maxGap = 1000, float centralFraction = 0.0f)
        : optimizer_(makeOptimizer()) {
        if (optimizer_) {
            EXPECT_EQ(optimizer_->configure(kBase, 0.0f, 1.0f, kIgnored, kIgnored, decay, maxGap,
                                            centralFraction, 5, 1),
                      0);
        }
    }

    // Advances the clock by `elapsedMicros` and processes one sample.
    Output step(Point2f companion, Point2f point, uint64_t elapsedMicros = kStep,
                int passThrough = 0) {
        now_ += elapsedMicros;
        return at(now_, companion, point, passThrough);
    }

    Output at(uint64_t timestamp, Point2f companion, Point2f point, int passThrough = 0,
              float weightSentinel = -7.0f) {
        float c[2] = {companion.x, companion.y};
        float q[2] = {point.x, point.y};
        float weight = weightSentinel;
        if (optimizer_) {
            EXPECT_EQ(optimizer_->process(c, q, 0.0f, &weight, timestamp, passThrough), 0);
        }
        return Output{{c[0], c[1]}, {q[0], q[1]}, weight};
    }

    smooth::GazeOptimizeAPI* optimizer() { return optimizer_.get(); }
    uint64_t now() const { return now_; }

  private:
    Optimizer optimizer_;
    uint64_t now_ = 1000000;  // the first step comes 1 s after the zero time of configure
};

void expectPoint(Point2f actual, float x, float y) {
    EXPECT_EQ(actual.x, x);
    EXPECT_EQ(actual.y, y);
}

// Reset on the first call, then one follow step at the same point: weight 2, threshold 0.125
// (the first follow after a reset measures L to the candidate (0, 0), so 3 * L is capped).
HoldRun& startAtFixation(HoldRun& run) {
    const Output reset = run.step(kStill, kFixation);
    expectPoint(reset.point, 0.5f, 0.5f);
    EXPECT_EQ(reset.weight, 1.0f);
    const Output follow = run.step(kStill, kFixation);
    expectPoint(follow.point, 0.5f, 0.5f);
    EXPECT_EQ(follow.weight, 2.0f);
    return run;
}

TEST(HoldFilter, FirstCallAfterConfigureResetsBothChannels) {
    HoldRun run;
    const Output out = run.step({3.0f, 4.0f}, {0.3f, 0.7f});
    expectPoint(out.companion, 3.0f, 4.0f);
    expectPoint(out.point, 0.3f, 0.7f);
    EXPECT_EQ(out.weight, 1.0f);
}

TEST(HoldFilter, FollowBlendsTowardsTheFixation) {
    HoldRun run;
    run.step(kStill, kFixation);
    // H = 0.0625 < 0.125: q <- (last * 1 + q) / 2, weight 2.
    Output out = run.step(kStill, {0.5625f, 0.5f});
    expectPoint(out.point, 0.53125f, 0.5f);
    EXPECT_EQ(out.weight, 2.0f);
    expectPoint(out.companion, 0.0f, 0.0f);
    // Again: q <- (last * 2 + q) / 3, weight 3.
    out = run.step(kStill, {0.5625f, 0.5f});
    expectPoint(out.point, (0.53125f * 2.0f + 0.5625f) / 3.0f, (0.5f * 2.0f + 0.5f) / 3.0f);
    EXPECT_EQ(out.weight, 3.0f);
}

TEST(HoldFilter, FollowWeightDecaysWithElapsedTime) {
    HoldRun run(0.01f);  // stored as k = -0.01
    run.step(kStill, kFixation);
    Output out = run.step(kStill, kFixation, 10000);
    const float afterTen = 1.0f * std::exp(-0.01f * 10.0f) + 1.0f;
    EXPECT_EQ(out.weight, afterTen);
    out = run.step(kStill, kFixation, 20000);
    EXPECT_EQ(out.weight, afterTen * std::exp(-0.01f * 20.0f) + 1.0f);
    expectPoint(out.point, 0.5f, 0.5f);
}

// A jump only the primary channel sees is an outlier: with history behind the output it is
// replaced by the last output, the weight shrinks by 0.85 and its elapsed time is carried into
// the next call. Here maxGap 15 makes the carried time visible: 10 + 10 ms exceeds it.
TEST(HoldFilter, OutlierIsDroppedAndItsTimeCarried) {
    HoldRun run(0.0f, 15);
    run.step(kStill, kFixation);
    run.step(kStill, {0.5625f, 0.5f});  // follow: (0.53125, 0.5), weight 2

    // H = 0.71875 is beyond 5 * 0.125: not a small move either.
    Output out = run.step(kStill, {1.25f, 0.5f});
    expectPoint(out.point, 0.53125f, 0.5f);
    EXPECT_EQ(out.weight, 1.0f);

    out = run.step(kStill, {0.5625f, 0.5f});  // 20 ms since the last accepted sample: reset
    expectPoint(out.point, 0.5625f, 0.5f);
    EXPECT_EQ(out.weight, 1.0f);

    out = run.step(kStill, {0.5625f, 0.5f});  // the carried time is used once only
    EXPECT_EQ(out.weight, 2.0f);
}

TEST(HoldFilter, SmallMoveBeyondTheThresholdIsFollowedWhenTheCompanionIsStill) {
    HoldRun run;
    startAtFixation(run);
    // H = 0.5 lies between 0.125 and 5 * 0.125 and the companion saw no jump: followed.
    const Output out = run.step(kStill, {1.0f, 0.5f});
    expectPoint(out.point, (0.5f * 2.0f + 1.0f) / 3.0f, 0.5f);
    EXPECT_EQ(out.weight, 3.0f);
}

TEST(HoldFilter, OutlierWithoutHistoryBecomesTheNewFixation) {
    HoldRun run;
    run.step(kStill, kFixation);  // reset: weight 1, so the history weight a is 1, not above 1
    Output out = run.step(kStill, {1.25f, 0.5f});
    expectPoint(out.point, 1.25f, 0.5f);
    EXPECT_EQ(out.weight, 1.0f);
    out = run.step(kStill, {1.25f, 0.5f});  // follows the new fixation
    expectPoint(out.point, 1.25f, 0.5f);
    EXPECT_EQ(out.weight, 2.0f);
}

// Both channels jump: the primary holds the jump (reporting the old fixation unless
// passThrough) and the next sample near the candidate confirms it.
TEST(HoldFilter, JumpSeenByBothChannelsIsHeldThenConfirmed) {
    for (int passThrough : {0, 1}) {
        SCOPED_TRACE(passThrough);
        HoldRun run;
        startAtFixation(run);

        Output out = run.step(kJumped, {1.5f, 0.5f}, kStep, passThrough);
        if (passThrough == 0) {
            expectPoint(out.point, 0.5f, 0.5f);
        } else {
            expectPoint(out.point, 1.5f, 0.5f);
        }
        EXPECT_EQ(out.weight, (2.0f + 1.0f) * 0.5f);
        expectPoint(out.companion, 0.0f, 0.0f);  // the companion holds its jump too

        // L = 0.0625 < 1.4 * 0.125 and H >= L: the candidate (1.5, 0.5) becomes the fixation.
        out = run.step(kJumped, {1.5625f, 0.5f}, kStep, passThrough);
        expectPoint(out.point, (1.5f * 1.0f + 1.5625f) / 2.0f, 0.5f);
        EXPECT_EQ(out.weight, 2.0f);
        expectPoint(out.companion, 100.0f, 0.0f);
    }
}

TEST(HoldFilter, HeldJumpThatReturnsGoesBack) {
    HoldRun run;
    startAtFixation(run);
    run.step(kJumped, {1.5f, 0.5f});  // held; candidate (1.5, 0.5)
    // Near the old fixation (H = 0.0625) and far from the candidate: back, weight 2 + 1.
    const Output out = run.step(kStill, {0.5f, 0.5625f});
    expectPoint(out.point, (0.5f * 2.0f + 0.5f) / 3.0f, (0.5f * 2.0f + 0.5625f) / 3.0f);
    EXPECT_EQ(out.weight, 3.0f);
}

// A sample that is neither back nor at the candidate restarts the hold. With history (a > g)
// the old fixation is still reported and the sample becomes the candidate.
TEST(HoldFilter, RestartWithHistoryKeepsReportingTheOldFixation) {
    for (int passThrough : {0, 1}) {
        SCOPED_TRACE(passThrough);
        HoldRun run;
        startAtFixation(run);
        run.step(kJumped, {1.5f, 0.5f});
        Output out = run.step(kJumped, {0.5f, 1.5f}, kStep, passThrough);
        if (passThrough == 0) {
            expectPoint(out.point, 0.5f, 0.5f);
        } else {
            expectPoint(out.point, 0.5f, 1.5f);
        }
        EXPECT_EQ(out.weight, 1.0f);
        // The new candidate is confirmed by the next sample at the same place.
        out = run.step(kJumped, {0.5f, 1.5f});
        expectPoint(out.point, 0.5f, 1.5f);
        EXPECT_EQ(out.weight, 2.0f);
    }
}

// Without history (a = 1 = g) a restart takes the previous candidate as the fixation.
TEST(HoldFilter, RestartWithoutHistoryTakesTheCandidateAsFixation) {
    HoldRun run;
    run.step(kStill, kFixation);                   // reset, weight 1
    Output out = run.step(kJumped, {1.5f, 0.5f});  // held, but a = 1: passed on
    expectPoint(out.point, 1.5f, 0.5f);
    EXPECT_EQ(out.weight, (1.0f + 1.0f) * 0.5f);
    out = run.step(kJumped, {0.5f, 1.5f});  // restart: last <- (1.5, 0.5)
    expectPoint(out.point, 0.5f, 1.5f);
    EXPECT_EQ(out.weight, 1.0f);
    out = run.step(kJumped, {1.5f, 0.5f});  // at last: back
    expectPoint(out.point, 1.5f, 0.5f);
    EXPECT_EQ(out.weight, 2.0f);
}

// Builds a threshold below base by following one point n times (each follow with L = 0
// pulls the threshold towards 0), then holds a jump of `jump` in x. Returns the threshold the
// hold left, worked out step by step from the blend rule.
float holdAfterFollows(HoldRun& run, int follows, float jump) {
    startAtFixation(run);  // threshold 0.125, weight 2
    float threshold = kBase;
    float weight = 2.0f;
    for (int i = 0; i < follows; ++i) {
        run.step(kStill, kFixation);
        threshold = (0.0f + weight * threshold) / (weight + 1.0f);
        weight += 1.0f;
    }
    const Output held = run.step(kJumped, {0.5f + jump, 0.5f});
    expectPoint(held.point, 0.5f, 0.5f);
    EXPECT_EQ(held.weight, (weight + 1.0f) * 0.5f);
    return static_cast<float>(std::fmin(static_cast<double>(threshold) * 1.02, 0.125));
}

// A failed pass widens the threshold: to 0.4 * base first when it was below 0.3 * base,
// then to base. Weight after the hold below: 3 + 1 for a merge's first step, so merge gives 5,
// back 4 (history 3 plus one), confirm 2.
TEST(HoldFilter, MergeOnTheWiderSecondPass) {
    HoldRun run;
    const float threshold = holdAfterFollows(run, 1, 0.1f);  // weight 3, threshold ~0.085
    ASSERT_GT(static_cast<double>(threshold), 0.3 * kBase);
    // H = 0.1 and L = 0.14 fail at 0.085; at 0.125 the point and the candidate both lie within
    // reach of the fixation: merge.
    const Output out = run.step(kJumped, {0.5f, 0.6f});
    const float mergedX = (0.5f * 3.0f + 0.6f) / (3.0f + 1.0f);
    const float mergedY = (0.5f * 3.0f + 0.5f) / (3.0f + 1.0f);
    expectPoint(out.point, (mergedX * 4.0f + 0.5f) / (4.0f + 1.0f),
                (mergedY * 4.0f + 0.6f) / (4.0f + 1.0f));
    EXPECT_EQ(out.weight, 5.0f);
}

TEST(HoldFilter, LowThresholdGetsThreePasses) {
    struct Case {
        const char* name;
        float y;  // the sample after the hold is (0.5, y)
        float expectedWeight;
    };
    const Case cases[] = {
        // Back at 0.4 * base = 0.05 (H = 0.045); at base it would have merged (weight 9).
        {"second pass goes back", 0.545f, 8.0f},
        // Nothing at 0.05 (H = 0.1); merge at base.
        {"third pass merges", 0.6f, 9.0f},
        // Nothing even at base: restart.
        {"all passes fail", 0.9f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldRun run;
        // Five more follows: weight 7, threshold about 0.0357 < 0.3 * base.
        const float threshold = holdAfterFollows(run, 5, 0.05f);
        ASSERT_LT(static_cast<double>(threshold), 0.3 * kBase);
        const Output out = run.step(kJumped, {0.5f, c.y});
        EXPECT_EQ(out.weight, c.expectedWeight);
    }
}

TEST(HoldFilter, ResetsOnGapsAndFadedHistory) {
    struct Case {
        const char* name;
        float decay;
        int maxGap;
        uint64_t elapsed;
        bool reset;
    };
    const Case cases[] = {
        {"gap beyond maxGap", 0.0f, 15, 16000, true},
        {"gap at maxGap", 0.0f, 15, 15999, false},
        {"history faded below 0.1", 1.0f, 1000, 10000, true},
        {"step above 100 s counts as 100001 ms", 0.0f, 100000, 100000001, true},
        {"100001 ms within maxGap", 0.0f, 100001, 100000001, false},
        {"step of exactly 100 s", 0.0f, 100000, 100000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldRun run(c.decay, c.maxGap);
        run.step(kStill, kFixation);
        const Output out = run.step({1.0f, 2.0f}, {0.5f, 0.5625f}, c.elapsed);
        if (c.reset) {
            expectPoint(out.point, 0.5f, 0.5625f);
            expectPoint(out.companion, 1.0f, 2.0f);
            EXPECT_EQ(out.weight, 1.0f);
        } else {
            EXPECT_EQ(out.weight, 2.0f);
            expectPoint(out.point, 0.5f, (0.5f + 0.5625f) / 2.0f);
        }
    }
}

TEST(HoldFilter, TimestampThatDoesNotIncreaseIsIgnored) {
    HoldRun run;
    startAtFixation(run);
    const uint64_t now = run.now();
    for (uint64_t stamp : {now, now - 1, uint64_t(0)}) {
        const Output out = run.at(stamp, {7.0f, 8.0f}, {0.9f, 0.1f}, 0, -3.0f);
        expectPoint(out.companion, 7.0f, 8.0f);
        expectPoint(out.point, 0.9f, 0.1f);
        EXPECT_EQ(out.weight, -3.0f);
    }
    EXPECT_EQ(run.step(kStill, kFixation).weight, 3.0f);
}

// Outside the central square (here 0.3..0.7 on both axes) a move up to 1.5 times the threshold
// is followed even when both channels jumped.
TEST(HoldFilter, CentralSquareWidensTheFollowRange) {
    struct Case {
        const char* name;
        float centralFraction;
        Point2f fixation;
        bool followed;
    };
    const Case cases[] = {
        {"outside the square", 0.5f, {0.125f, 0.125f}, true},
        {"inside the square", 0.5f, {0.4f, 0.4f}, false},
        {"no square", 0.0f, {0.125f, 0.125f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldRun run(0.0f, 1000, c.centralFraction);
        run.step(kStill, c.fixation);
        run.step(kStill, c.fixation);  // weight 2, threshold 0.125
        const Point2f moved{c.fixation.x + 0.15f, c.fixation.y};
        const Output out = run.step(kJumped, moved);
        if (c.followed) {
            expectPoint(out.point, (c.fixation.x * 2.0f + moved.x) / 3.0f,
                        (c.fixation.y * 2.0f + moved.y) / 3.0f);
            EXPECT_EQ(out.weight, 3.0f);
        } else {
            expectPoint(out.point, c.fixation.x, c.fixation.y);
            EXPECT_EQ(out.weight, 1.5f);
        }
    }
}

// configure restarts the time base but keeps weights and points: a later call with a smaller
// time stamp is accepted and follows on from the history.
TEST(HoldFilter, ConfigureKeepsTheFilterStateButRestartsTime) {
    HoldRun run;
    startAtFixation(run);  // weight 2
    ASSERT_EQ(
        run.optimizer()->configure(kBase, 0.0f, 1.0f, kIgnored, kIgnored, 0.0f, 1000, 0.0f, 5, 1),
        0);
    const Output out = run.at(5000, kStill, kFixation);
    EXPECT_EQ(out.weight, 3.0f);
}

}  // namespace
}  // namespace glidemere_test
