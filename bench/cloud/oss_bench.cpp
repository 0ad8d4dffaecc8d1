// The object store client's upload of one pack-sized file (8 MiB of mixed bytes) to the
// emulator's object store on loopback, next to the curl program's PUT of the same file to the
// same place with the same headers (a valid signature made by authorizationV1, passed with -H,
// and the emulator's authority with --cacert). Both make a fresh connection and TLS handshake
// per upload; the emulator stores and checksums what arrives either way. The paired benchmark
// alternates the two and reports the ratio of their summed times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchSupport.h"
#include "cloud_emulator/CloudEmulator.h"
#include "ossClient/OssClient.h"
#include "ossClient/ossProtocol.h"

namespace {

constexpr size_t kPackBytes = 8 * 1024 * 1024;
constexpr char kKey[] = "eyeImage/bench/1700000000000.piz";

// One emulator, one pack file and one client for the whole run.
struct Environment : cloud_bench::RunEnvironment<Environment> {
    std::string caBundle;
    std::string packFile;
    std::unique_ptr<cloud_emulator::CloudEmulator> emulator;
    cloud_emulator::StorageCredentials credentials;
    std::unique_ptr<corvane::oss::OssClient> client;

    Environment() : RunEnvironment("oss-bench") {
        if (dir.empty()) {
            return;
        }
        caBundle = dir + "/ca.pem";
        emulator = cloud_bench::startEmulator(caBundle);
        if (emulator == nullptr) {
            return;
        }
        credentials = emulator->issueCredentials("bench");
        packFile = dir + "/1700000000000.piz";
        writePack(packFile);
        corvane::oss::ClientConfiguration configuration;
        configuration.caFile = caBundle;
        client = std::make_unique<corvane::oss::OssClient>(
            credentials.endpoint, credentials.accessKeyId, credentials.accessKeySecret,
            credentials.securityToken, configuration);
        corvane::oss::InitializeSdk();
        ready = client->PutObject(credentials.bucket, kKey, packFile).isSuccess() && curlPut() &&
                emulator->objects().size() == 1;
    }

    ~Environment() {
        corvane::oss::ShutdownSdk();
        emulator.reset();
    }

    // Runs of text-like bytes between pseudo-random ones, as in an image pack.
    static void writePack(const std::string& path) {
        std::string bytes(kPackBytes, '\0');
        uint32_t state = 2463534242u;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if ((i / 4096) % 3 == 0) {
                bytes[i] = static_cast<char>("eye image row "[i % 14]);
            } else {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                bytes[i] = static_cast<char>(state);
            }
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }

    bool clientPut() const {
        return client->PutObject(credentials.bucket, kKey, packFile).isSuccess();
    }

    // The curl program with the headers our client sends, signed afresh (the store allows 15
    // minutes of skew, and the Date must be current).
    bool curlPut() const {
        const std::string date = corvane::oss::httpDate(std::chrono::system_clock::now());
        const std::string contentType = "application/octet-stream";
        const std::string authorization = corvane::oss::authorizationV1(
            "PUT", "", contentType, date,
            "x-oss-security-token:" + credentials.securityToken + "\n",
            "/" + credentials.bucket + "/" + kKey, credentials.accessKeyId,
            credentials.accessKeySecret);
        const std::string url = "https://" + credentials.endpoint + "/" + credentials.bucket + "/" +
                                corvane::oss::percentEncode(kKey);
        return cloud_bench::runProgram({"curl", "-s", "-f", "-o", "/dev/null", "--cacert", caBundle,
                                        "-T", packFile, "-H", "Date: " + date, "-H",
                                        "Content-Type: " + contentType, "-H",
                                        "x-oss-security-token: " + credentials.securityToken, "-H",
                                        "Authorization: " + authorization, url});
    }
};

void BM_PutObject(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    for (auto _ : state) {
        if (!env->clientPut()) {
            state.SkipWithError("PutObject failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackBytes));
    env->emulator->clearRequests();
}
BENCHMARK(BM_PutObject)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlProgramPut(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    for (auto _ : state) {
        if (!env->curlPut()) {
            state.SkipWithError("curl program failed or is missing");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackBytes));
    env->emulator->clearRequests();
}
BENCHMARK(BM_CurlProgramPut)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two in alternation, each going first every other time, so load from elsewhere on the
// machine falls on both alike; the counter put_per_curl is the ratio of the summed times.
void BM_PutObjectThenCurlPaired(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    cloud_bench::SideTimes client;
    cloud_bench::SideTimes curl;
    bool clientFirst = true;
    for (auto _ : state) {
        bool ok = true;
        cloud_bench::runPair(
            clientFirst, [&] { ok = env->clientPut() && ok; }, [&] { ok = env->curlPut() && ok; },
            client, curl);
        clientFirst = !clientFirst;
        if (!ok) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    if (curl.seconds > 0) {
        state.counters["put_per_curl"] = client.seconds / curl.seconds;
    }
    env->emulator->clearRequests();
}
BENCHMARK(BM_PutObjectThenCurlPaired)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cloud_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (time per upload of %zu MiB):\n", kPackBytes >> 20);
    reporter.printRatio("PutObject / curl program PUT (goal 1.1x)", "BM_PutObject",
                        "BM_CurlProgramPut", 1.1);
    reporter.printCounter("same, measured in alternation (goal 1.1x)", "BM_PutObjectThenCurlPaired",
                          "put_per_curl", 1.1);
    benchmark::Shutdown();
    return 0;
}
