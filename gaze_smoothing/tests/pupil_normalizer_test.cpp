// normalizePupil: per-eye histogram, bounds at the 40 % and 95 % shares, dead band and blend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "glidemere_library.h"

namespace glidemere_test {
namespace {

constexpr float kCollect = 1.0f;
constexpr float kNormalize = 0.0f;
constexpr float kUntouched = -99.0f;

struct PupilCall {
    bool accepted;
    float out;     // what landed in *out (kUntouched if nothing)
    float output;  // what landed in sample.output
};

PupilCall callPupil(smooth::GazeOptimizeAPI& optimizer, int eye, float value, float phase) {
    smooth::PupilSample sample{};
    sample.eye = eye;
    sample.value = value;
    sample.phase = phase;
    sample.output = kUntouched;
    float out = kUntouched;
    const bool accepted = optimizer.normalizePupil(sample, &out);
    return PupilCall{accepted, out, sample.output};
}

void collect(smooth::GazeOptimizeAPI& optimizer, int eye, float value, int times) {
    for (int i = 0; i < times; ++i) {
        ASSERT_TRUE(callPupil(optimizer, eye, value, kCollect).accepted);
    }
}

// The first phase 0.0 call derives the bounds and writes nothing.
void deriveBounds(smooth::GazeOptimizeAPI& optimizer, int eye) {
    const PupilCall call = callPupil(optimizer, eye, 1.0f, kNormalize);
    EXPECT_TRUE(call.accepted);
    EXPECT_EQ(call.out, kUntouched);
    EXPECT_EQ(call.output, kUntouched);
}

float normalized(smooth::GazeOptimizeAPI& optimizer, int eye, float value) {
    const PupilCall call = callPupil(optimizer, eye, value, kNormalize);
    EXPECT_TRUE(call.accepted);
    EXPECT_EQ(call.out, call.output);
    return call.out;
}

// The blend of a change beyond the dead band, in double as the rule says.
float blended(float next, float previous) {
    return static_cast<float>(0.4 * static_cast<double>(next) +
                              0.6 * static_cast<double>(previous));
}

struct Bin {
    float value;
    int count;
};

TEST(PupilNormalizer, BoundsComeFromTheCumulativeShares) {
    struct Case {
        const char* name;
        std::vector<Bin> collection;
        float value;
        float expected;  // first output after the derivation
    };
    const Case cases[] = {
        // Shares: bin 20 0.1, bin 50 exactly 0.4 (not below), bin 60 0.9, bin 100 1.0.
        // low = 49 (last bin below 40 %), high = 100.
        {"low bound", {{20.5f, 10}, {50, 30}, {60, 50}, {100, 10}}, 24.5f, 0.5f},
        {"high bound", {{20.5f, 10}, {50, 30}, {60, 50}, {100, 10}}, 200, 2.0f},
        {"inside", {{20.5f, 10}, {50, 30}, {60, 50}, {100, 10}}, 49, 1.0f},
        {"upper edge", {{20.5f, 10}, {50, 30}, {60, 50}, {100, 10}}, 100, 1.0f},
        // Bin 50 reaches exactly 95 %, which is not above it: high = 70.
        {"95 % is not above 95 %", {{50, 95}, {70, 5}}, 140, 2.0f},
        // low would be 1 (< 5), so it takes high's value, 100.
        {"low below 5 takes high", {{2, 10}, {100, 10}}, 50, 0.5f},
        // Too few values: both bounds 160.
        {"no values", {}, 80, 0.5f},
        {"ten values, 80", {{100, 10}}, 80, 0.5f},
        {"ten values, 160", {{100, 10}}, 160, 1.0f},
        {"ten values, 320", {{100, 10}}, 320, 2.0f},
        // Bin 480 is counted but never enters the bounds: 5 usable values only.
        {"bin 480 ignored", {{480, 20}, {100, 5}}, 320, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        for (const Bin& bin : c.collection) {
            collect(*optimizer, 1, bin.value, bin.count);
        }
        deriveBounds(*optimizer, 1);
        EXPECT_EQ(normalized(*optimizer, 1, c.value), c.expected);
    }
}

TEST(PupilNormalizer, DeadBandHoldsSmallChangesAndBlendsLargeOnes) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    collect(*optimizer, 2, 20.5f, 10);
    collect(*optimizer, 2, 50, 30);
    collect(*optimizer, 2, 60, 50);
    collect(*optimizer, 2, 100, 10);  // low 49, high 100
    deriveBounds(*optimizer, 2);

    const float first = normalized(*optimizer, 2, 24.5f);
    EXPECT_EQ(first, 0.5f) << "the first output after a derivation is not blended";
    const float second = normalized(*optimizer, 2, 200);  // 2.0, 1.5 away
    EXPECT_EQ(second, blended(2.0f, first));
    const float third = normalized(*optimizer, 2, 75);  // 1.0, just over 0.1 below 1.1
    EXPECT_EQ(third, blended(1.0f, second));
    EXPECT_GT(static_cast<double>(second) - 1.0, 0.1);
    const float fourth = normalized(*optimizer, 2, 100);  // 1.0 again, within 0.1
    EXPECT_EQ(fourth, third) << "a change within the dead band returns the previous output";
    const float fifth = normalized(*optimizer, 2, 99);  // still 1.0: previous stays
    EXPECT_EQ(fifth, third);
}

TEST(PupilNormalizer, RejectsOtherEyesAndValuesOutsideTheRange) {
    struct Case {
        int eye;
        float value;
    };
    const Case cases[] = {
        {0, 100},
        {3, 100},
        {-1, 100},
        {1, -0.5f},
        {2, 480.5f},
        {1, std::numeric_limits<float>::quiet_NaN()},
        {2, std::numeric_limits<float>::infinity()},
        {1, -std::numeric_limits<float>::infinity()},
    };
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "eye " << c.eye << " value " << c.value);
        for (float phase : {kCollect, kCollect, kNormalize}) {
            for (int i = 0; i < 20; ++i) {
                const PupilCall call = callPupil(*optimizer, c.eye, c.value, phase);
                EXPECT_FALSE(call.accepted);
                EXPECT_EQ(call.out, kUntouched);
                EXPECT_EQ(call.output, kUntouched);
            }
        }
    }
    // Nothing was collected or derived: both eyes still derive the fallback bounds now.
    for (int eye : {1, 2}) {
        deriveBounds(*optimizer, eye);
        EXPECT_EQ(normalized(*optimizer, eye, 320), 2.0f);
    }
    // The extremes of the range are accepted.
    EXPECT_TRUE(callPupil(*optimizer, 1, 0.0f, kCollect).accepted);
    EXPECT_TRUE(callPupil(*optimizer, 1, 480.0f, kCollect).accepted);
}

TEST(PupilNormalizer, CollectingAgainStartsFromAnEmptyHistogram) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    collect(*optimizer, 1, 100, 20);  // low 99, high 100
    deriveBounds(*optimizer, 1);
    EXPECT_EQ(normalized(*optimizer, 1, 49.5f), 0.5f);

    collect(*optimizer, 1, 100, 5);  // alone too few: fallback 160
    deriveBounds(*optimizer, 1);
    EXPECT_EQ(normalized(*optimizer, 1, 320), 2.0f);
}

TEST(PupilNormalizer, EyesAreIndependent) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    collect(*optimizer, 1, 100, 20);
    deriveBounds(*optimizer, 1);
    deriveBounds(*optimizer, 2);
    EXPECT_EQ(normalized(*optimizer, 1, 200), 2.0f);   // high 100
    EXPECT_EQ(normalized(*optimizer, 2, 200), 1.25f);  // fallback 160, its own first output
    // Eye 2 collecting does not clear eye 1's bounds or its previous output.
    collect(*optimizer, 2, 50, 3);
    EXPECT_EQ(normalized(*optimizer, 1, 200), 2.0f);
}

TEST(PupilNormalizer, OtherPhasesDoNothing) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    collect(*optimizer, 1, 100, 20);
    for (float phase : {0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const PupilCall call = callPupil(*optimizer, 1, 200, phase);
        EXPECT_TRUE(call.accepted);
        EXPECT_EQ(call.out, kUntouched);
        EXPECT_EQ(call.output, kUntouched);
    }
    // Still collecting: the histogram holds only the 20 values, and the next phase 0.0 call
    // derives the bounds.
    deriveBounds(*optimizer, 1);
    EXPECT_EQ(normalized(*optimizer, 1, 200), 2.0f);
}

TEST(PupilNormalizer, OutputPointerMayBeNull) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    deriveBounds(*optimizer, 1);
    smooth::PupilSample sample{};
    sample.eye = 1;
    sample.value = 80;
    sample.phase = kNormalize;
    EXPECT_TRUE(optimizer->normalizePupil(sample, nullptr));
    EXPECT_EQ(sample.output, 0.5f);
}

// When nearly every collected value lies below 1, the 95 % bin is bin 0 and dividing by it
// would make every later output infinite. Such a collection gets the fallback bounds.
TEST(PupilNormalizer, CollectionBelowOneFallsBackInsteadOfDividingByZero) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    collect(*optimizer, 1, 0.5f, 20);
    deriveBounds(*optimizer, 1);
    const float first = normalized(*optimizer, 1, 80);
    EXPECT_TRUE(std::isfinite(first));
    EXPECT_EQ(first, 0.5f);
    EXPECT_EQ(normalized(*optimizer, 1, 320), blended(2.0f, 0.5f));
}

}  // namespace
}  // namespace glidemere_test
