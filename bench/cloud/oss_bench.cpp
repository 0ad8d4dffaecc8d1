// The object store client's upload of one pack-sized file (8 MiB of mixed bytes) to the
// emulator's object store on loopback, next to the curl program's PUT of the same file to the
// same place with the same headers (a valid signature made by authorizationV1, passed with -H,
// and the emulator's authority with --cacert). Both make a fresh connection and TLS handshake
// per upload; the emulator stores and checksums what arrives either way. The paired benchmark
// alternates the two and reports the ratio of their summed times.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud_emulator/CloudEmulator.h"
#include "ossClient/OssClient.h"
#include "ossClient/ossProtocol.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kPackBytes = 8 * 1024 * 1024;
constexpr char kKey[] = "eyeImage/bench/1700000000000.piz";

// One emulator, one pack file and one client for the whole run.
struct Environment {
    std::string dir;
    std::string caBundle;
    std::string packFile;
    std::unique_ptr<cloud_emulator::CloudEmulator> emulator;
    cloud_emulator::StorageCredentials credentials;
    std::unique_ptr<corvane::oss::OssClient> client;
    bool ready = false;

    static Environment& get() {
        static Environment environment;
        return environment;
    }

    static Environment* forBenchmark(benchmark::State& state) {
        Environment& environment = get();
        if (!environment.ready) {
            state.SkipWithError("environment not ready");
            return nullptr;
        }
        return &environment;
    }

    Environment() {
        std::string pattern = (fs::temp_directory_path() / "oss-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir = pattern;
        caBundle = dir + "/ca.pem";
        cloud_emulator::EmulatorOptions options;
        options.caBundlePath = caBundle;
        emulator = std::make_unique<cloud_emulator::CloudEmulator>(options);
        if (!emulator->start()) {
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
        if (!dir.empty()) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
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
        std::vector<std::string> arguments = {"curl",
                                              "-s",
                                              "-f",
                                              "-o",
                                              "/dev/null",
                                              "--cacert",
                                              caBundle,
                                              "-T",
                                              packFile,
                                              "-H",
                                              "Date: " + date,
                                              "-H",
                                              "Content-Type: " + contentType,
                                              "-H",
                                              "x-oss-security-token: " + credentials.securityToken,
                                              "-H",
                                              "Authorization: " + authorization,
                                              url};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        int status = 0;
        return posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) == 0 &&
               waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    double clientSeconds = 0;
    double curlSeconds = 0;
    bool clientFirst = true;
    for (auto _ : state) {
        bool ok = true;
        for (int side = 0; side < 2; ++side) {
            const bool doClient = (side == 0) == clientFirst;
            const auto start = std::chrono::steady_clock::now();
            ok = (doClient ? env->clientPut() : env->curlPut()) && ok;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (doClient ? clientSeconds : curlSeconds) += seconds;
        }
        clientFirst = !clientFirst;
        if (!ok) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    if (curlSeconds > 0) {
        state.counters["put_per_curl"] = clientSeconds / curlSeconds;
    }
    env->emulator->clearRequests();
}
BENCHMARK(BM_PutObjectThenCurlPaired)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time and counters so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const std::string name = run.benchmark_name();
                m_seconds[name.substr(0, name.find('/'))] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
                for (const auto& counter : run.counters) {
                    m_counters[counter.first] = counter.second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print() const {
        std::printf("\nRatios (time per upload of %zu MiB):\n", kPackBytes >> 20);
        const auto client = m_seconds.find("BM_PutObject");
        const auto curl = m_seconds.find("BM_CurlProgramPut");
        if (client != m_seconds.end() && curl != m_seconds.end() && curl->second > 0) {
            printLine("PutObject / curl program PUT (goal 1.1x)", client->second / curl->second);
        }
        const auto paired = m_counters.find("put_per_curl");
        if (paired != m_counters.end()) {
            printLine("same, measured in alternation (goal 1.1x)", paired->second);
        }
    }

  private:
    static void printLine(const char* label, double ratio) {
        std::printf("%-44s %6.3fx%s\n", label, ratio,
                    ratio <= 1.1 ? "  (goal met)" : "  (goal missed)");
    }
    std::map<std::string, double> m_seconds;
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    benchmark::Shutdown();
    return 0;
}
