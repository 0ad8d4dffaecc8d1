// The two gaze paths of the device module, loaded as the host loads it, next to their floor:
// a plain 1408-byte copy under an uncontended try-lock. Prints each path's time as a multiple of
// the floor (goal: within 1.5x).
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "test_support/simulated_device.h"
#include "trakora_api.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kRecord = trakora::kGazeRecordSize;

// The module with the simulator laid out in a private working directory; streaming is off, so
// the benchmark alone drives the gaze callback.
struct Setup : test_support::SimulatedDevice {
    std::string dir;

    bool open() {
        std::string pattern = (fs::temp_directory_path() / "tesvion-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        dir = pattern;
        return SimulatedDevice::open(dir, TESVION_LIBRARY_PATH, TRAKORA_SIM_PATH);
    }

    void close() {
        SimulatedDevice::close();
        fs::current_path(fs::temp_directory_path());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Setup g_setup;

void BM_Floor_TryLockCopy(benchmark::State& state) {
    static std::mutex lock;
    static unsigned char shared[kRecord];
    for (auto _ : state) {
        if (lock.try_lock()) {
            std::memcpy(shared, g_setup.record, sizeof shared);
            lock.unlock();
        }
        // The copy's destination escapes, so the copy stays.
        benchmark::DoNotOptimize(shared);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Floor_TryLockCopy);

// What the callback adds to the floor besides its bookkeeping: the sample time, read from the
// monotonic clock (see device_module/sample_clock_posix.cpp).
void BM_MonotonicClock(benchmark::State& state) {
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_MonotonicClock);

void BM_OnGazeRecord(benchmark::State& state) {
    for (auto _ : state) {
        g_setup.callback(g_setup.record, g_setup.context);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OnGazeRecord);

void BM_Process(benchmark::State& state) {
    ViveSR::anipal::Eye::VerboseData data{};
    unsigned frame = 0, time = 0;
    for (auto _ : state) {
        g_setup.device->Process({1920, 1080}, data, nullptr, frame, time);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_Process);

// Remembers each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void printRatios() const {
        const auto floor = times_.find("BM_Floor_TryLockCopy");
        if (floor == times_.end() || floor->second <= 0) {
            return;
        }
        std::printf("\nRatio to the floor (goal: within 1.5x):\n");
        for (const char* name : {"BM_MonotonicClock", "BM_OnGazeRecord", "BM_Process"}) {
            const auto it = times_.find(name);
            if (it != times_.end()) {
                std::printf("  %-16s %.2fx\n", name, it->second / floor->second);
            }
        }
        // The callback must stamp each record with the sample clock, which costs as much as the
        // copy on some virtual machines: against the copy and the clock together it shows what
        // the module itself adds.
        const auto clock = times_.find("BM_MonotonicClock");
        const auto callback = times_.find("BM_OnGazeRecord");
        if (clock != times_.end() && callback != times_.end()) {
            std::printf("  %-16s %.2fx of the floor plus the clock\n", "BM_OnGazeRecord",
                        callback->second / (floor->second + clock->second));
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!g_setup.open()) {
        std::fprintf(stderr, "could not load the device module with the simulator\n");
        g_setup.close();
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    g_setup.close();
    benchmark::Shutdown();
    return 0;
}
