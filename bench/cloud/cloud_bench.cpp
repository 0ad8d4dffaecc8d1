// Corvane's costs next to their floors, all against the in-process cloud service emulator on
// loopback:
//   - one calibration exchange through the exported function (dlopen'd library), versus the same
//     POST with a bare libcurl easy handle (fresh connection and TLS handshake, as the client
//     makes), versus the curl command-line tool;
//   - one log entry (LOG_TRACE: timestamp, format, CR LF, flush), versus fprintf + fflush of a
//     line of the same length to the same disk;
//   - reading an answer's envelope, over answer sizes, to show that it grows linearly.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "benchSupport.h"
#include "cloud_emulator/CloudEmulator.h"
#include "httpMsg/BaseHttpMsg.h"
#include "log/LogFile.h"
#include "test_support/loaded_library.h"

namespace {

using cloud_bench::runPair;
using cloud_bench::SideTimes;

constexpr size_t kPayloadBytes = 2056;  // both eyes' coefficient blocks

// One emulator, one working directory and one loaded client for the whole run.
struct Environment : cloud_bench::RunEnvironment<Environment> {
    std::string caBundle;  // the emulator's authority, which the client and the floors trust
    std::unique_ptr<cloud_emulator::CloudEmulator> emulator;
    std::string url;  // the emulator's calibration endpoint
    std::unique_ptr<test_support::LoadedLibrary> library;
    int (*init)(const char*) = nullptr;
    void (*release)() = nullptr;
    int (*send)(const char*, StCalibData*, int) = nullptr;
    std::string requestBody;  // exactly what the client sent, for the floors
    std::string bodyFile;

    Environment() : RunEnvironment("cloud-bench") {
        if (dir.empty()) {
            return;
        }
        const std::string machineId = cloud_bench::useFixedMachineId(dir);
        caBundle = dir + "/ca.pem";
        emulator = cloud_bench::startEmulator(caBundle);
        if (emulator == nullptr) {
            return;
        }
        url = emulator->calibrationUrl();
        std::ofstream(dir + "/corvane.json")
            << "{\"accessKey\":\"bench-key\",\"sn\":\"bench-sn\",\"caBundle\":\"" << caBundle
            << "\"," << machineId << "}";
        library = std::make_unique<test_support::LoadedLibrary>(CORVANE_LIBRARY_PATH);
        init = library->function<int (*)(const char*)>("corvane_init");
        release = library->function<void (*)()>("corvane_release");
        send = library->function<int (*)(const char*, StCalibData*, int)>(
            "corvane_Send_Calibration_Data");
        if (init == nullptr || send == nullptr || init(dir.c_str()) != 0) {
            return;
        }
        StCalibData record = makeRecord();
        if (send(url.c_str(), &record, 0) != 0) {
            return;
        }
        requestBody = emulator->requests().back().body;
        bodyFile = dir + "/body.json";
        std::ofstream(bodyFile, std::ios::binary) << requestBody;
        ready = true;
    }

    ~Environment() {
        if (release != nullptr) {
            release();
        }
        emulator.reset();
    }

    static StCalibData makeRecord() {
        StCalibData record{};
        std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "BENCH");
        std::shared_ptr<unsigned char> data(new unsigned char[kPayloadBytes],
                                            std::default_delete<unsigned char[]>());
        for (size_t i = 0; i < kPayloadBytes; ++i) {
            data.get()[i] = static_cast<unsigned char>(i * 7);
        }
        record.data = data;
        record.dataLength = kPayloadBytes;
        return record;
    }
};

void BM_CalibrationExchange(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    StCalibData record = Environment::makeRecord();
    for (auto _ : state) {
        if (env->send(env->url.c_str(), &record, 0) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    env->emulator->clearRequests();
}
BENCHMARK(BM_CalibrationExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

size_t discard(char*, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(size * count, '\0');
    return size * count;
}

// The floor: the same POST, same header and body, with a new easy handle per request.
bool bareLibcurlPost(const std::string& url, const std::string& ca, const std::string& body) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json;charset=UTF-8");
    std::string response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return result == CURLE_OK;
}

void BM_BareLibcurlPost(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    for (auto _ : state) {
        if (!bareLibcurlPost(env->url, env->caBundle, env->requestBody)) {
            state.SkipWithError("bare POST failed");
            break;
        }
    }
    env->emulator->clearRequests();
}
BENCHMARK(BM_BareLibcurlPost)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both in alternation, so load from elsewhere on the machine falls on both alike; reports the
// ratio of the summed times as the counter exchange_per_floor.
void BM_ExchangeThenFloorPaired(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    StCalibData record = Environment::makeRecord();
    SideTimes exchange;
    SideTimes floor;
    bool exchangeFirst = true;
    for (auto _ : state) {
        int result = 0;
        bool posted = false;
        runPair(
            exchangeFirst, [&] { result = env->send(env->url.c_str(), &record, 0); },
            [&] { posted = bareLibcurlPost(env->url, env->caBundle, env->requestBody); }, exchange,
            floor);
        exchangeFirst = !exchangeFirst;
        if (result != 0 || !posted) {
            state.SkipWithError("exchange or POST failed");
            break;
        }
    }
    if (floor.seconds > 0 && floor.cpuSeconds > 0) {
        state.counters["exchange_per_floor"] = exchange.seconds / floor.seconds;
        state.counters["exchange_cpu_per_floor"] = exchange.cpuSeconds / floor.cpuSeconds;
    }
    env->emulator->clearRequests();
}
BENCHMARK(BM_ExchangeThenFloorPaired)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a person would script: the curl program, one process per request.
void BM_CurlCommandLine(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    const std::string data = "@" + env->bodyFile;
    const std::vector<std::string> arguments = {
        "curl",          "-s",          "-o",    "/dev/null",
        "--cacert",      env->caBundle, "-H",    "Content-Type:application/json;charset=UTF-8",
        "--data-binary", data,          env->url};
    for (auto _ : state) {
        if (!cloud_bench::runProgram(arguments)) {
            state.SkipWithError("curl program failed or is missing");
            break;
        }
    }
    env->emulator->clearRequests();
}
BENCHMARK(BM_CurlCommandLine)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor's entry: fprintf of a line as long as the log's entry, with its line ends, then
// fflush.
void writeFloorEntry(std::FILE* file, int code) {
    std::fprintf(file, "[%s %s:%d]Exit function CHttpClient::Posts() with code = %d!\r\n\r\n",
                 "2026-01-01 00:00:00.000", "cloudClient\\httpClient.cpp", 180, code);
    std::fflush(file);
}

// One entry of the client's log, as the transport writes it after every request.
void BM_LogEntry(benchmark::State& state) {
    Environment& env = Environment::get();
    const std::string dir = env.dir + "/";
    if (corvane::CLogFile::instance().open(dir, "bench.log") != 0) {
        state.SkipWithError("cannot open the log");
        return;
    }
    int code = 0;
    for (auto _ : state) {
        LOG_TRACE("Exit function CHttpClient::Posts() with code = %d!", code);
        ++code;
    }
    corvane::CLogFile::instance().close();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEntry);

// The floor: fprintf of an equally long line with its line ends, then fflush.
void BM_FprintfFflush(benchmark::State& state) {
    Environment& env = Environment::get();
    std::FILE* file = std::fopen((env.dir + "/floor.log").c_str(), "wb");
    if (file == nullptr) {
        state.SkipWithError("cannot open the file");
        return;
    }
    int code = 0;
    for (auto _ : state) {
        writeFloorEntry(file, code);
        ++code;
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush);

// Both in alternation, entry by entry, so load from elsewhere falls on both alike; reports the
// ratio of the summed times as the counter log_per_floor.
void BM_LogEntryThenFloorPaired(benchmark::State& state) {
    Environment& env = Environment::get();
    std::FILE* file = std::fopen((env.dir + "/floor-paired.log").c_str(), "wb");
    if (file == nullptr || corvane::CLogFile::instance().open(env.dir + "/", "paired.log") != 0) {
        state.SkipWithError("cannot open the files");
        if (file != nullptr) {
            std::fclose(file);
        }
        return;
    }
    SideTimes log;
    SideTimes floor;
    int code = 0;
    for (auto _ : state) {
        runPair((code & 1) == 0,
                [&] { LOG_TRACE("Exit function CHttpClient::Posts() with code = %d!", code); },
                [&] { writeFloorEntry(file, code); }, log, floor);
        ++code;
    }
    corvane::CLogFile::instance().close();
    std::fclose(file);
    if (floor.seconds > 0) {
        state.counters["log_per_floor"] = log.seconds / floor.seconds;
    }
}
BENCHMARK(BM_LogEntryThenFloorPaired);

// Reading an answer's envelope grows linearly with the answer: for a body of little but
// comments, and for one of values nested as deep as an answer may go, the fitted complexity
// printed below each family should read O(N).
std::string answerOfComments(size_t bytes) {
    std::string body = "{\"success\":false,";
    while (body.size() + 4 + 11 < bytes) {
        body += "/**/";
    }
    return body + "\"code\":\"7\"}";
}

std::string answerOfDeepValues(size_t bytes) {
    const size_t levels = corvane::kMaxAnswerDepth - 2;  // inside the envelope and "x"'s array
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    std::string body = "{\"success\":false,\"code\":\"7\",\"x\":[" + deep;
    while (body.size() + deep.size() + 3 < bytes) {
        body += "," + deep;
    }
    return body + "]}";
}

template <std::string (*Make)(size_t)>
void BM_ReadEnvelope(benchmark::State& state) {
    const std::string body = Make(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Json::Value root;
        corvane::StCmnServerResult result;
        if (corvane::readEnvelope(body, root, result) != corvane::EnvelopeRead::kRead) {
            state.SkipWithError("the answer was not read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.SetComplexityN(static_cast<int64_t>(body.size()));
}
BENCHMARK_TEMPLATE(BM_ReadEnvelope, answerOfComments)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_TEMPLATE(BM_ReadEnvelope, answerOfDeepValues)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cloud_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (time per operation):\n");
    reporter.printRatio("exchange / bare libcurl POST (goal 1.1x)", "BM_CalibrationExchange",
                        "BM_BareLibcurlPost", 1.1);
    reporter.printCounter("same, measured in alternation (goal 1.1x)", "BM_ExchangeThenFloorPaired",
                          "exchange_per_floor", 1.1);
    reporter.printCounter("same, process CPU time (client + emulator)",
                          "BM_ExchangeThenFloorPaired", "exchange_cpu_per_floor", 1.1);
    reporter.printRatio("exchange / curl command-line tool", "BM_CalibrationExchange",
                        "BM_CurlCommandLine", 0);
    reporter.printRatio("log entry / fprintf+fflush (goal 1.5x)", "BM_LogEntry", "BM_FprintfFflush",
                        1.5);
    reporter.printCounter("same, measured in alternation (goal 1.5x)", "BM_LogEntryThenFloorPaired",
                          "log_per_floor", 1.5);
    benchmark::Shutdown();
    return 0;
}
