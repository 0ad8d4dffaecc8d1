// The object store client's upload of one pack-sized file (8 MiB of mixed bytes) to the
// emulator's object store on loopback, against its floor: a bare libcurl PUT in the same process
// of the same file to the same place with the same signed headers (a valid signature made by
// authorizationV1) and nothing else, no CRC, no checks, no retries. A second peer is the curl
// program's PUT with the same headers, which also pays its own start-up. Every upload makes a
// fresh connection and TLS handshake; the emulator stores and checksums what arrives either way.
// The paired benchmarks alternate the client and a peer and report the median ratios of their
// wall times and, against libcurl, of the CPU time of the uploading thread (the emulator runs on
// threads of its own).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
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
#include "test_support/sample_bytes.h"

namespace {

constexpr size_t kPackBytes = 8 * 1024 * 1024;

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
        ready = clientPut() && libcurlPut() && curlPut() && emulator->objects().size() == 3;
        emulator->clearObjects();
    }

    ~Environment() {
        corvane::oss::ShutdownSdk();
        emulator.reset();
    }

    // Compressible and random runs, as in an image pack.
    static void writePack(const std::string& path) {
        std::ofstream(path, std::ios::binary) << test_support::mixedBytes(kPackBytes, 0);
    }

    bool clientPut() const {
        return client->PutObject(credentials.bucket, nextKey(), packFile).isSuccess();
    }

    // Every upload stores a new object, as the upload worker's packs do: the client never
    // overwrites (its requests carry x-oss-forbid-overwrite), and a name already taken would cost
    // it a refusal and a look at the object there, which no real pack meets.
    std::string nextKey() const {
        return "eyeImage/bench/" + std::to_string(1700000000000ULL + m_uploads++) + ".piz";
    }

    // The headers our client sends, signed afresh for each upload (the store allows 15 minutes
    // of skew, and the Date must be current).
    std::vector<std::string> signedHeaders(const std::string& key) const {
        const std::string date = corvane::oss::httpDate(std::chrono::system_clock::now());
        const std::string contentType = "application/octet-stream";
        const std::string authorization = corvane::oss::authorizationV1(
            "PUT", "", contentType, date,
            "x-oss-forbid-overwrite:true\nx-oss-security-token:" + credentials.securityToken + "\n",
            "/" + credentials.bucket + "/" + key, credentials.accessKeyId,
            credentials.accessKeySecret);
        return {"Date: " + date, "Content-Type: " + contentType, "x-oss-forbid-overwrite: true",
                "x-oss-security-token: " + credentials.securityToken,
                "Authorization: " + authorization};
    }

    std::string url(const std::string& key) const {
        return "https://" + credentials.endpoint + "/" + credentials.bucket + "/" +
               corvane::oss::percentEncode(key);
    }

    // The floor: libcurl alone, a new easy handle per upload, the file read by libcurl's own
    // reader (fread), the answer discarded.
    bool libcurlPut() const {
        std::FILE* file = std::fopen(packFile.c_str(), "rb");
        if (file == nullptr) {
            return false;
        }
        const std::string key = nextKey();
        curl_slist* headers = nullptr;
        for (const std::string& header : signedHeaders(key)) {
            headers = curl_slist_append(headers, header.c_str());
        }
        const std::string target = url(key);
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kPackBytes));
        curl_easy_setopt(curl, CURLOPT_READDATA, file);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        std::fclose(file);
        return result == CURLE_OK && status == 200;
    }

    static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

    // The curl program with the same headers.
    bool curlPut() const {
        std::vector<std::string> arguments = {"curl",     "-s",     "-f", "-o",    "/dev/null",
                                              "--cacert", caBundle, "-T", packFile};
        const std::string key = nextKey();
        for (const std::string& header : signedHeaders(key)) {
            arguments.push_back("-H");
            arguments.push_back(header);
        }
        arguments.push_back(url(key));
        return cloud_bench::runProgram(arguments);
    }

  private:
    mutable unsigned long long m_uploads = 0;
};

// One kind of upload again and again; the stored objects are dropped between uploads, untimed.
template <bool (Environment::*Upload)() const>
void uploadRepeatedly(benchmark::State& state, const char* failure) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    for (auto _ : state) {
        if (!(env->*Upload)()) {
            state.SkipWithError(failure);
            break;
        }
        state.PauseTiming();
        env->emulator->clearObjects();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackBytes));
    env->emulator->clearRequests();
}

void BM_PutObject(benchmark::State& state) {
    uploadRepeatedly<&Environment::clientPut>(state, "PutObject failed");
}
BENCHMARK(BM_PutObject)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibcurlPut(benchmark::State& state) {
    uploadRepeatedly<&Environment::libcurlPut>(state, "libcurl PUT failed");
}
BENCHMARK(BM_LibcurlPut)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlProgramPut(benchmark::State& state) {
    uploadRepeatedly<&Environment::curlPut>(state, "curl program failed or is missing");
}
BENCHMARK(BM_CurlProgramPut)->UseRealTime()->Unit(benchmark::kMillisecond);

// The median of the ratios of each pair: a pair slowed on one side by work from elsewhere (the
// machine is shared) moves it less than it moves the ratio of sums.
double medianOf(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// PutObject and a peer in alternation, each going first every other time, so load from elsewhere
// on the machine falls on both alike. Counters: the medians of the pairs' ratios of wall time and
// of the CPU time of this thread, which runs both uploads.
template <bool (Environment::*Peer)() const>
void pairedWithPeer(benchmark::State& state, const char* wallCounter, const char* cpuCounter) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    bool clientFirst = true;
    for (auto _ : state) {
        bool ok = true;
        cloud_bench::SideTimes client;
        cloud_bench::SideTimes peer;
        cloud_bench::runPair(
            clientFirst, [&] { ok = env->clientPut() && ok; }, [&] { ok = (env->*Peer)() && ok; },
            client, peer);
        clientFirst = !clientFirst;
        env->emulator->clearObjects();
        if (!ok) {
            state.SkipWithError("an upload failed");
            break;
        }
        if (peer.seconds > 0) {
            wallRatios.push_back(client.seconds / peer.seconds);
        }
        if (peer.threadCpuSeconds > 0) {
            cpuRatios.push_back(client.threadCpuSeconds / peer.threadCpuSeconds);
        }
    }
    if (!wallRatios.empty()) {
        state.counters[wallCounter] = medianOf(wallRatios);
    }
    if (cpuCounter != nullptr && !cpuRatios.empty()) {
        state.counters[cpuCounter] = medianOf(cpuRatios);
    }
    env->emulator->clearRequests();
}

void BM_PutObjectThenLibcurlPaired(benchmark::State& state) {
    pairedWithPeer<&Environment::libcurlPut>(state, "put_per_libcurl", "put_cpu_per_libcurl");
}
// An upload takes a tenth of a second or more: a fixed number of pairs, so that a ratio is never
// one pair's chance.
BENCHMARK(BM_PutObjectThenLibcurlPaired)
    ->UseRealTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);

void BM_PutObjectThenCurlPaired(benchmark::State& state) {
    pairedWithPeer<&Environment::curlPut>(state, "put_per_curl", nullptr);
}
BENCHMARK(BM_PutObjectThenCurlPaired)->UseRealTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cloud_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios per upload of %zu MiB (paired: the median of the pairs' ratios):\n",
                kPackBytes >> 20);
    reporter.printCounter("PutObject / libcurl PUT, paired (goal 1.1x)",
                          "BM_PutObjectThenLibcurlPaired", "put_per_libcurl", 1.1);
    reporter.printCounter("same, client CPU (goal 1.2x)", "BM_PutObjectThenLibcurlPaired",
                          "put_cpu_per_libcurl", 1.2);
    reporter.printCounter("PutObject / curl program PUT, paired (goal 1.1x)",
                          "BM_PutObjectThenCurlPaired", "put_per_curl", 1.1);
    reporter.printRatio("same, run apart", "BM_PutObject", "BM_CurlProgramPut", 0);
    benchmark::Shutdown();
    return 0;
}
