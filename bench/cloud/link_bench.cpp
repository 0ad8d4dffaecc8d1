// The object store client's upload of a pack over a link as users have it: the emulator's
// FaultyLink between the client and the store, shaped like a home uplink. Each case reports the
// wall time of one PutObject with the client's shipped limits, the time the link itself needs for
// the file's bytes (size at the link's rate), their ratio, the attempts made and the objects the
// store kept. A ratio near 1 with one attempt means no byte was sent twice.
//
// Cases: 14 MB over 1 Mbit/s with 20 ms of latency each way (about two minutes), and 1.9 MB
// over 2 Mbit/s with a 3 s stall in every connection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "benchSupport.h"
#include "cloud_emulator/CloudEmulator.h"
#include "cloud_emulator/FaultyLink.h"
#include "ossClient/OssClient.h"

namespace {

struct Environment : cloud_bench::RunEnvironment<Environment> {
    std::string caBundle;
    std::unique_ptr<cloud_emulator::CloudEmulator> emulator;

    Environment() : RunEnvironment("link-bench") {
        if (dir.empty()) {
            return;
        }
        caBundle = dir + "/ca.pem";
        emulator = cloud_bench::startEmulator(caBundle);
        ready = emulator != nullptr;
        corvane::oss::InitializeSdk();
    }
    ~Environment() {
        corvane::oss::ShutdownSdk();
        emulator.reset();
    }

    // A file of bytes that do not compress, like a pack of eye images.
    std::string file(size_t size) const {
        const std::string path = dir + "/" + std::to_string(size) + ".piz";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        uint32_t seed = 7;
        std::string block(64 * 1024, '\0');
        for (size_t written = 0; written < size; written += block.size()) {
            for (char& c : block) {
                seed = seed * 1664525u + 1013904223u;
                c = static_cast<char>(seed >> 24);
            }
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min(block.size(), size - written)));
        }
        return path;
    }
};

void BM_UploadOverHomeLink(benchmark::State& state) {
    Environment* environment = Environment::forBenchmark(state);
    if (environment == nullptr) {
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    cloud_emulator::LinkFaults faults;
    faults.bytesPerSecond = state.range(1) / 8;
    faults.latencyMs = static_cast<int>(state.range(2));
    if (state.range(3) > 0) {
        faults.stallAfterBytes = static_cast<long long>(size / 2);
        faults.stallMs = static_cast<int>(state.range(3));
    }
    const std::string path = environment->file(size);
    const double linkSeconds =
        static_cast<double>(size) / static_cast<double>(faults.bytesPerSecond);
    int attempts = 0;
    size_t objects = 0;
    size_t resets = 0;
    bool stored = true;
    double seconds = 0;
    for (auto _ : state) {
        environment->emulator->clearObjects();
        cloud_emulator::FaultyLink link("127.0.0.1", environment->emulator->port());
        link.start();
        link.setFaults(faults);
        const cloud_emulator::StorageCredentials credentials =
            environment->emulator->issueCredentials("bench");
        corvane::oss::ClientConfiguration configuration;
        configuration.caFile = environment->caBundle;
        const corvane::oss::OssClient client(link.endpoint(), credentials.accessKeyId,
                                             credentials.accessKeySecret, credentials.securityToken,
                                             configuration);
        const auto start = std::chrono::steady_clock::now();
        const corvane::oss::PutObjectOutcome outcome =
            client.PutObject(credentials.bucket, credentials.filePath + "link.piz", path);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        stored = stored && outcome.isSuccess();
        attempts = outcome.attempts();
        objects = environment->emulator->objects().size();
        resets = link.clientResets();
    }
    if (!stored) {
        state.SkipWithError("the pack was not stored");
    }
    state.counters["link_s"] = linkSeconds;
    state.counters["ratio"] = seconds / linkSeconds;
    state.counters["attempts"] = attempts;
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["client_resets"] = static_cast<double>(resets);
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
// size, link bits per second, latency ms, stall ms
BENCHMARK(BM_UploadOverHomeLink)
    ->ArgNames({"bytes", "bps", "latency_ms", "stall_ms"})
    ->Args({14000000, 1000000, 20, 0})
    ->Args({1900000, 2000000, 0, 3000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
