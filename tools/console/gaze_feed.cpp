#include "gaze_feed.h"

#include <chrono>

#include "glidemere/gaze_optimize_api.h"
#include "test_support/allocation_counter.h"
#include "tesvion.h"

namespace console {

namespace {

using ViveSR::anipal::Eye::EyeBlock;
using ViveSR::anipal::Eye::VerboseData;

// A few polls per record at the tracker's 120 Hz: a record waits at most this long.
constexpr auto kPollPeriod = std::chrono::milliseconds(1);
// The module's bits 0..4 (origin, direction, pupil diameter, openness, pupil position).
constexpr uint64_t kModuleBits = 0x1f;
// Mode 1 checks a jump against a second view of the same eye movement: the left eye's gaze, in
// camera-like units.
constexpr float kCompanionUnits = 250.0f;
// A clock offset this much larger than the best seen means the wall clock was set back.
constexpr int64_t kClockStepMicros = 10 * 1000 * 1000;

bool gazeUsable(const EyeBlock& block) {
    const uint64_t needed =
        ViveSR::anipal::Eye::kOriginValid | ViveSR::anipal::Eye::kDirectionValid;
    return (block.mask & needed) == needed && block.direction[2] != 0;
}

void gazePoint(const EyeBlock& block, float& x, float& y) {
    x = block.direction[0] / block.direction[2];
    y = block.direction[1] / block.direction[2];
}

EyeFacts eyeFacts(const EyeBlock& block) {
    return {static_cast<uint8_t>(block.mask & kModuleBits), block.openness, block.pupilDiameter};
}

int64_t wallClockMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int64_t extendStamp(SampleClockMapping& mapping, uint32_t stamp) {
    if (!mapping.known) {
        mapping.extendedStamp = stamp;
    } else {
        // Unsigned difference: a wrap-around of the 32-bit clock is a small step forwards; a
        // stamp older than the last (never expected) is a small step back.
        mapping.extendedStamp += static_cast<int32_t>(stamp - mapping.lastStamp);
    }
    mapping.lastStamp = stamp;
    return mapping.extendedStamp;
}

int64_t mapSampleTime(SampleClockMapping& mapping, uint32_t stamp, int64_t seenEpochMicros) {
    const bool first = !mapping.known;
    extendStamp(mapping, stamp);
    const int64_t micros = mapping.stampMicros();
    const int64_t offset = seenEpochMicros - micros;
    if (first || offset < mapping.offsetMicros ||
        offset > mapping.offsetMicros + kClockStepMicros) {
        mapping.offsetMicros = offset;
    }
    mapping.known = true;
    return micros + mapping.offsetMicros;
}

GazeFeed::GazeFeed(Tesvion& device, smooth::GazeOptimizeAPI& windowed,
                   smooth::GazeOptimizeAPI& fixation, GazeRing& ring)
    : device_(device), windowed_(windowed), fixation_(fixation), ring_(ring) {}

GazeFeed::~GazeFeed() {
    stop();
}

void GazeFeed::start() {
    if (!thread_.joinable()) {
        running_.store(true);
        thread_ = std::thread([this] { run(); });
    }
}

void GazeFeed::stop() {
    running_.store(false);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool GazeFeed::poll() {
    VerboseData data{};
    unsigned frame = 0, time = 0;
    device_.Process({1920, 1080}, data, nullptr, frame, time);
    if (frame == 0 || frame == lastFrame_) {
        return false;
    }
    lastFrame_ = frame;
    GazeSample& sample = sample_;
    sample.frame = frame;
    sample.epochMicros = mapSampleTime(clock_, time, wallClockMicros());
    sample.left = eyeFacts(data.left);
    sample.right = eyeFacts(data.right);
    // Without usable combined gaze the points keep their last values: the dots stay put.
    sample.valid = gazeUsable(data.combined);
    if (sample.valid) {
        gazePoint(data.combined, sample.rawX, sample.rawY);
        float companion[2] = {sample.rawX * kCompanionUnits, sample.rawY * kCompanionUnits};
        if (gazeUsable(data.left)) {
            gazePoint(data.left, companion[0], companion[1]);
            companion[0] *= kCompanionUnits;
            companion[1] *= kCompanionUnits;
        }
        const uint64_t micros = static_cast<uint64_t>(clock_.stampMicros());
        float weight = 0;
        float windowed[2] = {sample.rawX, sample.rawY};
        windowed_.process(companion, windowed, 0.0f, &weight, micros, 0);
        float fixation[2] = {sample.rawX, sample.rawY};
        fixation_.process(companion, fixation, 0.0f, &weight, micros, 0);
        sample.windowedX = windowed[0];
        sample.windowedY = windowed[1];
        sample.fixationX = fixation[0];
        sample.fixationY = fixation[1];
    }
    ring_.push(sample);
    samples_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void GazeFeed::run() {
    {
        const test_support::CountingAllocations startUp;
        while (running_.load(std::memory_order_relaxed) && !poll()) {
            std::this_thread::sleep_for(kPollPeriod);
        }
        startUpAllocations_.store(startUp.count(), std::memory_order_relaxed);
    }
    // Counts every allocation this thread makes from here on: the host's frame loop, the module's
    // Process, the smoother and the hand-over to the server.
    const test_support::CountingAllocations counting;
    while (running_.load(std::memory_order_relaxed)) {
        poll();
        allocations_.store(counting.count(), std::memory_order_relaxed);
        std::this_thread::sleep_for(kPollPeriod);
    }
}

}  // namespace console
