// No operation allocates after creation. The test binary replaces malloc and friends (the
// loaded library's operator new ends up here too) and counts calls while the operations run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "glidemere_library.h"
#include "test_support/allocation_counter.h"

namespace glidemere_test {
namespace {

// The library runs on the caller's thread only, so counting that thread counts it all.
using AllocationCounter = test_support::CountingAllocations;

// The counter itself must see allocations, or a zero below would prove nothing.
TEST(Allocation, CounterSeesAllocations) {
    AllocationCounter counter;
    std::vector<int>* numbers = new std::vector<int>(100);
    char* text = strdup("counted");
    const long seen = counter.count();
    delete numbers;
    std::free(text);
    EXPECT_GE(seen, 3);
}

void exerciseEverything(smooth::GazeOptimizeAPI& optimizer, uint64_t& now) {
    float companion[2] = {0.0f, 0.0f};
    float point[2] = {0.5f, 0.5f};
    float weight = 0.0f;
    for (int i = 0; i < 400; ++i) {
        now += 4000 + (i % 7) * 1000;
        // Fixations with jumps and outliers, so every branch of both modes runs.
        const float jitter = static_cast<float>((i * 37) % 11) * 0.002f;
        const float target = (i / 40) % 2 == 0 ? 0.3f : 0.7f;
        point[0] = target + jitter;
        point[1] = (i % 13 == 0) ? 0.95f : 0.5f - jitter;
        companion[0] = (i / 40) % 2 == 0 ? 0.0f : 100.0f;
        companion[1] = jitter;
        EXPECT_EQ(optimizer.process(companion, point, 0.5f, &weight, now, i % 2), 0);
    }
    smooth::EyeSample left{};
    smooth::EyeSample right{};
    float outLeft[2];
    float outRight[2];
    int selection = 0;
    for (int i = 0; i < 50; ++i) {
        left.x = 0.5f + i * 0.01f;
        left.y = 0.5f;
        left.valid = i % 3 != 0;
        left.score = 10.0f;
        left.aux = static_cast<float>(i % 10);
        right = left;
        right.x = 0.5f - i * 0.02f;
        right.valid = i % 4 != 0;
        optimizer.selectEyes(&left, &right, outLeft, outRight, &selection);
        const smooth::CandidatePair pair{0.3f, 0.5f + i * 0.001f, 0.6f, 0.5f, 3 + i % 2};
        const smooth::GuideRecord guide{{0, 0}, static_cast<float>(i % 9), 0.0f};
        optimizer.choosePoint(pair, guide);
    }
    smooth::PupilSample pupil{};
    float out = 0.0f;
    for (float phase : {1.0f, 0.0f}) {
        for (int i = 0; i < 100; ++i) {
            pupil.eye = 1 + i % 2;
            pupil.value = static_cast<float>(50 + (i * 7) % 120);
            pupil.phase = phase;
            optimizer.normalizePupil(pupil, &out);
        }
    }
    optimizer.reserved();
}

TEST(Allocation, NoOperationAllocatesAfterCreation) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    uint64_t now = 1000000;
    long seen = 0;
    {
        AllocationCounter counter;
        for (short mode : {short(0), short(1), short(0)}) {
            for (int window : {1, 50, 199}) {
                EXPECT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f, 100, 0.5f,
                                               window, mode),
                          0);
                exerciseEverything(*optimizer, now);
            }
        }
        EXPECT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f, 100, 0.5f, 5, 3), -1);
        seen = counter.count();
    }
    EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace glidemere_test
