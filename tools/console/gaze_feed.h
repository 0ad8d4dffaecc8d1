// The console's frame loop: the runtime host's side of the gaze stream. A thread of its own asks
// the device module for the latest sample (Process) a few times per tracker period, runs each new
// sample through the gaze smoother in both modes and hands it to the page server through a
// lock-free ring. Nothing on this path allocates, locks or waits for the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>

#include "sample_ring.h"

class Tesvion;
namespace smooth {
class GazeOptimizeAPI;
}

namespace console {

// One eye as the page shows it.
struct EyeFacts {
    uint8_t mask = 0;  // the module's validity bits 0..4
    float openness = 0;
    float pupilDiameter = 0;
};

// One new sample from the module, smoothed. Points are on the gaze plane one unit ahead of the
// eye (direction x/z, y/z).
struct GazeSample {
    uint32_t frame = 0;       // the module's sample counter
    int64_t epochMicros = 0;  // when the record reached the module, on the wall clock
    bool valid = false;       // combined gaze usable: the points below are meaningful
    float rawX = 0, rawY = 0;
    float windowedX = 0, windowedY = 0;  // smoother mode 0
    float fixationX = 0, fixationY = 0;  // smoother mode 1
    EyeFacts left, right;
};

using GazeRing = SampleRing<GazeSample, 1024>;

// Wall-clock time of the module's sample times. The module stamps each record with a 32-bit clock
// of its own when the record arrives, counted as the C library's clock() counts on the platform
// (CLOCKS_PER_SEC: microseconds on POSIX, milliseconds on Windows); the loop sees the record at
// most a poll period later, so the smallest (seen - stamp) difference is the best estimate of the
// clocks' offset. Plain state and functions, so the estimate is tested on its own.
struct SampleClockMapping {
    int64_t microsPerStamp = 1000000 / CLOCKS_PER_SEC;
    int64_t offsetMicros = 0;
    bool known = false;
    uint32_t lastStamp = 0;
    int64_t extendedStamp = 0;  // the stamp without its 32-bit wrap-around, in stamp units
    int64_t stampMicros() const { return extendedStamp * microsPerStamp; }
};

// Returns the stamp on the wall clock in microseconds, given when (wall clock) the loop saw it.
int64_t mapSampleTime(SampleClockMapping& mapping, uint32_t stamp, int64_t seenEpochMicros);
// The stamp as a 64-bit count that keeps increasing across the 32-bit wrap.
int64_t extendStamp(SampleClockMapping& mapping, uint32_t stamp);

class GazeFeed {
  public:
    // Borrows everything; the optimizers must be configured for modes 0 and 1 and are used only
    // by this feed's thread while it runs.
    GazeFeed(Tesvion& device, smooth::GazeOptimizeAPI& windowed, smooth::GazeOptimizeAPI& fixation,
             GazeRing& ring);
    ~GazeFeed();  // stops
    GazeFeed(const GazeFeed&) = delete;
    GazeFeed& operator=(const GazeFeed&) = delete;

    void start();
    void stop();

    // One round of the loop, for a caller that drives the feed itself instead of start(): asks
    // the module for its latest sample and, when it is new, smooths it and hands it over. True for
    // a new sample. Not while the feed's own thread runs.
    bool poll();

    // Any thread: new samples seen, and heap allocations made by the loop after its start-up,
    // which must stay 0. The start-up ends with the first sample handed over: what the platform
    // sets up on first use happens there (mingw's C++ run time allocates a mutex at its first lock,
    // for one), and its allocations are counted apart.
    uint64_t samples() const { return samples_.load(std::memory_order_relaxed); }
    long allocations() const { return allocations_.load(std::memory_order_relaxed); }
    long startUpAllocations() const { return startUpAllocations_.load(std::memory_order_relaxed); }

  private:
    void run();

    Tesvion& device_;
    smooth::GazeOptimizeAPI& windowed_;
    smooth::GazeOptimizeAPI& fixation_;
    GazeRing& ring_;
    // The polling thread's own.
    SampleClockMapping clock_;
    uint32_t lastFrame_ = 0;
    GazeSample sample_;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> samples_{0};
    std::atomic<long> allocations_{0};
    std::atomic<long> startUpAllocations_{0};
};

}  // namespace console
