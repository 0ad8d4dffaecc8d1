// Nanoseconds per call of the optimizer's operations, the 1-euro filter as the peer, and two
// floors of mode 0: the old one, an exponential per stored point from the C library's exp (what
// a filter that forms its weights afresh pays at the least), and the new one, a plain weighted
// sum of the window with its weights already made. After the runs, the ratios the library is
// held to are printed: mode 0 at window 199 at most 0.5 x the old floor and within 1.3 x the new
// one; mode 1 under 50 ns per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "glidemere/gaze_optimize_api.h"
#include "one_euro_filter.h"

namespace {

constexpr uint64_t kStepMicros = 8000;  // 125 Hz
constexpr float kDecay = 0.01f;         // weights exp(-0.01 * age_ms^2 / 100)
constexpr int kPoints = 4096;

// Fixation noise around a few targets with a jump every 64 samples: the mix a filter sees.
// The companion is the same movement in camera pixels (500 per unit) with its own, smaller
// noise.
struct GazeSample {
    smooth::Point2f point;
    smooth::Point2f companion;
};

std::vector<GazeSample> gazeStream() {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.004f);
    std::normal_distribution<float> pixelNoise(0.0f, 0.5f);
    std::vector<GazeSample> samples;
    samples.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const float target = 0.3f + 0.1f * static_cast<float>((i / 64) % 5);
        GazeSample sample;
        sample.point = smooth::Point2f{target + noise(random), 0.5f + noise(random)};
        sample.companion =
            smooth::Point2f{target * 500.0f + pixelNoise(random), 250.0f + pixelNoise(random)};
        samples.push_back(sample);
    }
    return samples;
}

struct OptimizerHandle {
    OptimizerHandle() : optimizer(CreatGazeOptimize()) {}
    ~OptimizerHandle() { DestroyGazeOptimize(optimizer); }
    smooth::GazeOptimizeAPI* optimizer;
};

void BM_ProcessWindow(benchmark::State& state) {
    const int window = static_cast<int>(state.range(0));
    OptimizerHandle handle;
    handle.optimizer->configure(0.03f, 0.0f, 1.0f, 0.0f, 0.0f, kDecay, 1000000, 0.0f, window, 0);
    const std::vector<GazeSample> points = gazeStream();
    uint64_t now = 1000000;
    size_t i = 0;
    for (int warm = 0; warm <= window; ++warm, ++i) {
        float point[2] = {points[i].point.x, points[i].point.y};
        handle.optimizer->process(nullptr, point, 0.5f, nullptr, now += kStepMicros, 0);
    }
    for (auto _ : state) {
        float point[2] = {points[i % kPoints].point.x, points[i % kPoints].point.y};
        handle.optimizer->process(nullptr, point, 0.5f, nullptr, now += kStepMicros, 0);
        benchmark::DoNotOptimize(point);
        ++i;
    }
}
BENCHMARK(BM_ProcessWindow)->Arg(10)->Arg(50)->Arg(199);

// The ages of a full window's older points in steady state (8, 16, ... ms).
std::vector<uint64_t> steadyAges(int window) {
    std::vector<uint64_t> ages;
    for (int i = 1; i < window; ++i) {
        ages.push_back(static_cast<uint64_t>(i) * (kStepMicros / 1000));
    }
    return ages;
}

// The old floor: one exponential per stored point but the newest, from the C library, with the
// same arguments the filter forms.
float exponentialFloor(const std::vector<uint64_t>& ages) {
    benchmark::DoNotOptimize(ages.data());
    benchmark::ClobberMemory();
    const float k = -kDecay;
    float sum = 0.0f;
    for (uint64_t age : ages) {
        const float delta = static_cast<float>(age);
        sum += static_cast<float>(std::exp(static_cast<double>(delta * delta * k) * 0.01));
    }
    return sum;
}

void BM_WindowExponentialFloor(benchmark::State& state) {
    const std::vector<uint64_t> ages = steadyAges(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(exponentialFloor(ages));
    }
}
BENCHMARK(BM_WindowExponentialFloor)->Arg(10)->Arg(50)->Arg(199);

// The new floor: the weighted mean of a full window with its weights made beforehand, the three
// sums in the filter's order. Each sum is a chain of dependent single-precision adds, one per
// point, which no compiler may reorder: their latency is what the filter cannot go below.
struct WindowOfPoints {
    std::vector<smooth::Point2f> points;
    std::vector<float> weights;
};

WindowOfPoints windowOfPoints(int window) {
    const std::vector<GazeSample> samples = gazeStream();
    WindowOfPoints full;
    for (int i = 0; i < window; ++i) {
        full.points.push_back(samples[static_cast<size_t>(i)].point);
        const float delta = static_cast<float>((window - 1 - i) * (kStepMicros / 1000));
        full.weights.push_back(
            static_cast<float>(std::exp(static_cast<double>(delta * delta * -kDecay) * 0.01)));
    }
    return full;
}

smooth::Point2f weightedSumFloor(const WindowOfPoints& window) {
    benchmark::DoNotOptimize(window.points.data());
    benchmark::DoNotOptimize(window.weights.data());
    benchmark::ClobberMemory();
    float sumWeight = 0.0f;
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (size_t i = 0; i < window.points.size(); ++i) {
        const float weight = window.weights[i];
        sumWeight += weight;
        sumX += weight * window.points[i].x;
        sumY += weight * window.points[i].y;
    }
    return smooth::Point2f{sumX / sumWeight, sumY / sumWeight};
}

void BM_WindowWeightedSumFloor(benchmark::State& state) {
    const WindowOfPoints window = windowOfPoints(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(weightedSumFloor(window));
    }
}
BENCHMARK(BM_WindowWeightedSumFloor)->Arg(10)->Arg(50)->Arg(199);

void BM_ProcessHold(benchmark::State& state) {
    OptimizerHandle handle;
    handle.optimizer->configure(0.03f, 0.0f, 1.0f, 0.0f, 0.0f, kDecay, 100, 0.0f, 1, 1);
    const std::vector<GazeSample> points = gazeStream();
    uint64_t now = 1000000;
    size_t i = 0;
    for (auto _ : state) {
        const GazeSample& sample = points[i % kPoints];
        float companion[2] = {sample.companion.x, sample.companion.y};
        float point[2] = {sample.point.x, sample.point.y};
        float weight;
        handle.optimizer->process(companion, point, 0.0f, &weight, now += kStepMicros, 0);
        benchmark::DoNotOptimize(point);
        benchmark::DoNotOptimize(weight);
        ++i;
    }
}
BENCHMARK(BM_ProcessHold);

void BM_SelectEyes(benchmark::State& state) {
    OptimizerHandle handle;
    handle.optimizer->configure(0.03f, 0.0f, 1.0f, 0.0f, 0.0f, kDecay, 100, 0.0f, 1, 0);
    const std::vector<GazeSample> points = gazeStream();
    smooth::EyeSample left{};
    smooth::EyeSample right{};
    left.score = right.score = 10.0f;
    left.aux = right.aux = 4.0f;
    float outLeft[2];
    float outRight[2];
    int selection;
    size_t i = 0;
    for (auto _ : state) {
        const smooth::Point2f& p = points[i % kPoints].point;
        left.x = p.x;
        left.y = p.y;
        right.x = p.x + 0.01f;
        right.y = p.y;
        left.valid = (i % 17) != 0;
        right.valid = (i % 23) != 0;
        handle.optimizer->selectEyes(&left, &right, outLeft, outRight, &selection);
        benchmark::DoNotOptimize(outLeft);
        benchmark::DoNotOptimize(selection);
        ++i;
    }
}
BENCHMARK(BM_SelectEyes);

void BM_ChoosePoint(benchmark::State& state) {
    OptimizerHandle handle;
    const std::vector<GazeSample> points = gazeStream();
    size_t i = 0;
    for (auto _ : state) {
        const smooth::Point2f& p = points[i % kPoints].point;
        const smooth::CandidatePair pair{p.x, 0.5f, p.x + 0.05f, p.y, 3};
        const smooth::GuideRecord guide{{0, 0}, 10.0f, 0.0f};
        smooth::Point2f chosen = handle.optimizer->choosePoint(pair, guide);
        benchmark::DoNotOptimize(chosen);
        ++i;
    }
}
BENCHMARK(BM_ChoosePoint);

void BM_NormalizePupil(benchmark::State& state) {
    OptimizerHandle handle;
    smooth::PupilSample sample{};
    sample.eye = 1;
    sample.phase = 1.0f;
    for (int i = 0; i < 1000; ++i) {
        sample.value = 60.0f + static_cast<float>(i % 80);
        handle.optimizer->normalizePupil(sample, nullptr);
    }
    sample.phase = 0.0f;
    handle.optimizer->normalizePupil(sample, nullptr);  // derives the bounds
    float out;
    int i = 0;
    for (auto _ : state) {
        sample.value = 40.0f + static_cast<float>(i % 150);
        handle.optimizer->normalizePupil(sample, &out);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_NormalizePupil);

void BM_OneEuroFilter(benchmark::State& state) {
    smoothing_bench::OneEuroFilter2D filter(1.0, 3.0);
    const std::vector<GazeSample> points = gazeStream();
    uint64_t now = 1000000;
    size_t i = 0;
    for (auto _ : state) {
        float point[2] = {points[i % kPoints].point.x, points[i % kPoints].point.y};
        filter.filter(point, now += kStepMicros);
        benchmark::DoNotOptimize(point);
        ++i;
    }
}
BENCHMARK(BM_OneEuroFilter);

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // Every benchmark here reports in the default unit, nanoseconds; CPU time is the
                // less disturbed by other work on the machine.
                nanosPerCall[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanosPerCall;
};

// The machine is shared, so a single run can be slowed by others at any moment. Alternate short
// timed batches of process and of its two floors and keep the fastest batch of each: all see the
// same interference, and the minimum is what the code itself costs.
struct PairedTimes {
    double processNanos;
    double exponentialFloorNanos;
    double weightedSumFloorNanos;
};

template <typename Work>
double batchNanos(int calls, Work&& work) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (int call = 0; call < calls; ++call) {
        work();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

PairedTimes pairedWindowTimes(int window) {
    constexpr int kBatch = 200;
    constexpr int kRounds = 60;
    OptimizerHandle handle;
    handle.optimizer->configure(0.03f, 0.0f, 1.0f, 0.0f, 0.0f, kDecay, 1000000, 0.0f, window, 0);
    const std::vector<GazeSample> points = gazeStream();
    const std::vector<uint64_t> ages = steadyAges(window);
    const WindowOfPoints full = windowOfPoints(window);
    uint64_t now = 1000000;
    size_t i = 0;
    const auto processOnce = [&] {
        float point[2] = {points[i % kPoints].point.x, points[i % kPoints].point.y};
        handle.optimizer->process(nullptr, point, 0.5f, nullptr, now += kStepMicros, 0);
        benchmark::DoNotOptimize(point);
        ++i;
    };
    for (int warm = 0; warm <= window; ++warm) {
        processOnce();
    }
    PairedTimes best{1e30, 1e30, 1e30};
    for (int round = 0; round < kRounds; ++round) {
        best.processNanos = std::min(best.processNanos, batchNanos(kBatch, processOnce));
        best.exponentialFloorNanos =
            std::min(best.exponentialFloorNanos,
                     batchNanos(kBatch, [&] { benchmark::DoNotOptimize(exponentialFloor(ages)); }));
        best.weightedSumFloorNanos =
            std::min(best.weightedSumFloorNanos,
                     batchNanos(kBatch, [&] { benchmark::DoNotOptimize(weightedSumFloor(full)); }));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto find = [&](const char* name) {
        const auto it = reporter.nanosPerCall.find(name);
        return it == reporter.nanosPerCall.end() ? -1.0 : it->second;
    };
    std::printf(
        "\nRatios (each run alone, CPU time): mode 0 against the exponential floor (C "
        "library exp) and the weighted-sum floor\n");
    for (const char* window : {"10", "50", "199"}) {
        const double process = find((std::string("BM_ProcessWindow/") + window).c_str());
        const double expFloor = find((std::string("BM_WindowExponentialFloor/") + window).c_str());
        const double sumFloor = find((std::string("BM_WindowWeightedSumFloor/") + window).c_str());
        if (process > 0 && expFloor > 0 && sumFloor > 0) {
            std::printf(
                "  window %3s: %7.1f ns; exponential floor %7.1f ns, ratio %.2f; "
                "weighted-sum floor %7.1f ns, ratio %.2f\n",
                window, process, expFloor, process / expFloor, sumFloor, process / sumFloor);
        }
    }
    std::printf("Ratios (alternating batches, fastest batch of each):\n");
    for (int window : {10, 50, 199}) {
        const PairedTimes times = pairedWindowTimes(window);
        const double toExponential = times.processNanos / times.exponentialFloorNanos;
        const double toSum = times.processNanos / times.weightedSumFloorNanos;
        std::printf(
            "  window %3d: %7.1f ns; exponential floor %7.1f ns, ratio %.2f%s; "
            "weighted-sum floor %7.1f ns, ratio %.2f%s\n",
            window, times.processNanos, times.exponentialFloorNanos, toExponential,
            window == 199
                ? (toExponential <= 0.5 ? " (goal <= 0.50 met)" : " (goal <= 0.50 missed)")
                : "",
            times.weightedSumFloorNanos, toSum,
            window == 199 ? (toSum <= 1.3 ? " (goal <= 1.30 met)" : " (goal <= 1.30 missed)") : "");
    }
    const double hold = find("BM_ProcessHold");
    if (hold > 0) {
        std::printf("  mode 1: %.1f ns per call (goal < 50 ns)\n", hold);
    }
    const double euro = find("BM_OneEuroFilter");
    if (hold > 0 && euro > 0) {
        std::printf("  mode 1 / 1-euro filter: %.2f\n", hold / euro);
    }
    return 0;
}
