// The object store's CRC-64 over one 8 MiB buffer (the size of a large image pack) in each of its
// forms: the byte-at-a-time reference, slicing by 8 (any processor), folding with carry-less
// multiplication (where the processor has it) and the form the upload uses. After the table, the
// throughputs are printed with their goals: at least 1.5 GB/s for slicing by 8, at least 8 GB/s
// for folding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ossClient/OssClient.h"
#include "ossClient/crc64.h"

namespace {

constexpr std::size_t kBufferBytes = 8 * 1024 * 1024;

const std::vector<unsigned char>& buffer() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(kBufferBytes);
        uint32_t state = 2463534242u;
        for (unsigned char& byte : made) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<unsigned char>(state);
        }
        return made;
    }();
    return bytes;
}

template <uint64_t (*Crc)(uint64_t, const void*, std::size_t)>
void BM_Crc64(benchmark::State& state) {
    const std::vector<unsigned char>& bytes = buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc(0, bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_TEMPLATE(BM_Crc64, corvane::oss::crc64XzBytewise)
    ->Name("BM_Crc64Bytewise")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Crc64, corvane::oss::crc64XzSlicing)
    ->Name("BM_Crc64SlicingBy8")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Crc64, corvane::oss::crc64XzFolding)
    ->Name("BM_Crc64Folding")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Crc64, corvane::oss::crc64Xz)
    ->Name("BM_Crc64Chosen")
    ->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's CPU seconds per pass (the least disturbed by other work on the machine).
class ThroughputReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
                secondsPerPass[run.benchmark_name()] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print(const char* label, const std::string& name, double goal) const {
        const auto found = secondsPerPass.find(name);
        if (found == secondsPerPass.end() || found->second <= 0) {
            return;
        }
        const double gigabytesPerSecond = static_cast<double>(kBufferBytes) / found->second / 1e9;
        std::printf("%-30s %6.2f GB/s", label, gigabytesPerSecond);
        if (goal > 0) {
            std::printf("  (goal >= %.1f GB/s %s)", goal,
                        gigabytesPerSecond >= goal ? "met" : "missed");
        }
        std::printf("\n");
    }
    std::map<std::string, double> secondsPerPass;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nCRC-64 of %zu MiB, CPU time:\n", kBufferBytes >> 20);
    reporter.print("byte at a time", "BM_Crc64Bytewise", 0);
    reporter.print("slicing by 8", "BM_Crc64SlicingBy8", 1.5);
    if (corvane::oss::crc64XzFoldingAvailable()) {
        reporter.print("folding (PCLMULQDQ)", "BM_Crc64Folding", 8.0);
    } else {
        std::printf("folding: this processor has no carry-less multiplication\n");
    }
    reporter.print("as the upload uses it", "BM_Crc64Chosen", 0);
    return 0;
}
