// Reference streams through the loaded library, compared bit for bit with the table in
// reference_bits.inc, which the Linux build produced. Every build runs the same streams, so a
// build whose arithmetic differs anywhere (another platform, compiler or C library) fails here.
//
// The streams are made from integers only (a fixed generator, exact conversions), so their inputs
// are the same everywhere. Each row holds a hash (FNV-1a) of every output bit of its stream, in
// call order, and the last outputs. After a deliberate change of the library's results, run the
// Linux build's test: each failing row prints the row it computed, to paste into the table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "glidemere_library.h"

namespace glidemere_test {
namespace {

// xorshift64*: the same numbers on every platform.
class Numbers {
  public:
    explicit Numbers(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 2685821657736338717ull) >> 32);
    }
    // A multiple of 2^-16 in [-1, 1): exact as a float.
    float signedUnit() {
        return static_cast<float>(static_cast<int32_t>(next() >> 15) - 65536) / 65536.0f;
    }
    // True in `percent` of the calls.
    bool chance(uint32_t percent) { return next() % 100 < percent; }

  private:
    uint64_t state_;
};

struct Outputs {
    uint64_t hash = 1469598103934665603ull;
    uint32_t calls = 0;
    uint32_t last[3] = {};  // the last call's outputs (point x, y and weight, or as the tool has)

    void add(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        add(bits);
    }
    void add(uint32_t bits) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (bits >> (8 * i)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    void endCall(float a, float b, float c) {
        std::memcpy(&last[0], &a, 4);
        std::memcpy(&last[1], &b, 4);
        std::memcpy(&last[2], &c, 4);
        ++calls;
    }
};

// Gaze as the filters see it: fixations with noise, saccades, outliers, blinks (gaps) and the
// companion (camera pixels) moving with the gaze.
struct GazeStream {
    uint32_t calls;
    uint64_t stepMicros;
    float noise;  // screen units
};

Outputs runFilter(short mode, float decay, int maxGap, int window, float level, int passThrough,
                  const GazeStream& stream, uint64_t seed) {
    Outputs out;
    Optimizer optimizer = makeOptimizer();
    if (!optimizer) {
        return out;
    }
    EXPECT_EQ(optimizer->configure(0.03f, 0.0f, 1.0f, kIgnored, kIgnored, decay, maxGap, 0.5f,
                                   window, mode),
              0);
    Numbers numbers(seed);
    float targetX = 0.5f, targetY = 0.5f;
    uint64_t now = 1000000;
    for (uint32_t i = 0; i < stream.calls; ++i) {
        now += stream.stepMicros;
        if (numbers.chance(2)) {
            targetX = 0.5f + 0.4f * numbers.signedUnit();
            targetY = 0.5f + 0.4f * numbers.signedUnit();
        }
        if (numbers.chance(1)) {
            now += 100000 + (numbers.next() % 150) * 1000;  // a blink
        }
        float point[2] = {targetX + stream.noise * numbers.signedUnit(),
                          targetY + stream.noise * numbers.signedUnit()};
        if (numbers.chance(1)) {
            point[0] += 0.2f;  // a single outlier
        }
        float companion[2] = {targetX * 500.0f + 0.5f * numbers.signedUnit(),
                              targetY * 500.0f + 0.5f * numbers.signedUnit()};
        float weight = 0.0f;
        const int pass = passThrough < 0 ? static_cast<int>(i % 2) : passThrough;
        out.add(
            static_cast<uint32_t>(optimizer->process(companion, point, level, &weight, now, pass)));
        out.add(point[0]);
        out.add(point[1]);
        out.add(companion[0]);
        out.add(companion[1]);
        out.add(weight);
        out.endCall(point[0], point[1], weight);
    }
    return out;
}

Outputs runEyeSelection(uint64_t seed) {
    Outputs out;
    Optimizer optimizer = makeOptimizer();
    if (!optimizer) {
        return out;
    }
    EXPECT_EQ(optimizer->configure(0.03f, 0.0f, 1.0f, kIgnored, kIgnored, 0.01f, 100, 0.5f, 10, 1),
              0);
    Numbers numbers(seed);
    for (uint32_t i = 0; i < 3000; ++i) {
        smooth::EyeSample left{}, right{};
        left.x = 0.5f + 0.3f * numbers.signedUnit();
        left.y = 0.5f + 0.3f * numbers.signedUnit();
        right.x = left.x + 0.02f * numbers.signedUnit();
        right.y = left.y + 0.02f * numbers.signedUnit();
        left.valid = numbers.chance(90);
        right.valid = numbers.chance(85);
        left.aux = 4.0f + 5.0f * numbers.signedUnit();
        right.aux = 4.0f + 5.0f * numbers.signedUnit();
        left.score = 8.0f + 4.0f * numbers.signedUnit();
        right.score = 8.0f + 4.0f * numbers.signedUnit();
        float outLeft[2] = {0, 0}, outRight[2] = {0, 0};
        int selection = -1;
        optimizer->selectEyes(&left, &right, outLeft, outRight, &selection);
        const smooth::CandidatePair pair{left.x, left.y, right.x, right.y,
                                         static_cast<int32_t>(numbers.next() % 6)};
        const smooth::GuideRecord guide{
            {0, 0}, 5.0f * numbers.signedUnit(), 5.0f * numbers.signedUnit()};
        const smooth::Point2f chosen = optimizer->choosePoint(pair, guide);
        for (float value : {outLeft[0], outLeft[1], outRight[0], outRight[1], chosen.x, chosen.y}) {
            out.add(value);
        }
        out.add(static_cast<uint32_t>(selection));
        out.endCall(chosen.x, chosen.y, static_cast<float>(selection));
    }
    return out;
}

Outputs runPupils(uint64_t seed) {
    Outputs out;
    Optimizer optimizer = makeOptimizer();
    if (!optimizer) {
        return out;
    }
    Numbers numbers(seed);
    for (uint32_t i = 0; i < 2000; ++i) {
        smooth::PupilSample sample{};
        sample.eye = 1 + static_cast<int32_t>(numbers.next() % 2);
        sample.value = 120.0f + 60.0f * numbers.signedUnit();
        sample.phase = i < 600 ? 1.0f : 0.0f;
        float normalised = -1.0f;
        const bool accepted = optimizer->normalizePupil(sample, &normalised);
        out.add(static_cast<uint32_t>(accepted));
        out.add(normalised);
        out.add(sample.output);
        out.endCall(normalised, sample.output, 0.0f);
    }
    return out;
}

struct Reference {
    const char* name;
    uint32_t calls;
    uint64_t hash;
    uint32_t last[3];
};

const Reference kReference[] = {
#include "reference_bits.inc"
};

Outputs run(const std::string& name) {
    const GazeStream at120{4000, 8333, 0.004f};
    const GazeStream at250{4000, 4000, 0.008f};
    if (name == "window 12, decay 0.01, half-way damping, 120 Hz") {
        return runFilter(0, 0.01f, 100, 12, 0.0f, 0, at120, 1);
    }
    if (name == "window 199, decay 0.5, 10 % damping, 250 Hz") {
        return runFilter(0, 0.5f, 100, 199, 0.5f, 0, at250, 2);
    }
    if (name == "window 50, decay 3, long gaps allowed, 250 Hz") {
        return runFilter(0, 3.0f, 400, 50, 0.0f, 0, at250, 3);
    }
    if (name == "hold, decay 0.01, 120 Hz") {
        return runFilter(1, 0.01f, 100, 12, 0.0f, 0, at120, 4);
    }
    if (name == "hold, decay 0.2, pass-through on every other call, 250 Hz") {
        return runFilter(1, 0.2f, 100, 12, 0.0f, -1, at250, 5);
    }
    if (name == "eye selection and candidate choice") {
        return runEyeSelection(6);
    }
    if (name == "pupil normalisation") {
        return runPupils(7);
    }
    ADD_FAILURE() << "no stream named " << name;
    return Outputs();
}

TEST(ReferenceBits, EveryStreamMatchesTheLinuxBuild) {
    ASSERT_EQ(sizeof kReference / sizeof kReference[0], 7u);
    for (const Reference& reference : kReference) {
        SCOPED_TRACE(reference.name);
        const Outputs actual = run(reference.name);
        const bool same = actual.calls == reference.calls && actual.hash == reference.hash &&
                          std::memcmp(actual.last, reference.last, sizeof actual.last) == 0;
        char row[256];
        std::snprintf(row, sizeof row,
                      "{\"%s\", %" PRIu32 ", 0x%016" PRIx64 "ull, {0x%08" PRIx32 ", 0x%08" PRIx32
                      ", 0x%08" PRIx32 "}},",
                      reference.name, actual.calls, actual.hash, actual.last[0], actual.last[1],
                      actual.last[2]);
        EXPECT_TRUE(same) << "computed: " << row;
    }
}

}  // namespace
}  // namespace glidemere_test
