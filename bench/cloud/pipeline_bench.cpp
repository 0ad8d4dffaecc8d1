// corvane_Calibration_Complete_Notify while a large compress job runs: the call only hands the
// calibration to the compress worker, so its latency must not depend on the job. Each iteration
// is one call during the job (each call makes the running job start over, so a job is running
// throughout); the median and the maximum of the single calls are reported as counters, next to
// the same call with the pipeline idle (an empty collection folder).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "test_support/directories.h"
#include "test_support/loaded_library.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 48;
constexpr size_t kImageBytes = 1 << 20;  // 48 MiB of incompressible images in all

struct Client {
    test_support::LoadedLibrary library{CORVANE_LIBRARY_PATH};
    int (*init)(const char*) = library.function<int (*)(const char*)>("corvane_init");
    void (*release)() = library.function<void (*)()>("corvane_release");
    int (*notify)(CalibInfo*) =
        library.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");

    static Client& get() {
        static Client client;
        return client;
    }
};

void writeImages(const std::string& folder) {
    fs::create_directories(folder);
    uint32_t seed = 12345;
    std::string bytes(kImageBytes, '\0');
    for (int image = 0; image < kImages; ++image) {
        for (char& byte : bytes) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<char>(seed >> 24);
        }
        std::ofstream(folder + "/img" + std::to_string(image) + ".raw", std::ios::binary) << bytes;
    }
}

// Runs the calls and reports the median and the maximum of the single calls in microseconds.
void measureNotify(benchmark::State& state, bool withJob) {
    Client& client = Client::get();
    if (client.init == nullptr || client.notify == nullptr) {
        state.SkipWithError("cannot load the client");
        return;
    }
    test_support::TempDir work;
    test_support::CurrentDirectory here(work.path());  // ".mt" goes here
    // A fixed machine identifier, so a run does not depend on the system having one.
    std::ofstream(work.path() + "/machine-id") << "be0cbe0cbe0cbe0cbe0cbe0cbe0cbe0c\n";
    std::ofstream(work.path() + "/corvane.json")
        << "{\"accessKey\":\"bench\",\"sn\":\"s\",\"scoreThreshold\":0.9,\"uploadingInterval\":0,"
        << "\"machineIdFile\":\"" << work.path() << "/machine-id\"}";
    if (withJob) {
        writeImages(work.path() + "/armeabi");
    }
    if (client.init(work.path().c_str()) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "bench");
    info.calibrationPoints = 9;
    info.leftScore = 0.5f;
    info.rightScore = 0.5f;
    client.notify(&info);  // starts the job
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int result = client.notify(&info);
        const auto end = std::chrono::steady_clock::now();
        if (result != 0) {
            state.SkipWithError("the call was refused");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    client.release();  // waits for the job's last pass
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["max_us"] = micros.back();
    }
}

void BM_NotifyDuringCompressJob(benchmark::State& state) {
    measureNotify(state, true);
}
BENCHMARK(BM_NotifyDuringCompressJob)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_NotifyPipelineIdle(benchmark::State& state) {
    measureNotify(state, false);
}
BENCHMARK(BM_NotifyPipelineIdle)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
