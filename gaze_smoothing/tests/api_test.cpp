// The optimizer object as a whole: factory, version, configure and the mode dispatch of process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "glidemere_library.h"

namespace glidemere_test {
namespace {

using smooth::GazeOptimizeAPI;

// configure with a wide threshold, a plain mean and no gap restarts unless said otherwise.
int configureWindow(GazeOptimizeAPI& optimizer, int windowLength, float decay = 0.0f,
                    int maxGap = 1000000) {
    // The two unnamed float parameters of configure get kIgnored, the central fraction is 0 and
    // the last argument, mode 0, selects the window filter.
    return optimizer.configure(1000.0f, 0.0f, 1.0f, kIgnored, kIgnored, decay, maxGap, 0.0f,
                               windowLength, 0);
}

TEST(GazeOptimizeApi, VersionTextIsConstant) {
    GlidemereLibrary& library = GlidemereLibrary::instance();
    ASSERT_TRUE(library.loaded());
    const char* first = library.versions();
    ASSERT_NE(first, nullptr);
    // Compared as exact text; the second call must also return the very same pointer, so the text
    // lives in storage that outlives each call.
    EXPECT_STREQ(first, "20190102_0_0_0_0");
    EXPECT_EQ(library.versions(), first);
}

TEST(GazeOptimizeApi, CreatesIndependentObjectsAndIgnoresNullDestroy) {
    Optimizer a = makeOptimizer();
    Optimizer b = makeOptimizer();
    ASSERT_TRUE(a && b);
    // Two creations must yield two distinct objects; configuring a below must leave b
    // unconfigured.
    EXPECT_NE(a.get(), b.get());
    ASSERT_EQ(configureWindow(*a, 2), 0);

    float pointA[2] = {0.25f, 0.5f};
    float pointB[2] = {0.25f, 0.5f};
    // Window mode accepts a null companion and a null weight pointer.
    EXPECT_EQ(a->process(nullptr, pointA, 0.0f, nullptr, 1000, 0), 0);
    EXPECT_EQ(b->process(nullptr, pointB, 0.0f, nullptr, 1000, 0), -1) << "b is not configured";

    // Passes if destroying null neither crashes nor aborts.
    GlidemereLibrary::instance().destroy(nullptr);
}

TEST(GazeOptimizeApi, ProcessBeforeConfigureTouchesNothing) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    float companion[2] = {3.0f, 4.0f};
    float point[2] = {0.5f, 0.75f};
    // -7 and the other odd starting values reveal any write made by a refused call.
    float weight = -7.0f;
    EXPECT_EQ(optimizer->process(companion, point, 0.5f, &weight, 5000, 0), -1);
    EXPECT_EQ(point[0], 0.5f);
    EXPECT_EQ(point[1], 0.75f);
    EXPECT_EQ(companion[0], 3.0f);
    EXPECT_EQ(companion[1], 4.0f);
    EXPECT_EQ(weight, -7.0f);
}

TEST(GazeOptimizeApi, UnknownModeKeepsThePreviousMode) {
    struct Case {
        const char* name;
        // A negative firstMode makes the case skip the first configure.
        short firstMode;  // -1: no first configure
        int expectedProcess;
    };
    const Case cases[] = {
        {"never configured", -1, -1},
        {"after mode 0", 0, 0},
        {"after mode 1", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        if (c.firstMode >= 0) {
            ASSERT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, kIgnored, kIgnored, 1.0f, 100, 0.0f, 5,
                                           c.firstMode),
                      0);
        }
        // 10 is GazeOptimize's kNotConfigured value; refusing it keeps a configured object from
        // being put back into the unconfigured state.
        for (short mode : {short(2), short(-1), short(10)}) {
            EXPECT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, kIgnored, kIgnored, 1.0f, 100, 0.0f, 5,
                                           mode),
                      -1);
        }
        float companion[2] = {0.0f, 0.0f};
        float point[2] = {0.5f, 0.5f};
        float weight = 0.0f;
        // 0 means the refused modes left the earlier mode running, and -1 means they did not count
        // as a configure either.
        EXPECT_EQ(optimizer->process(companion, point, 0.0f, &weight, 2000000, 0),
                  c.expectedProcess);
    }
}

// Mode 0 leaves the companion and the weight alone; mode 1 writes the weight.
TEST(GazeOptimizeApi, ProcessRunsTheConfiguredMode) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    float companion[2] = {3.0f, 4.0f};
    float point[2] = {0.5f, 0.75f};
    float weight = -7.0f;

    ASSERT_EQ(configureWindow(*optimizer, 3), 0);
    // Window mode leaves the -7 sentinel and the companion alone even with the last argument set
    // to 1.
    EXPECT_EQ(optimizer->process(companion, point, 0.0f, &weight, 1000, 1), 0);
    EXPECT_EQ(weight, -7.0f);
    EXPECT_EQ(companion[0], 3.0f);

    // Hold mode with scale 0.125, no decay and a gap limit of 1000.
    ASSERT_EQ(optimizer->configure(0.125f, 0.0f, 1.0f, kIgnored, kIgnored, 0.0f, 1000, 0.0f, 3, 1),
              0);
    EXPECT_EQ(optimizer->process(companion, point, 0.0f, &weight, 1000, 0), 0);
    // Weight 1 shows the hold filter was reset by this configure.
    EXPECT_EQ(weight, 1.0f) << "the first call after configure resets the hold filter";

    // Switching back empties the window: the next point comes back unchanged.
    ASSERT_EQ(configureWindow(*optimizer, 3), 0);
    float next[2] = {0.125f, 0.25f};
    // With the window emptied by the reconfigure, a single point is its own mean, so both
    // coordinates come back bit for bit.
    EXPECT_EQ(optimizer->process(nullptr, next, 0.0f, nullptr, 1000, 0), 0);
    EXPECT_EQ(next[0], 0.125f);
    EXPECT_EQ(next[1], 0.25f);
}

TEST(GazeOptimizeApi, NullPointsAreRejected) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    float companion[2] = {0.0f, 0.0f};
    float point[2] = {0.5f, 0.5f};
    float weight = 0.0f;

    ASSERT_EQ(configureWindow(*optimizer, 3), 0);
    // In window mode only point is required, and it is null here.
    EXPECT_EQ(optimizer->process(nullptr, nullptr, 0.0f, nullptr, 1000, 0), -1);

    ASSERT_EQ(optimizer->configure(0.125f, 0.0f, 1.0f, kIgnored, kIgnored, 0.0f, 1000, 0.0f, 3, 1),
              0);
    // Hold mode needs all three pointers; each of the next three calls lacks a different one.
    EXPECT_EQ(optimizer->process(nullptr, point, 0.0f, &weight, 1000, 0), -1);
    EXPECT_EQ(optimizer->process(companion, nullptr, 0.0f, &weight, 1000, 0), -1);
    EXPECT_EQ(optimizer->process(companion, point, 0.0f, nullptr, 1000, 0), -1);
    // None of them counted as a call: this one is still the first after configure.
    weight = -7.0f;
    EXPECT_EQ(optimizer->process(companion, point, 0.0f, &weight, 1000, 0), 0);
    EXPECT_EQ(weight, 1.0f);
}

TEST(GazeOptimizeApi, ReservedReturnsZero) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    // The reserved slot has no effect to observe beyond its return value 0.
    EXPECT_EQ(optimizer->reserved(), 0);
}

// Callers compiled against their own declaration reach the operations by slot number. Call a
// few slots through the raw table to pin the order down.
TEST(GazeOptimizeApi, SlotOrderIsTheBinaryContract) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    // Reads the object's first pointer-sized word as the address of its virtual function table,
    // which relies on the common C++ ABI that puts the table pointer first in a polymorphic
    // object.
    void* const* table = *reinterpret_cast<void* const* const*>(optimizer.get());

    using Configure =
        int (*)(void*, float, float, float, float, float, float, int, float, int, short);
    using Process = int (*)(void*, float*, float*, float, float*, uint64_t, int);
    using Reserved = int (*)(void*);
    using NormalizePupil = bool (*)(void*, smooth::PupilSample&, float*);
    using ChoosePoint =
        smooth::Point2f (*)(void*, const smooth::CandidatePair&, const smooth::GuideRecord&);

    Configure configure;
    Process process;
    Reserved reserved;
    ChoosePoint choosePoint;
    NormalizePupil normalizePupil;
    // memcpy copies the slot's bits into a function pointer, since converting a data pointer to a
    // function pointer by cast is only conditionally supported.
    std::memcpy(&configure, &table[0], sizeof configure);
    std::memcpy(&process, &table[1], sizeof process);
    std::memcpy(&reserved, &table[2], sizeof reserved);
    std::memcpy(&choosePoint, &table[4], sizeof choosePoint);
    std::memcpy(&normalizePupil, &table[5], sizeof normalizePupil);

    // The object address is passed as the first argument, standing where the ABI puts the implicit
    // this.
    void* self = optimizer.get();
    float point[2] = {0.5f, 0.5f};
    EXPECT_EQ(process(self, nullptr, point, 0.0f, nullptr, 1000, 0), -1);
    // Mode 7 is refused through slot 0 just as through the virtual call; mode 0 then succeeds and
    // process in slot 1 turns from -1 to 0.
    EXPECT_EQ(configure(self, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 100, 0.0f, 1, 7), -1);
    EXPECT_EQ(configure(self, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 100, 0.0f, 1, 0), 0);
    EXPECT_EQ(process(self, nullptr, point, 0.0f, nullptr, 1000, 0), 0);
    EXPECT_EQ(reserved(self), 0);

    // Count 2 makes choosePoint return the first candidate, so (0.25, 0.5) proves slot 4 is
    // choosePoint.
    const smooth::CandidatePair pair{0.25f, 0.5f, 0.75f, 0.5f, 2};
    const smooth::GuideRecord guide{{0, 0}, 0.0f, 0.0f};
    const smooth::Point2f chosen = choosePoint(self, pair, guide);
    EXPECT_EQ(chosen.x, 0.25f);
    EXPECT_EQ(chosen.y, 0.5f);

    smooth::PupilSample sample{};
    sample.eye = 3;
    // Eye 3 is refused and eye 1 in the collecting phase is accepted, both with a null out, so
    // slot 5 is told apart by its return value alone.
    EXPECT_FALSE(normalizePupil(self, sample, nullptr));
    sample.eye = 1;
    sample.value = 100.0f;
    sample.phase = 1.0f;
    EXPECT_TRUE(normalizePupil(self, sample, nullptr));

    // Slot 3 writes the raw points of an unscored call.
    using SelectEyes =
        void (*)(void*, const smooth::EyeSample*, const smooth::EyeSample*, float*, float*, int*);
    SelectEyes selectEyes;
    std::memcpy(&selectEyes, &table[3], sizeof selectEyes);
    smooth::EyeSample left{};
    left.x = 0.25f;
    left.y = 0.5f;
    left.valid = 1;
    smooth::EyeSample right = left;
    right.x = 0.75f;
    float outLeft[2] = {0, 0};
    float outRight[2] = {0, 0};
    int selection = -1;
    selectEyes(self, &left, &right, outLeft, outRight, &selection);
    // Score 0 makes the call unscored; with both eyes valid the selection is 2 and each raw point
    // is passed through, so outRight keeps 0.75.
    EXPECT_EQ(selection, 2);
    EXPECT_EQ(outRight[0], 0.75f);
}

TEST(GazeOptimizeApi, RecordLayoutsMatchTheCallersDeclaration) {
    // Callers compile their own declarations of these records, so any change to size or field
    // offset breaks them silently; Point2f is two floats, CandidatePair four floats and an int
    // count.
    EXPECT_EQ(sizeof(smooth::Point2f), 8u);
    EXPECT_EQ(sizeof(smooth::EyeSample), 40u);
    EXPECT_EQ(offsetof(smooth::EyeSample, aux), 28u);
    EXPECT_EQ(offsetof(smooth::EyeSample, score), 32u);
    EXPECT_EQ(offsetof(smooth::EyeSample, valid), 36u);
    EXPECT_EQ(sizeof(smooth::PupilSample), 36u);
    EXPECT_EQ(offsetof(smooth::PupilSample, output), 12u);
    EXPECT_EQ(offsetof(smooth::PupilSample, phase), 32u);
    EXPECT_EQ(sizeof(smooth::CandidatePair), 20u);
    EXPECT_EQ(sizeof(smooth::GuideRecord), 16u);
    // g1 follows the eight-byte leading pair, and g2 fills the last four of the 16 bytes.
    EXPECT_EQ(offsetof(smooth::GuideRecord, g1), 8u);
}

// An unknown mode is refused, but the settings every mode shares are taken over first: the
// selector's range and the central square's fraction.
TEST(GazeOptimizeApi, UnknownModeStillTakesTheSharedSettings) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    // Range 0..1 makes the cross-eye correction's limits 0.02 and 2 (squared distances); never
    // configured, both would be 0 and the eyes below would never be tied together.
    ASSERT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, kIgnored, kIgnored, 0.0f, 10, 0.0f, 1, 4), -1);
    smooth::EyeSample left{};
    left.valid = 1;
    left.score = 10.0f;
    left.aux = 4.0f;
    smooth::EyeSample right = left;
    float outLeft[2];
    float outRight[2];
    int selection;
    left.x = 0.5f;
    left.y = 0.5f;
    right.x = 0.625f;
    right.y = 0.5f;
    // D^2 is 0.015625, within 0.02, so this call records (0.5, 0.5) and (0.625, 0.5) as
    // references.
    optimizer->selectEyes(&left, &right, outLeft, outRight, &selection);
    left.x = 0.25f;
    right.x = 1.75f;
    // D^2 is 2.25, at least 2, and the right eye moved further, so it follows the left eye's
    // shift: (0.25 - 0.5) + 0.625 = 0.375.
    optimizer->selectEyes(&left, &right, outLeft, outRight, &selection);
    EXPECT_EQ(selection, 2);
    EXPECT_EQ(outRight[0], (0.25f - 0.5f) + 0.625f);

    // Mode 1 configured without a central square; an unknown mode then sets the fraction to 0.5
    // (square 0.3..0.7): a move of 0.15 outside it, with both channels jumping, is followed.
    ASSERT_EQ(optimizer->configure(0.125f, 0.0f, 1.0f, kIgnored, kIgnored, 0.0f, 1000, 0.0f, 1, 1),
              0);
    // Mode 9 is refused but the 0.5 fraction is taken over, and mode 1 keeps running, so the
    // process calls below still return 0 and write the weight.
    ASSERT_EQ(optimizer->configure(0.125f, 0.0f, 1.0f, kIgnored, kIgnored, 0.0f, 1000, 0.5f, 1, 9),
              -1);
    float weight = 0.0f;
    uint64_t now = 1000000;
    // Two equal points 10000 apart settle the hold filter before the jump.
    for (int i = 0; i < 2; ++i) {
        float companion[2] = {0.0f, 0.0f};
        float point[2] = {0.125f, 0.125f};
        ASSERT_EQ(optimizer->process(companion, point, 0.0f, &weight, now += 10000, 0), 0);
    }
    float companion[2] = {100.0f, 0.0f};
    // The move of 0.15 exceeds the 0.125 scale and ends at 0.275, below the square's edge at 0.3,
    // while the companion jumps from 0 to 100, so both channels jump.
    float point[2] = {0.275f, 0.125f};
    ASSERT_EQ(optimizer->process(companion, point, 0.0f, &weight, now += 10000, 0), 0);
    EXPECT_EQ(weight, 3.0f) << "followed (a held jump would report 1.5)";
}

}  // namespace
}  // namespace glidemere_test
