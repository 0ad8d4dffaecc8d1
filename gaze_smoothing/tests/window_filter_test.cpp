// Mode 0: the time-weighted window. Expected values are the filter's arithmetic written out by
// hand for small windows, with points chosen so that most sums are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "exponential.h"
#include "glidemere_library.h"
#include "window_filter.h"

namespace glidemere_test {
namespace {

struct Sample {
    float x, y;
    uint64_t timestampMicros;
    float level;
};

struct Expected {
    float x, y;
};

struct WindowSetup {
    float scale;  // threshold = scale over the range 0..1
    float decay;
    int maxGap;
    int windowLength;
};

// Configures a fresh object and returns the output of each sample.
std::vector<Expected> run(const WindowSetup& setup, const std::vector<Sample>& samples) {
    std::vector<Expected> outputs;
    Optimizer optimizer = makeOptimizer();
    if (!optimizer) {
        return outputs;
    }
    EXPECT_EQ(optimizer->configure(setup.scale, 0.0f, 1.0f, kIgnored, kIgnored, setup.decay,
                                   setup.maxGap, 0.0f, setup.windowLength, 0),
              0);
    for (const Sample& sample : samples) {
        float point[2] = {sample.x, sample.y};
        EXPECT_EQ(
            optimizer->process(nullptr, point, sample.level, nullptr, sample.timestampMicros, 0),
            0);
        outputs.push_back(Expected{point[0], point[1]});
    }
    return outputs;
}

void expectOutputs(const std::vector<Expected>& actual, const std::vector<Expected>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(actual[i].x, expected[i].x);
        EXPECT_EQ(actual[i].y, expected[i].y);
    }
}

constexpr float kWide = 1000.0f;  // a threshold no test point exceeds

TEST(WindowFilter, FirstPointAfterConfigureComesBackUnchanged) {
    const WindowSetup setups[] = {
        {kWide, 0.0f, 100, 1}, {0.01f, -2.0f, 0, 5}, {kWide, 3.0f, -1, 199}};
    for (const WindowSetup& setup : setups) {
        expectOutputs(run(setup, {{0.3f, -0.7f, 123456789, 0.5f}}), {{0.3f, -0.7f}});
    }
}

// With no decay every stored point weighs 1: the window's plain mean, sliding once full.
TEST(WindowFilter, NoDecayGivesThePlainMeanOfTheWindow) {
    const std::vector<Sample> samples = {
        {1, 10, 0, 0},     {2, 20, 10000, 0}, {3, 30, 20000, 0},
        {4, 40, 30000, 0}, {5, 50, 40000, 0},  // replaces 1
        {9, 90, 50000, 0},                     // replaces 2
    };
    expectOutputs(run({kWide, 0.0f, 1000, 4}, samples), {{1, 10},
                                                         {1.5f, 15},
                                                         {2, 20},
                                                         {2.5f, 25},
                                                         {(5 + 2 + 3 + 4) / 4.0f, 35},
                                                         {(5 + 9 + 3 + 4) / 4.0f, 52.5f}});
}

// Older points weigh exp(k * age^2 / 100), age in milliseconds, the newest 1.
TEST(WindowFilter, OlderPointsFadeWithTheSquareOfTheirAge) {
    // decay 1 is stored as -1. 10 ms old: exp(-100 * 0.01) = exp(-1); 20 ms old: exp(-4).
    const float w10 =
        static_cast<float>(std::exp(static_cast<double>(10.0f * 10.0f * -1.0f) * 0.01));
    const float w20 =
        static_cast<float>(std::exp(static_cast<double>(20.0f * 20.0f * -1.0f) * 0.01));
    const std::vector<Sample> samples = {
        {0, 4, 1000999, 0},  // microseconds truncate to whole milliseconds: 1000 ms
        {1, 4, 1010000, 0},
        {2, 8, 1020500, 0},  // window of 3 now full
        {4, 8, 1030000, 0},  // replaces the first point
    };
    const float sumW3 = w20 + w10 + 1.0f;
    expectOutputs(run({kWide, 1.0f, 1000, 3}, samples),
                  {{0, 4},
                   {(w10 * 0 + 1) / (w10 + 1), (w10 * 4 + 4) / (w10 + 1)},
                   {((w20 * 0 + w10 * 1) + 2) / sumW3, ((w20 * 4 + w10 * 4) + 8) / sumW3},
                   // ring after the fourth point: [4 (now), 1 (20 ms), 2 (10 ms)]
                   {((1.0f * 4 + w20 * 1) + w10 * 2) / (1.0f + w20 + w10),
                    ((1.0f * 8 + w20 * 4) + w10 * 8) / (1.0f + w20 + w10)}});
}

TEST(WindowFilter, WindowLengthIsClampedToOneAnd199) {
    // Length 0 or below behaves as 1: each output is the point itself.
    for (int length : {0, -5, 1}) {
        SCOPED_TRACE(length);
        expectOutputs(run({kWide, 0.0f, 1000, length}, {{1, 1, 0, 0}, {3, 5, 1000, 0}}),
                      {{1, 1}, {3, 5}});
    }
    // Length 500 behaves as 199: after 200 points x = 0..199 the mean is over 1..199.
    for (int length : {500, 199}) {
        SCOPED_TRACE(length);
        std::vector<Sample> samples;
        for (int i = 0; i < 200; ++i) {
            samples.push_back(Sample{static_cast<float>(i), 0.0f, uint64_t(i) * 1000, 0.0f});
        }
        const std::vector<Expected> outputs = run({kWide, 0.0f, 1000000, length}, samples);
        ASSERT_EQ(outputs.size(), 200u);
        EXPECT_EQ(outputs[198].x, 99.0f);   // mean of 0..198
        EXPECT_EQ(outputs[199].x, 100.0f);  // mean of 1..199
    }
}

// A point farther than the threshold from the entry it overwrites is damped towards the
// previous output; the level picks the blend. Window 1, threshold 0.5, previous output 0.25.
TEST(WindowFilter, FarPointsAreDampedByLevel) {
    enum Blend { kNone, kTenth, kHalf };
    struct Case {
        float x;
        float level;
        Blend blend;
    };
    const Case cases[] =
        {
            {1.25f, 0.05f, kHalf},
            {1.25f, 0.0999f, kHalf},
            {1.25f, 0.1f, kTenth},  // 0.1f is just above 0.1 in double
            {1.25f, 0.5f, kTenth},
            {1.25f, 1.0f, kTenth},
            {1.25f, 1.5f, kHalf},
            {1.25f, NAN, kHalf},
            {-0.5f, 0.5f, kTenth},
            {0.75f, 0.5f, kNone},  // exactly at the threshold: stored as it is
            {0.625f, 0.5f, kNone},
        };
    const float previous = 0.25f;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << " level " << c.level);
        Expected expected{c.x, previous};
        if (c.blend == kTenth) {
            expected = {0.1f * c.x + 0.9f * previous, 0.1f * previous + 0.9f * previous};
        } else if (c.blend == kHalf) {
            expected = {0.5f * (c.x + previous), 0.5f * (previous + previous)};
        }
        expectOutputs(run({0.5f, 0.0f, 1000, 1},
                          {{previous, previous, 0, 0}, {c.x, previous, 1000, c.level}}),
                      {{previous, previous}, expected});
    }
}

// Before the window is full the compared entry is a zeroed slot (or an old one): a point far
// from the origin is damped even though it is close to the previous output.
TEST(WindowFilter, DampingComparesWithTheOverwrittenEntry) {
    // Second point: slot 1 holds (0, 0), distance 1 > 0.5, so it is stored as 0.5 * (1 + 2).
    const std::vector<Sample> samples = {{2, 0, 0, 0}, {1, 0, 1000, 0}};
    expectOutputs(run({0.5f, 0.0f, 1000, 3}, samples), {{2, 0}, {(2 + 0.5f * (1 + 2)) / 2, 0}});
}

TEST(WindowFilter, GapsRestartTheWindow) {
    struct Case {
        const char* name;
        int maxGap;
        uint64_t lastStamp;
        float expectedX;  // of the last point (x = 9) after points 1, 2, 3
    };
    const Case cases[] = {
        {"gap within maxGap", 100, 120000, (1 + 2 + 3 + 9) / 4.0f},
        {"gap equal to maxGap", 100, 120999, (1 + 2 + 3 + 9) / 4.0f},
        {"gap beyond maxGap", 100, 121000, 9},
        {"time goes backwards", 100, 5000, 9},
        {"negative maxGap never restarts", -1, 900000000, (1 + 2 + 3 + 9) / 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Sample> samples = {
            {1, 0, 0, 0}, {2, 0, 10000, 0}, {3, 0, 20000, 0}, {9, 0, c.lastStamp, 0}};
        const std::vector<Expected> outputs = run({kWide, 0.0f, c.maxGap, 5}, samples);
        ASSERT_EQ(outputs.size(), 4u);
        EXPECT_EQ(outputs[3].x, c.expectedX);
    }
}

// A negative maxGap never restarts the window, so a time stamp that goes backwards leaves
// entries stamped in the future. Their age, taken unsigned, squares to infinity; times a decay of
// 0 that would be NaN. Without decay the output stays the plain mean.
TEST(WindowFilter, NoDecayStaysAPlainMeanWhenTimeRunsBackwards) {
    const std::vector<Sample> samples = {{1, 4, 100000, 0}, {2, 8, 110000, 0}, {3, 6, 50000, 0}};
    expectOutputs(run({kWide, 0.0f, -1, 3}, samples), {{1, 4}, {1.5f, 6}, {2, 6}});
    // With decay the future entries simply weigh nothing.
    const float w10 =
        static_cast<float>(std::exp(static_cast<double>(10.0f * 10.0f * -1.0f) * 0.01));
    expectOutputs(run({kWide, 1.0f, -1, 3}, samples),
                  {{1, 4}, {(w10 * 1 + 2) / (w10 + 1), (w10 * 4 + 8) / (w10 + 1)}, {3, 6}});
}

// Weights come from a table by age for the ages a window usually spans and are computed for older
// points: on both sides of the table's end a point weighs exp(k * age^2 / 100) all the same. The
// decay is small enough that no weight is 0 or 1 here.
TEST(WindowFilter, WeightsAreTheSameOnBothSidesOfTheTable) {
    const int last = smooth::WindowFilter::kTabledAges - 1;
    const float decay = 0.00001f;
    const uint64_t ages[] = {
        0, 1, 7, uint64_t(last) - 1, uint64_t(last), uint64_t(last) + 1, uint64_t(last) + 2, 10000};
    for (uint64_t age : ages) {
        SCOPED_TRACE(::testing::Message() << "age " << age << " ms");
        const float delta = static_cast<float>(age);
        const float w =
            smooth::exponentialToFloat(static_cast<double>(delta * delta * -decay) * 0.01);
        const std::vector<Sample> samples = {{0.25f, 3, 5000000, 0},
                                             {0.75f, 5, 5000000 + age * 1000, 0}};
        expectOutputs(run({kWide, decay, 100000, 2}, samples),
                      {{0.25f, 3}, {(w * 0.25f + 0.75f) / (w + 1.0f), (w * 3 + 5) / (w + 1.0f)}});
    }
}

// The table belongs to one decay: after configure with another decay an object gives the bits of
// a fresh object, whatever ages its earlier stream reached.
TEST(WindowFilter, ConfigureWithAnotherDecayForgetsTheOldWeights) {
    const auto stream = [](smooth::GazeOptimizeAPI& optimizer, uint64_t stepMicros) {
        std::vector<Expected> outputs;
        uint64_t now = 1000000;
        for (int i = 0; i < 300; ++i) {
            float point[2] = {0.5f + 0.001f * static_cast<float>(i % 17), 0.25f};
            optimizer.process(nullptr, point, 0.0f, nullptr, now += stepMicros, 0);
            outputs.push_back(Expected{point[0], point[1]});
        }
        return outputs;
    };
    Optimizer reused = makeOptimizer();
    Optimizer fresh = makeOptimizer();
    ASSERT_TRUE(reused && fresh);
    ASSERT_EQ(reused->configure(kWide, 0.0f, 1.0f, kIgnored, kIgnored, 0.5f, 1000, 0.0f, 50, 0), 0);
    stream(*reused, 16667);
    ASSERT_EQ(fresh->configure(kWide, 0.0f, 1.0f, kIgnored, kIgnored, 0.01f, 1000, 0.0f, 50, 0), 0);
    ASSERT_EQ(reused->configure(kWide, 0.0f, 1.0f, kIgnored, kIgnored, 0.01f, 1000, 0.0f, 50, 0),
              0);
    expectOutputs(stream(*reused, 4000), stream(*fresh, 4000));
}

// After a restart the window refills from slot 0; older slots are overwritten as it grows.
TEST(WindowFilter, WindowRefillsAfterARestart) {
    const std::vector<Sample> samples = {
        {1, 0, 0, 0},      {2, 0, 10000, 0},
        {3, 0, 20000, 0},  {9, 0, 500000, 0},  // restart: window [9]
        {7, 0, 510000, 0},                     // [9, 7]
        {5, 0, 520000, 0},                     // [9, 7, 5]
    };
    expectOutputs(run({kWide, 0.0f, 100, 3}, samples),
                  {{1, 0}, {1.5f, 0}, {2, 0}, {9, 0}, {8, 0}, {7, 0}});
}

}  // namespace
}  // namespace glidemere_test
