// Packing a collection of eye images into one image pack, next to its floor and a common tool:
//   - PizWriter over a folder of 400 grey-scale 640x480 BMP eye images (list, read each file,
//     addFile, compressTable, write the pack), as the compress worker does;
//   - the floor: the same listing, reads and writes with zlib's one-call compress() of each file
//     and nothing else;
//   - `zip -6 -r` of the same folder (the same deflate level), the three in rotation within one
//     benchmark whose counters are the ratios;
//   - the peak memory of a packing process relative to the pack's size, measured in a fresh child
//     process (its resident high-water mark above its resident size before packing), so nothing
//     else this program did is counted.
// The images are generated here into a private temporary folder: a smooth skin-tone gradient, an
// eye with sclera, an iris ring and a dark pupil at positions that follow a gaze path, a bright
// corneal glint, and mild sensor noise from a fixed-seed generator.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchSupport.h"
#include "imgTrx/pizFormat.h"

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 400;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr char kProbeFlag[] = "--pack-memory-probe";

// ---- the eye images ----

// xorshift64*: the same noise on every run.
class Noise {
  public:
    explicit Noise(uint64_t seed) : m_state(seed) {}
    uint64_t next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1DULL;
    }
    // Roughly normal with standard deviation about 1.6 grey levels (sum of four uniforms).
    double sample() {
        const uint64_t r = next();
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            sum += static_cast<double>((r >> (16 * i)) & 0xFFFF) / 65535.0;
        }
        return (sum - 2.0) * 2.8;
    }

  private:
    uint64_t m_state;
};

double smoothStep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

void putU16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void putU32(std::string& out, uint32_t value) {
    putU16(out, static_cast<uint16_t>(value & 0xFFFF));
    putU16(out, static_cast<uint16_t>(value >> 16));
}

// One 8-bit grey-scale BMP (palette of 256 greys, rows bottom-up, 640 bytes a row).
std::string eyeImage(int index, bool leftEye, Noise& noise) {
    const uint32_t pixelBytes = kWidth * kHeight;
    const uint32_t pixelOffset = 14 + 40 + 256 * 4;
    std::string out;
    out.reserve(pixelOffset + pixelBytes);
    out += "BM";
    putU32(out, pixelOffset + pixelBytes);
    putU32(out, 0);
    putU32(out, pixelOffset);
    putU32(out, 40);
    putU32(out, kWidth);
    putU32(out, kHeight);
    putU16(out, 1);
    putU16(out, 8);
    putU32(out, 0);  // no compression
    putU32(out, pixelBytes);
    putU32(out, 2835);  // 72 dpi
    putU32(out, 2835);
    putU32(out, 256);
    putU32(out, 0);
    for (int grey = 0; grey < 256; ++grey) {
        out += static_cast<char>(grey);
        out += static_cast<char>(grey);
        out += static_cast<char>(grey);
        out += '\0';
    }
    // The gaze wanders smoothly over the series; the pupil's size breathes a little.
    const double phase = index * 0.37 + (leftEye ? 0.0 : 0.05);
    const double eyeX = 320 + (leftEye ? -8 : 8);
    const double eyeY = 250;
    const double irisX = eyeX + 95 * std::sin(phase) + 20 * std::sin(phase * 2.3);
    const double irisY = eyeY + 35 * std::cos(phase * 0.7);
    const double irisRadius = 92;
    const double pupilRadius = 34 + 6 * std::sin(index * 0.11);
    const double glintX = irisX + 18;
    const double glintY = irisY - 15;
    for (int row = 0; row < kHeight; ++row) {
        const double y = kHeight - 1 - row;  // bottom-up
        for (int x = 0; x < kWidth; ++x) {
            // Skin: a smooth gradient with soft shading towards the corners.
            double value = 150 + 45 * x / kWidth - 30 * y / kHeight;
            const double cornerX = (x - 320.0) / 320.0;
            const double cornerY = (y - 240.0) / 240.0;
            value -= 25 * (cornerX * cornerX + cornerY * cornerY);
            // The opening between the lids (an ellipse), lighter sclera inside.
            const double lidX = (x - eyeX) / 230.0;
            const double lidY = (y - eyeY) / 105.0;
            const double lid = lidX * lidX + lidY * lidY;
            const double inside = 1 - smoothStep(0.92, 1.05, lid);
            const double sclera = 195 - 25 * lid;
            value += (sclera - value) * inside;
            // Iris with a radial texture, then the pupil, both only inside the lids.
            const double dx = x - irisX;
            const double dy = (y - irisY) * 1.08;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double iris = 95 + 12 * std::sin(r * 0.45) - 20 * smoothStep(60, irisRadius, r);
            const double inIris = (1 - smoothStep(irisRadius - 3, irisRadius + 3, r)) * inside;
            value += (iris - value) * inIris;
            const double inPupil = (1 - smoothStep(pupilRadius - 2, pupilRadius + 2, r)) * inside;
            value += (22 - value) * inPupil;
            // The corneal glint of the illuminator.
            const double gx = x - glintX;
            const double gy = y - glintY;
            const double glint = 1 - smoothStep(3, 6, std::sqrt(gx * gx + gy * gy));
            value += (250 - value) * glint;
            value += noise.sample();
            out += static_cast<char>(static_cast<int>(std::clamp(value, 0.0, 255.0) + 0.5));
        }
    }
    return out;
}

// ---- the operations compared ----

struct FileItem {
    std::string path;
    std::string name;  // relative to the collection folder, "/" between levels
};

std::vector<FileItem> listFiles(const std::string& root) {
    std::vector<FileItem> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(
                {entry.path().string(), fs::relative(entry.path(), root).generic_string()});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
    return files;
}

// The whole file into buffer (reused across files); false when it cannot be read.
bool readWhole(const std::string& path, std::vector<unsigned char>& buffer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    buffer.resize(static_cast<std::size_t>(std::max(size, 0L)));
    const bool ok = size >= 0 && std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size();
    std::fclose(file);
    return ok;
}

struct PackResult {
    bool ok = false;
    std::size_t packBytes = 0;
    std::size_t dataCommitted = 0;
};

// What the compress worker does with the folder: one pack file.
PackResult packFolder(const std::string& root, const std::string& packPath) {
    PackResult result;
    const std::vector<FileItem> files = listFiles(root);
    corvane::PizWriter writer(files.size());
    std::vector<unsigned char> content;
    for (const FileItem& file : files) {
        if (!readWhole(file.path, content) ||
            writer.addFile(file.name, content.data(), content.size()) != Z_OK) {
            return result;
        }
    }
    if (writer.compressTable() != Z_OK) {
        return result;
    }
    unsigned char header[corvane::kPizHeaderSize];
    encodePizHeader(writer.header(), header);
    std::FILE* out = std::fopen(packPath.c_str(), "wb");
    if (out == nullptr) {
        return result;
    }
    result.ok = std::fwrite(header, 1, sizeof header, out) == sizeof header &&
                std::fwrite(writer.compressedTable().data(), 1, writer.compressedTable().size(),
                            out) == writer.compressedTable().size() &&
                std::fwrite(writer.dataArea(), 1, writer.dataSize(), out) == writer.dataSize();
    result.ok = std::fclose(out) == 0 && result.ok;
    result.packBytes = sizeof header + writer.compressedTable().size() + writer.dataSize();
    result.dataCommitted = writer.dataCommitted();
    return result;
}

// The floor: the same listing, reads and output, each file through compress() and nothing more.
bool compressFloor(const std::string& root, const std::string& outPath) {
    const std::vector<FileItem> files = listFiles(root);
    std::vector<unsigned char> content;
    std::vector<unsigned char> stream;
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    bool ok = true;
    for (const FileItem& file : files) {
        ok = ok && readWhole(file.path, content);
        if (!ok) {
            break;
        }
        uLongf length = compressBound(static_cast<uLong>(content.size()));
        stream.resize(length);
        ok = compress(stream.data(), &length, content.data(), static_cast<uLong>(content.size())) ==
                 Z_OK &&
             std::fwrite(stream.data(), 1, length, out) == length;
    }
    return std::fclose(out) == 0 && ok;
}

bool zipFolder(const std::string& root, const std::string& zipPath) {
    std::error_code ignored;
    fs::remove(zipPath, ignored);  // zip would otherwise update the archive
    return cloud_bench::runProgram({"zip", "-6", "-r", "-q", zipPath, "."}, root);
}

// ---- the environment: one folder of images for the whole run ----

struct Environment : cloud_bench::RunEnvironment<Environment> {
    std::string images;  // the collection folder
    std::size_t rawBytes = 0;

    Environment() : RunEnvironment("pack-bench", "the images could not be written") {
        if (dir.empty()) {
            return;
        }
        images = dir + "/armeabi";
        Noise noise(20240607);
        for (const char* side : {"left", "right"}) {
            const std::string folder = images + "/" + side;
            fs::create_directories(folder);
            for (int i = 0; i < kImages / 2; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/eye%04d.bmp", i);
                const std::string image = eyeImage(i, side[0] == 'l', noise);
                std::ofstream(folder + name, std::ios::binary) << image;
                rawBytes += image.size();
            }
        }
        ready = true;
    }
};

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// CPU time of this process, and of its children that have ended (the zip program).
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Pack, floor and zip in rotating order, so load from elsewhere on the shared machine falls on
// all three alike; the ratios of their summed times (wall-clock, and CPU time of whichever
// process did the work) are the counters.
void BM_PackFloorZipRotated(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    enum { kPack, kFloor, kZip };
    double wall[3] = {0, 0, 0};
    double cpu[3] = {0, 0, 0};
    PackResult pack;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            const int who = which == kZip ? RUSAGE_CHILDREN : RUSAGE_SELF;
            const double cpuStart = cpuSeconds(who);
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            if (which == kPack) {
                pack = packFolder(env->images, env->dir + "/pack.piz");
                ok = pack.ok;
            } else if (which == kFloor) {
                ok = compressFloor(env->images, env->dir + "/floor.bin");
            } else {
                ok = zipFolder(env->images, env->dir + "/images.zip");
            }
            wall[which] += seconds(std::chrono::steady_clock::now() - start);
            cpu[which] += cpuSeconds(who) - cpuStart;
            if (!ok) {
                state.SkipWithError("an operation failed (is zip installed?)");
                return;
            }
        }
        ++round;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["pack_s"] = wall[kPack] / runs;
    state.counters["floor_s"] = wall[kFloor] / runs;
    state.counters["zip_s"] = wall[kZip] / runs;
    state.counters["pack_per_floor"] = wall[kPack] / wall[kFloor];
    state.counters["pack_per_floor_cpu"] = cpu[kPack] / cpu[kFloor];
    state.counters["pack_per_zip"] = wall[kPack] / wall[kZip];
    state.counters["pack_per_zip_cpu"] = cpu[kPack] / cpu[kZip];
    std::error_code ignored;
    const auto zipBytes = fs::file_size(env->dir + "/images.zip", ignored);
    state.counters["pack_size_per_zip_size"] =
        static_cast<double>(pack.packBytes) / static_cast<double>(zipBytes);
    state.counters["pack_size_per_raw"] =
        static_cast<double>(pack.packBytes) / static_cast<double>(env->rawBytes);
}
BENCHMARK(BM_PackFloorZipRotated)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Pack and floor side by side, file by file in alternating order, so that both see the same load
// however the machine's load moves: the finer comparison of the two.
void BM_PackAgainstFloorInterleaved(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    const std::vector<FileItem> files = listFiles(env->images);
    double wall[2] = {0, 0};  // pack, floor
    double cpu[2] = {0, 0};
    int round = 0;
    for (auto _ : state) {
        corvane::PizWriter writer(files.size());
        std::FILE* floorOut = std::fopen((env->dir + "/floor.bin").c_str(), "wb");
        std::vector<unsigned char> content;
        std::vector<unsigned char> stream;
        bool ok = floorOut != nullptr;
        auto timed = [&](int side, auto&& work) {
            const double cpuStart = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            work();
            wall[side] += seconds(std::chrono::steady_clock::now() - start);
            cpu[side] += threadCpuSeconds() - cpuStart;
        };
        auto packOne = [&](const FileItem& file) {
            ok = ok && readWhole(file.path, content) &&
                 writer.addFile(file.name, content.data(), content.size()) == Z_OK;
        };
        auto floorOne = [&](const FileItem& file) {
            ok = ok && readWhole(file.path, content);
            uLongf length = compressBound(static_cast<uLong>(content.size()));
            stream.resize(length);
            ok = ok &&
                 compress(stream.data(), &length, content.data(),
                          static_cast<uLong>(content.size())) == Z_OK &&
                 std::fwrite(stream.data(), 1, length, floorOut) == length;
        };
        for (std::size_t i = 0; i < files.size() && ok; ++i) {
            const bool packFirst = (i + static_cast<std::size_t>(round)) % 2 == 0;
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == packFirst) {
                    timed(0, [&] { packOne(files[i]); });
                } else {
                    timed(1, [&] { floorOne(files[i]); });
                }
            }
        }
        timed(0, [&] {
            ok = ok && writer.compressTable() == Z_OK;
            unsigned char header[corvane::kPizHeaderSize];
            encodePizHeader(writer.header(), header);
            std::FILE* out = std::fopen((env->dir + "/pack.piz").c_str(), "wb");
            ok = ok && out != nullptr &&
                 std::fwrite(header, 1, sizeof header, out) == sizeof header &&
                 std::fwrite(writer.compressedTable().data(), 1, writer.compressedTable().size(),
                             out) == writer.compressedTable().size() &&
                 std::fwrite(writer.dataArea(), 1, writer.dataSize(), out) == writer.dataSize();
            ok = out != nullptr && std::fclose(out) == 0 && ok;
        });
        timed(1, [&] { ok = floorOut != nullptr && std::fclose(floorOut) == 0 && ok; });
        if (!ok) {
            state.SkipWithError("packing or the floor failed");
            return;
        }
        ++round;
    }
    state.counters["interleaved_pack_per_floor"] = wall[0] / wall[1];
    state.counters["interleaved_pack_per_floor_cpu"] = cpu[0] / cpu[1];
}
BENCHMARK(BM_PackAgainstFloorInterleaved)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- peak memory, in a child process of its own ----

long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// The child: packs once and prints its resident size before, its high-water mark after, the
// pack's size and the data area's committed memory.
int memoryProbe(const std::string& root, const std::string& packPath) {
    const long before = statusKilobytes("VmRSS");
    const PackResult result = packFolder(root, packPath);
    const long peak = statusKilobytes("VmHWM");
    if (!result.ok || before < 0 || peak < 0) {
        return 1;
    }
    std::printf("%ld %ld %zu %zu\n", before, peak, result.packBytes, result.dataCommitted);
    return 0;
}

void BM_PackPeakMemory(benchmark::State& state) {
    Environment* env = Environment::forBenchmark(state);
    if (env == nullptr) {
        return;
    }
    const std::string report = env->dir + "/probe.txt";
    for (auto _ : state) {
        const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::error_code error;
        const std::string self = fs::read_symlink("/proc/self/exe", error).string();
        const bool ok = fd >= 0 && !error &&
                        cloud_bench::runProgram(
                            {self, kProbeFlag, env->images, env->dir + "/probe.piz"}, "", fd);
        if (fd >= 0) {
            close(fd);
        }
        if (!ok) {
            state.SkipWithError("the probe failed");
            return;
        }
    }
    long before = 0;
    long peak = 0;
    double packBytes = 0;
    double committed = 0;
    std::ifstream(report) >> before >> peak >> packBytes >> committed;
    if (packBytes <= 0) {
        state.SkipWithError("the probe printed nothing");
        return;
    }
    state.counters["peak_per_pack"] = static_cast<double>(peak - before) * 1024.0 / packBytes;
    state.counters["committed_per_pack"] = committed / packBytes;
    state.counters["pack_MiB"] = packBytes / (1 << 20);
}
BENCHMARK(BM_PackPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the counters so the goals can be printed after the table.
class GoalReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                for (const auto& counter : run.counters) {
                    m_counters[counter.first] = counter.second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print(const char* label, const char* counter, double goal) const {
        const auto found = m_counters.find(counter);
        if (found == m_counters.end()) {
            return;
        }
        std::printf("%-48s %6.3fx%s\n", label, found->second,
                    goal <= 0               ? ""
                    : found->second <= goal ? "  (goal met)"
                                            : "  (goal missed)");
    }

  private:
    std::map<std::string, double> m_counters;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kProbeFlag) == 0) {
        return memoryProbe(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios:\n");
    reporter.print("pack time / compress() floor (goal 1.05x)", "pack_per_floor", 1.05);
    reporter.print("same, CPU time", "pack_per_floor_cpu", 1.05);
    reporter.print("same, file by file interleaved (goal 1.05x)", "interleaved_pack_per_floor",
                   1.05);
    reporter.print("same, interleaved, CPU time", "interleaved_pack_per_floor_cpu", 1.05);
    reporter.print("pack time / zip -6 -r (goal under 1x)", "pack_per_zip", 1.0);
    reporter.print("same, CPU time", "pack_per_zip_cpu", 1.0);
    reporter.print("pack size / zip size", "pack_size_per_zip_size", 0);
    reporter.print("pack size / raw images", "pack_size_per_raw", 0);
    reporter.print("peak memory packing / pack size (goal 1.25x)", "peak_per_pack", 1.25);
    reporter.print("data area committed / pack size", "committed_per_pack", 0);
    benchmark::Shutdown();
    return 0;
}
