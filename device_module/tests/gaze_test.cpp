// Gaze records from the simulated library's side to the host's Process: conversion, validity
// bits, the fields that must stay untouched, null records, the sample counter and time, and the
// try-lock hand-over between the two threads.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "parked_copy.h"
#include "sim_host.h"
#include "trakora_api.h"

namespace {

using ViveSR::anipal::Eye::EyeBlock;
using ViveSR::anipal::Eye::VerboseData;

constexpr size_t kRecord = trakora::kGazeRecordSize;

// How long a test waits for something that must happen before it calls the wait a hang: far
// beyond any delay a loaded machine under a sanitizer causes, so only a real fault reaches it.
constexpr auto kHangGuard = std::chrono::seconds(60);

// A gaze record laid out as the library delivers it. Bytes the module does not read hold a
// filler that would show up as a plausible-looking value if one were misread.
struct Record {
    unsigned char bytes[kRecord];
    Record() { std::memset(bytes, 0x41, sizeof bytes); }
    Record& f(int offset, float value) {
        std::memcpy(bytes + offset, &value, 4);
        return *this;
    }
    Record& status(int offset, uint32_t value) {
        std::memcpy(bytes + offset, &value, 4);
        return *this;
    }
    // Status words of one eye (1 or 2) or of the combined gaze (0).
    Record& statuses(int eye, uint32_t gaze, uint32_t pupil, uint32_t openness) {
        status(12 + 200 * eye, gaze);
        if (eye > 0) {
            status(612 + 164 * (eye - 1), pupil);
            status(940 + 152 * (eye - 1), openness);
        }
        return *this;
    }
};

// The host's data before Process: every byte a sentinel, so untouched fields show.
VerboseData sentinelData() {
    VerboseData data;
    std::memset(&data, 0xC3, sizeof data);
    return data;
}

constexpr uint64_t kSentinelHighBits = 0xC3C3C3C3C3C3C3C3ull & ~0x1full;

// The simulated library's thread calls the module through the callback it was given; the
// tests that need a precise interleaving call that callback themselves.
struct GazeCallback {
    TrakoraGaze function = nullptr;
    void* context = nullptr;
    void operator()(const void* record) const { function(record, context); }
};

class GazeTest : public testhost::SimulatorTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.loaded());
        ASSERT_NE(nullptr, device_);
        ASSERT_EQ(0, device_->Initial());
        ASSERT_EQ(0, device_->Start());
    }

    GazeCallback callback() const {
        for (const TrakoraSimCall& call : sim_.calls()) {
            if (std::strcmp(call.name, "_Q_CALL_start_eye_gaze_callback_ex") == 0) {
                return {reinterpret_cast<TrakoraGaze>(const_cast<void*>(call.pointers[0])),
                        const_cast<void*>(call.pointers[1])};
            }
        }
        return {};
    }

    void process(VerboseData& data, unsigned& frame, unsigned& time) {
        ASSERT_TRUE(device_->Process({1920, 1080}, data, nullptr, frame, time));
    }
};

TEST_F(GazeTest, ConvertsEachFieldIntoTheHostsBlocks) {
    Record record;
    record.statuses(0, 0x9, 0, 0).f(16, 3.0f).f(20, 4.0f).f(52, 10.0f).f(56, 20.0f).f(60, 30.0f);
    record.statuses(1, 0x9, 0x9, 0x2).f(216, 0.0f).f(220, 0.0f);
    record.f(252, -31.5f).f(256, 1.25f).f(260, -14.0f);
    record.f(616, 0.25f).f(620, 0.75f).f(632, 3.5f).f(948, 100.0f);
    record.statuses(2, 0x9, 0x9, 0x2).f(416, 1.0f).f(420, 0.0f);
    record.f(452, 31.5f).f(456, 1.0f).f(460, -13.0f);
    record.f(780, 0.5f).f(784, 0.125f).f(796, 4.25f).f(1100, 37.0f);
    ASSERT_EQ(0, sim_.injectRecord(record.bytes));

    VerboseData data = sentinelData();
    const VerboseData before = data;
    unsigned frame = 0, time = 0;
    process(data, frame, time);
    EXPECT_EQ(1u, frame);

    // Left from eye 1: gaze (0, 0) looks straight ahead; openness 100 % is 1.
    EXPECT_EQ(kSentinelHighBits | 0x1f, data.left.mask);
    EXPECT_EQ(-31.5f, data.left.origin[0]);
    EXPECT_EQ(1.25f, data.left.origin[1]);
    EXPECT_EQ(-14.0f, data.left.origin[2]);
    EXPECT_EQ(0.0f, data.left.direction[0]);
    EXPECT_TRUE(std::signbit(data.left.direction[0]));
    EXPECT_EQ(0.0f, data.left.direction[1]);
    EXPECT_EQ(1.0f, data.left.direction[2]);
    EXPECT_EQ(3.5f, data.left.pupilDiameter);
    EXPECT_EQ(1.0f, data.left.openness);
    EXPECT_EQ(0.25f, data.left.pupilPosition[0]);
    EXPECT_EQ(0.75f, data.left.pupilPosition[1]);

    // Right from eye 2: gaze (1, 0) is 45 degrees, mirrored in x.
    const float halfRoot2 = static_cast<float>(1.0 / std::sqrt(2.0));
    EXPECT_EQ(kSentinelHighBits | 0x1f, data.right.mask);
    EXPECT_EQ(31.5f, data.right.origin[0]);
    EXPECT_EQ(1.0f, data.right.origin[1]);
    EXPECT_EQ(-13.0f, data.right.origin[2]);
    EXPECT_EQ(-halfRoot2, data.right.direction[0]);
    EXPECT_EQ(0.0f, data.right.direction[1]);
    EXPECT_EQ(halfRoot2, data.right.direction[2]);
    EXPECT_EQ(4.25f, data.right.pupilDiameter);
    EXPECT_EQ(0.37f, data.right.openness);
    EXPECT_EQ(0.5f, data.right.pupilPosition[0]);
    EXPECT_EQ(0.125f, data.right.pupilPosition[1]);

    // Combined: gaze (3, 4) gives (-3, 4, 1) / sqrt(26). Its pupil, openness and position and
    // everything after the block stay as the host left them.
    EXPECT_EQ(kSentinelHighBits | 0x1f, data.combined.mask);
    EXPECT_EQ(10.0f, data.combined.origin[0]);
    EXPECT_EQ(20.0f, data.combined.origin[1]);
    EXPECT_EQ(30.0f, data.combined.origin[2]);
    EXPECT_FLOAT_EQ(-0.58834841f, data.combined.direction[0]);
    EXPECT_FLOAT_EQ(0.78446454f, data.combined.direction[1]);
    EXPECT_FLOAT_EQ(0.19611614f, data.combined.direction[2]);
    EXPECT_EQ(0, std::memcmp(&before.combined.pupilDiameter, &data.combined.pupilDiameter,
                             sizeof(EyeBlock) - offsetof(EyeBlock, pupilDiameter)));
    EXPECT_EQ(0, std::memcmp(before.hostData, data.hostData, sizeof data.hostData));
}

float fromBits(uint32_t pattern) {
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

uint32_t toBits(float value) {
    uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

// The arithmetic is fixed, so that every build delivers the same samples bit for bit: the
// direction in single precision, r = 1 / sqrt((x*x + y*y) + 1) with every step
// rounded to float, and the openness divided by 100. The cases below are ones where computing in
// double, grouping the sum as x*x + (y*y + 1), dividing by the root instead of multiplying by r,
// or multiplying the openness by 0.01f gives a different last bit.
TEST_F(GazeTest, DirectionAndOpennessToTheLastBit) {
    struct Case {
        uint32_t x, y;          // gaze x, y
        uint32_t direction[3];  // expected (-(r*x), r*y, r)
        uint32_t opennessPercent, openness;
    };
    const Case cases[] = {
        // x = -0.8f, y = 1.4f: x*x = 0x3f23d70b, y*y = 0x3ffae147, sum 0x40266666, + 1 =
        // 0x40666666 (3.6f), sqrt 0x3ff2dce8, r = 0x3f06ec82; -(r*x) = 0x3ed7e0d0, r*y =
        // 0x3f3ce4b6. (In double the three would end in ...cf, ...b5, ...81.) 30 % is 0.3f.
        {0xbf4ccccd, 0x3fb33333, {0x3ed7e0d0, 0x3f3ce4b6, 0x3f06ec82}, 0x41f00000, 0x3e99999a},
        // x = -0.8f, y = -1.9f: y*y = 0x40670a3d, sum 4.25 exactly, + 1 = 5.25, sqrt 0x4012a476,
        // r = 0x3edf7482; -(r*x) = 0x3eb2c39b, r*y = 0xbf544848. Openness 99 % is 0.99f.
        {0xbf4ccccd, 0xbff33333, {0x3eb2c39b, 0xbf544848, 0x3edf7482}, 0x42c60000, 0x3f7d70a4},
        // x = 3, y = 4: sqrt(26) = 0x40a32b2b, r = 0x3e48d2ab, -(r*x) = 0xbf169e00, r*y =
        // 0x3f48d2ab. Openness 100 % is 1.
        {0x40400000, 0x40800000, {0xbf169e00, 0x3f48d2ab, 0x3e48d2ab}, 0x42c80000, 0x3f800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "x " << c.x << " y " << c.y);
        Record record;
        for (int gaze : {16, 216, 416}) {  // combined, eye 1, eye 2
            record.f(gaze, fromBits(c.x)).f(gaze + 4, fromBits(c.y));
        }
        record.f(948, fromBits(c.opennessPercent)).f(1100, fromBits(c.opennessPercent));
        ASSERT_EQ(0, sim_.injectRecord(record.bytes));

        VerboseData data = sentinelData();
        unsigned frame = 0, time = 0;
        process(data, frame, time);
        for (const EyeBlock* block : {&data.left, &data.right, &data.combined}) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(c.direction[i], toBits(block->direction[i])) << "component " << i;
            }
        }
        EXPECT_EQ(c.openness, toBits(data.left.openness));
        EXPECT_EQ(c.openness, toBits(data.right.openness));
    }
}

TEST_F(GazeTest, ValidityBits) {
    struct Case {
        uint32_t gaze, pupil, openness;
        uint64_t eyeBits;  // expected bits 0..4 of an eye block
    };
    const Case cases[] = {
        {0, 0, 0, 0x00},
        {0x8, 0, 0, 0x01},  // origin
        {0x1, 0, 0, 0x02},  // direction
        {0, 0x8, 0, 0x04},  // pupil diameter
        {0, 0, 0x2, 0x08},  // openness
        {0, 0x1, 0, 0x10},  // pupil position
        {0x9, 0x9, 0x2, 0x1f},
        {0xfffffff6, 0xfffffff6, 0xfffffffd, 0x00},  // every other status bit
    };
    for (const Case& c : cases) {
        for (int eye = 1; eye <= 2; ++eye) {
            SCOPED_TRACE("eye " + std::to_string(eye) + " gaze " + std::to_string(c.gaze));
            Record record;
            record.statuses(0, c.gaze, 0, 0);
            record.statuses(eye, c.gaze, c.pupil, c.openness);
            record.statuses(3 - eye, 0, 0, 0);
            ASSERT_EQ(0, sim_.injectRecord(record.bytes));

            // The caller's other bits survive, set or clear.
            VerboseData data{};
            data.left.mask = 0xffffffffffffffe0ull | 0x0a;
            data.right.mask = 0x8000000000000020ull | 0x15;
            data.combined.mask = 0x00000000000000e0ull;
            unsigned frame = 0, time = 0;
            process(data, frame, time);
            const uint64_t left = eye == 1 ? c.eyeBits : 0;
            const uint64_t right = eye == 2 ? c.eyeBits : 0;
            EXPECT_EQ(0xffffffffffffffe0ull | left, data.left.mask);
            EXPECT_EQ(0x8000000000000020ull | right, data.right.mask);
            EXPECT_EQ(0xe0ull | (c.eyeBits & 0x3) | 0x1c, data.combined.mask);
        }
    }
}

TEST_F(GazeTest, NullRecordsCounterAndRepetition) {
    VerboseData data = sentinelData();
    unsigned frame = 99, time = 99;
    process(data, frame, time);
    EXPECT_EQ(0u, frame);
    EXPECT_EQ(0u, time);

    Record record;
    record.statuses(1, 0x9, 0x9, 0x2).f(252, 5.0f).f(948, 50.0f);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, sim_.injectRecord(record.bytes));
    }
    process(data, frame, time);
    EXPECT_EQ(3u, frame);
    EXPECT_EQ(5.0f, data.left.origin[0]);
    EXPECT_EQ(0.5f, data.left.openness);

    // Nothing new: the same data, frame and time.
    VerboseData again = sentinelData();
    unsigned frame2 = 0, time2 = 0;
    process(again, frame2, time2);
    EXPECT_EQ(0, std::memcmp(&data, &again, sizeof data));
    EXPECT_EQ(frame, frame2);
    EXPECT_EQ(time, time2);

    // A null record zeroes the shared record and still counts.
    ASSERT_EQ(0, sim_.injectRecord(nullptr));
    process(data, frame, time);
    EXPECT_EQ(4u, frame);
    EXPECT_EQ(kSentinelHighBits, data.left.mask);
    EXPECT_EQ(kSentinelHighBits, data.right.mask);
    EXPECT_EQ(kSentinelHighBits | 0x1c, data.combined.mask);
    EXPECT_EQ(0.0f, data.left.origin[0]);
    EXPECT_EQ(0.0f, data.left.openness);
    EXPECT_EQ(1.0f, data.right.direction[2]);

    // After Stop the last sample stays; a new Start goes on counting.
    ASSERT_EQ(0, device_->Stop());
    EXPECT_EQ(-1, sim_.injectRecord(record.bytes));  // no callback registered any more
    process(again, frame2, time2);
    EXPECT_EQ(4u, frame2);
    ASSERT_EQ(0, device_->Start());
    ASSERT_EQ(0, sim_.injectRecord(record.bytes));
    process(data, frame, time);
    EXPECT_EQ(5u, frame);
}

// The sample time counts elapsed time (in CLOCKS_PER_SEC units), not processor time: a library
// thread that sleeps between records still sees the time move on.
TEST_F(GazeTest, SampleTimeFollowsElapsedTime) {
    Record record;
    VerboseData data{};
    unsigned frame = 0, first = 0, second = 0;
    ASSERT_EQ(0, sim_.injectRecord(record.bytes));
    process(data, frame, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(0, sim_.injectRecord(record.bytes));
    process(data, frame, second);
    EXPECT_GE(second - first, static_cast<unsigned>(CLOCKS_PER_SEC / 25));
}

TEST_F(GazeTest, NeitherSideWaitsWhileTheOtherHoldsTheRecord) {
    const GazeCallback deliver = callback();
    ASSERT_NE(nullptr, deliver.function);
    ASSERT_EQ(deliver.context, device_);

    Record first;
    first.statuses(1, 0x9, 0, 0).f(252, 1.0f);
    deliver(first.bytes);
    VerboseData seenFirst{};
    unsigned firstFrame = 0, firstTime = 0;
    process(seenFirst, firstFrame, firstTime);
    ASSERT_EQ(1.0f, seenFirst.left.origin[0]);

    testhost::ParkedCopy parked(kRecord);
    Record second;
    second.statuses(1, 0x9, 0, 0).f(252, 2.0f);
    std::memcpy(parked.record(), second.bytes, kRecord);
    parked.arm();
    std::thread library([&] { deliver(parked.record()); });
    if (!parked.waitUntilParked()) {
        parked.letGo();
        library.join();
        FAIL() << "the copy never started";
    }

    // While the library's thread holds the record: the host's Process returns at once and
    // repeats the sample it saw last, and another record from the library is dropped at once.
    auto host = std::async(std::launch::async, [&] {
        VerboseData data{};
        unsigned frame = 0, time = 0;
        device_->Process({0, 0}, data, nullptr, frame, time);
        return std::make_pair(data.left.origin[0], frame);
    });
    Record third;
    third.statuses(1, 0x9, 0, 0).f(252, 3.0f);
    auto other = std::async(std::launch::async, [&] { deliver(third.bytes); });
    // A side that waited for the parked thread would wait forever, so a generous bound tells.
    const bool hostReturned = host.wait_for(kHangGuard) == std::future_status::ready;
    const bool otherReturned = other.wait_for(kHangGuard) == std::future_status::ready;
    parked.letGo();
    library.join();
    ASSERT_TRUE(hostReturned) << "Process waited for the library's thread";
    ASSERT_TRUE(otherReturned) << "a second record waited for the first";
    const auto seen = host.get();
    EXPECT_EQ(1.0f, seen.first);
    EXPECT_EQ(1u, seen.second);

    VerboseData data{};
    unsigned frame = 0, time = 0;
    process(data, frame, time);
    EXPECT_EQ(2.0f, data.left.origin[0]);
    EXPECT_EQ(2u, frame);
}

// The simulator's own thread streams while the host processes and another library thread
// delivers marked records as fast as it can: every converted sample is one whole record, and
// the counter never runs ahead of the records offered or backwards. The three sides overlap for
// at least 300 ms and until each has done its share, however slowly a loaded machine runs them.
TEST_F(GazeTest, StreamingWhileProcessing) {
    const GazeCallback deliver = callback();
    ASSERT_NE(nullptr, deliver.function);
    ASSERT_EQ(0, device_->Stop());
    sim_.setRateHz(2000);
    sim_.setStreaming(1);
    ASSERT_EQ(0, device_->Start());
    const GazeCallback streamed = callback();

    constexpr float kTag = 12345.0f;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> injected{0};
    std::thread injector([&] {
        Record record;
        record.statuses(1, 0x9, 0x9, 0x2).statuses(2, 0x9, 0x9, 0x2);
        for (uint32_t sequence = 1; !stop.load(); ++sequence) {
            const float marker = static_cast<float>(sequence % 1000000);
            record.f(260, kTag).f(252, marker).f(452, marker).f(52, marker).f(796, marker);
            streamed(record.bytes);
            injected.fetch_add(1);
        }
    });

    unsigned lastFrame = 0;
    int processed = 0, marked = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&] {
        return processed > 100 && marked > 0 && sim_.deliveredCount() > 0 &&
               std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(300);
    };
    while (!enough() && std::chrono::steady_clock::now() - start < kHangGuard) {
        VerboseData data{};
        unsigned frame = 0, time = 0;
        process(data, frame, time);
        ++processed;
        EXPECT_GE(frame, lastFrame);
        lastFrame = frame;
        if (data.left.origin[2] == kTag) {
            ++marked;
            ASSERT_EQ(data.left.origin[0], data.right.origin[0]);
            ASSERT_EQ(data.left.origin[0], data.combined.origin[0]);
            ASSERT_EQ(data.left.origin[0], data.right.pupilDiameter);
        }
    }
    stop.store(true);
    injector.join();
    ASSERT_EQ(0, device_->Stop());
    const uint64_t offered = injected.load() + sim_.deliveredCount();

    VerboseData data{};
    unsigned frame = 0, time = 0;
    process(data, frame, time);
    EXPECT_GT(processed, 100);
    EXPECT_GT(marked, 0);
    EXPECT_GT(sim_.deliveredCount(), 0u);
    EXPECT_GT(frame, 0u);
    EXPECT_LE(frame, offered);
}

}  // namespace
