// The console's gaze loop against the host's own path. Each round hands the module one gaze
// record on the calling thread (as the tracker's thread would) and then either only calls
// Process, as a host does, or runs the console's round: Process, the conversion, both smoothing
// modes and the lock-free hand-over to the page server. The difference is all the console adds to
// a sample's way; the page server's side (taking samples off the ring, building messages) runs on
// its own thread and is not part of it.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <benchmark/benchmark.h>

#include "gaze_feed.h"
#include "glidemere/gaze_optimize_api.h"
#include "test_support/loaded_library.h"
#include "test_support/simulated_device.h"
#include "trakora_api.h"

namespace fs = std::filesystem;

namespace {

// The module with the simulator in a private working directory, streaming off, so only the
// benchmark delivers records; the smoother with the console's settings.
struct Setup : test_support::SimulatedDevice {
    std::string dir;
    std::unique_ptr<test_support::LoadedLibrary> smoother;
    smooth::GazeOptimizeAPI* windowed = nullptr;
    smooth::GazeOptimizeAPI* fixation = nullptr;
    void (*destroy)(smooth::GazeOptimizeAPI*) = nullptr;
    console::GazeRing ring;
    std::unique_ptr<console::GazeFeed> feed;

    bool open() {
        std::string pattern = (fs::temp_directory_path() / "console-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        dir = pattern;
        if (!SimulatedDevice::open(dir, TESVION_LIBRARY_PATH, TRAKORA_SIM_PATH)) {
            return false;
        }
        smoother = std::make_unique<test_support::LoadedLibrary>(GLIDEMERE_LIBRARY_PATH);
        const auto createOptimizer =
            smoother->function<smooth::GazeOptimizeAPI* (*)()>("CreatGazeOptimize");
        destroy = smoother->function<void (*)(smooth::GazeOptimizeAPI*)>("DestroyGazeOptimize");
        if (createOptimizer == nullptr || destroy == nullptr) {
            std::fprintf(stderr, "%s\n", smoother->error().c_str());
            return false;
        }
        windowed = createOptimizer();
        fixation = createOptimizer();
        if (windowed == nullptr || fixation == nullptr ||
            windowed->configure(0.02f, -0.5f, 0.5f, 0, 0, 0.01f, 100, 0.0f, 12, 0) != 0 ||
            fixation->configure(0.02f, -0.5f, 0.5f, 0, 0, 0.01f, 100, 0.0f, 12, 1) != 0) {
            return false;
        }
        feed = std::make_unique<console::GazeFeed>(*device, *windowed, *fixation, ring);
        return true;
    }

    void close() {
        feed.reset();
        if (destroy != nullptr) {
            destroy(windowed);
            destroy(fixation);
            destroy = nullptr;
        }
        SimulatedDevice::close();
        smoother.reset();
        fs::current_path(fs::temp_directory_path());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Setup g_setup;

void BM_RecordThenProcess(benchmark::State& state) {
    ViveSR::anipal::Eye::VerboseData data{};
    unsigned frame = 0, time = 0;
    for (auto _ : state) {
        g_setup.callback(g_setup.record, g_setup.context);
        g_setup.device->Process({1920, 1080}, data, nullptr, frame, time);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_RecordThenProcess);

void BM_RecordThenConsoleRound(benchmark::State& state) {
    console::GazeSample taken[1];
    for (auto _ : state) {
        g_setup.callback(g_setup.record, g_setup.context);
        benchmark::DoNotOptimize(g_setup.feed->poll());
        // The server's side, so the ring never fills: one sample taken per sample given.
        g_setup.ring.pop(taken, 1);
    }
}
BENCHMARK(BM_RecordThenConsoleRound);

class DifferenceReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_[run.benchmark_name()] = {run.GetAdjustedRealTime(),
                                                run.GetAdjustedCPUTime()};
            }
        }
    }
    void printDifference() const {
        const auto host = times_.find("BM_RecordThenProcess");
        const auto round = times_.find("BM_RecordThenConsoleRound");
        // On a loaded machine the wall time includes waiting for a processor; the processor
        // time is the work itself.
        if (host != times_.end() && round != times_.end()) {
            std::printf(
                "\nThe console's round adds %.0f ns per sample to the host's %.0f ns "
                "(processor time: %.0f ns to %.0f ns).\n",
                round->second.first - host->second.first, host->second.first,
                round->second.second - host->second.second, host->second.second);
        }
    }

  private:
    std::map<std::string, std::pair<double, double>> times_;  // wall, processor
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!g_setup.open()) {
        std::fprintf(stderr, "could not load the device module, the simulator and the smoother\n");
        g_setup.close();
        return 1;
    }
    DifferenceReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printDifference();
    g_setup.close();
    benchmark::Shutdown();
    return 0;
}
