// The caller's frame loop while the cloud client packs a calibration's eye images. A simulated
// 90 Hz loop takes, each frame, one gaze record through the device module's gaze path (the
// tracking library's callback, then Process) and does a fixed amount of frame work. It is timed
// while the loaded cloud client packs 400 grey-scale 640x480 eye images (117 MiB), and then with
// the pipeline idle for as many frames, so that load from elsewhere on the machine falls on both
// alike. For comparison, each round also runs the same job with the workers put back to normal
// priority.
//
// Frame time: from the frame's scheduled start to the end of its work, so a late wake-up counts.
// Gaze path: from the callback's call to Process's return. Prints both 99th percentiles and the
// median over the rounds of each job phase's ratio to its idle phase (goal: the frame loop within
// 1.1x of idle).
//
// FRAME_LOOP_ROUNDS sets the number of rounds (default 3).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CertMgr/CertMgr.h"
#include "test_support/loaded_library.h"
#include "test_support/simulated_device.h"
#include "trakora_api.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kFramePeriod = std::chrono::nanoseconds(1000000000 / 90);
constexpr int kJobFrameLimit = 90 * 300;  // a job that has not ended after 5 minutes
constexpr auto kFrameWork = std::chrono::microseconds(2000);
constexpr int kImages = 400;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// ---- The device module with the simulated tracking library ----

// Laid out below the run's directory as the host's current directory expects it; streaming is
// off, so the frame loop alone drives the gaze callback.
using Device = test_support::SimulatedDevice;

// ---- The cloud client and its pack job ----

void putU16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void putU32(std::string& out, uint32_t value) {
    putU16(out, static_cast<uint16_t>(value & 0xFFFF));
    putU16(out, static_cast<uint16_t>(value >> 16));
}

// An 8-bit grey BMP of an eye-camera-like picture: a shaded background, a dark pupil that moves
// from image to image, and a little sensor noise, so it deflates about as a camera crop does.
std::string eyeImage(int index, uint32_t& noise) {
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
    putU32(out, 0);
    putU32(out, pixelBytes);
    putU32(out, 2835);
    putU32(out, 2835);
    putU32(out, 256);
    putU32(out, 0);
    for (int grey = 0; grey < 256; ++grey) {
        out += std::string(3, static_cast<char>(grey));
        out += '\0';
    }
    const int pupilX = 200 + (index * 37) % 240;
    const int pupilY = 160 + (index * 23) % 160;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int value = 90 + x / 8 + y / 12;
            const int dx = x - pupilX;
            const int dy = y - pupilY;
            if (dx * dx + dy * dy < 40 * 40) {
                value = 20;
            }
            noise = noise * 1664525u + 1013904223u;
            value += static_cast<int>(noise >> 29) - 4;
            out += static_cast<char>(std::clamp(value, 0, 255));
        }
    }
    return out;
}

struct Cloud {
    test_support::LoadedLibrary library{CORVANE_LIBRARY_PATH};
    int (*init)(const char*) = library.function<int (*)(const char*)>("corvane_init");
    void (*release)() = library.function<void (*)()>("corvane_release");
    int (*notify)(CalibInfo*) =
        library.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
    std::string workDir;
    std::string packFolder;

    // A working directory with the images and settings that collect every calibration; no cloud
    // API host, so the upload that follows the pack fails at once and adds no load.
    bool open(const std::string& dir) {
        if (init == nullptr || release == nullptr || notify == nullptr) {
            std::fprintf(stderr, "%s\n", library.error().c_str());
            return false;
        }
        workDir = dir + "/cloud/";
        packFolder = workDir + "bench";
        fs::create_directories(workDir + "armeabi");
        uint32_t noise = 20261217u;
        for (int i = 0; i < kImages; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "armeabi/calib_0001/%s_p%03d.bmp",
                          i % 2 == 0 ? "left" : "right", i / 2 + 1);
            fs::create_directories(fs::path(workDir + name).parent_path());
            std::ofstream(workDir + name, std::ios::binary) << eyeImage(i, noise);
        }
        std::ofstream(workDir + "corvane.json")
            << "{\"accessKey\":\"bench\",\"sn\":\"s\",\"scoreThreshold\":0.9,"
               "\"uploadingInterval\":0}";
        return true;
    }

    // Starts the pipeline afresh and hands it one calibration to collect.
    bool startJob() {
        std::error_code ignored;
        fs::remove_all(packFolder, ignored);
        fs::remove(workDir + ".load", ignored);
        if (init(workDir.c_str()) != 0) {
            return false;
        }
        CalibInfo info{};
        std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "bench");
        info.calibrationPoints = 9;
        info.leftScore = 0.5f;
        info.rightScore = 0.5f;
        return notify(&info) == 0;
    }

    // The pack is complete once it stands under its own name.
    bool jobDone() const {
        std::error_code error;
        for (fs::directory_iterator it(packFolder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".piz") {
                return true;
            }
        }
        return false;
    }
};

// ---- Thread priorities, for the comparison phase ----

struct TaskPriority {
    int tid = 0;
    int nice = 0;
};

std::vector<TaskPriority> tasks() {
    std::vector<TaskPriority> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream file(it->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), {});
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int number = 3; number <= 19 && fields >> field; ++number) {
        }
        found.push_back({std::atoi(it->path().filename().c_str()), std::atoi(field.c_str())});
    }
    return found;
}

// Puts the pipeline's workers (the threads below normal priority) back to normal CPU and I/O
// priority once all three have lowered themselves. False when that cannot be done here.
bool workersAtNormalPriority() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<int> workers;
    while (Clock::now() < deadline) {
        workers.clear();
        for (const TaskPriority& task : tasks()) {
            if (task.nice > 0) {
                workers.push_back(task.tid);
            }
        }
        if (workers.size() >= 3) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool done = workers.size() >= 3;
    for (int tid : workers) {
        done = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0) == 0 && done;
        done = syscall(SYS_ioprio_set, 1, tid, 0) == 0 && done;  // back to the default class
    }
    return done;
}

// ---- The frame loop ----

struct Samples {
    std::vector<double> frameMicros;
    std::vector<double> gazeNanos;
};

class FrameLoop {
  public:
    explicit FrameLoop(Device& device) : m_device(device), m_buffer(64 * 1024, 1.0f) {
        // The work of one frame: as many passes over a buffer as take about kFrameWork here and
        // now; fixed from then on, so each phase does the same work.
        std::vector<double> passMicros;
        for (int i = 0; i < 31; ++i) {
            const auto start = Clock::now();
            workPass();
            passMicros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(passMicros.begin(), passMicros.end());
        m_passes = std::max(
            1, static_cast<int>(std::chrono::duration<double, std::micro>(kFrameWork).count() /
                                std::max(passMicros[15], 0.001)));
    }

    // Runs frames until stop says so or maxFrames have run; appends each frame's figures.
    void run(Samples& samples, int maxFrames, const std::function<bool()>& stop) {
        ViveSR::anipal::Eye::VerboseData data{};
        unsigned frame = 0;
        unsigned time = 0;
        auto next = Clock::now() + kFramePeriod;
        for (int i = 0; i < maxFrames; ++i) {
            std::this_thread::sleep_until(next);
            const auto gazeStart = Clock::now();
            m_device.callback(m_device.record, m_device.context);
            m_device.device->Process({1920, 1080}, data, nullptr, frame, time);
            const auto gazeEnd = Clock::now();
            for (int pass = 0; pass < m_passes; ++pass) {
                workPass();
            }
            const auto end = Clock::now();
            benchmark::DoNotOptimize(data);
            samples.gazeNanos.push_back(
                std::chrono::duration<double, std::nano>(gazeEnd - gazeStart).count());
            samples.frameMicros.push_back(
                std::chrono::duration<double, std::micro>(end - next).count());
            // A frame that overran its slot gives up the slots it missed, as a display loop does.
            next += kFramePeriod;
            while (next <= end) {
                next += kFramePeriod;
            }
            if (stop && stop()) {
                break;
            }
        }
    }

  private:
    void workPass() {
        float carry = 0.0f;
        for (float& value : m_buffer) {
            value = value * 0.9999f + carry * 0.0001f;
            carry = value;
        }
        benchmark::DoNotOptimize(m_buffer.data());
        benchmark::ClobberMemory();
    }

    Device& m_device;
    std::vector<float> m_buffer;
    int m_passes = 1;
};

double percentile99(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, (values.size() * 99 + 99) / 100 - 1);
    return values[at];
}

// Each job phase is paired with an idle phase of as many frames right after it, so both see
// the same stretch of the machine's other load; the ratio of a pair's 99th percentiles is the
// figure, and the median over the rounds' pairs is what the run reports.
struct Pairs {
    Samples idle;
    Samples job;
    std::vector<double> frameRatios;
    std::vector<double> gazeRatios;
};

struct Figures {
    bool measured = false;
    Pairs background;  // the workers at background priority, as shipped
    Pairs normal;      // the same job with the workers put back to normal priority
};

Figures g_figures;
std::string g_dir;
Device g_device;
Cloud* g_cloud = nullptr;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One job phase and its idle phase; false, with the reason in the state, when the job cannot run.
bool measurePair(benchmark::State& state, FrameLoop& loop, Pairs& pairs, bool normalPriority) {
    if (!g_cloud->startJob()) {
        state.SkipWithError("the cloud client did not start the job");
        return false;
    }
    if (normalPriority && !workersAtNormalPriority()) {
        state.SkipWithError("the workers' priority cannot be raised here");
        g_cloud->release();
        return false;
    }
    Samples job;
    loop.run(job, kJobFrameLimit, [] { return g_cloud->jobDone(); });
    g_cloud->release();
    Samples idle;
    loop.run(idle, static_cast<int>(job.frameMicros.size()), nullptr);
    const double idleFrame = percentile99(idle.frameMicros);
    const double idleGaze = percentile99(idle.gazeNanos);
    if (idleFrame > 0 && idleGaze > 0) {
        pairs.frameRatios.push_back(percentile99(job.frameMicros) / idleFrame);
        pairs.gazeRatios.push_back(percentile99(job.gazeNanos) / idleGaze);
    }
    for (const Samples* from : {&job, &idle}) {
        Samples& to = from == &job ? pairs.job : pairs.idle;
        to.frameMicros.insert(to.frameMicros.end(), from->frameMicros.begin(),
                              from->frameMicros.end());
        to.gazeNanos.insert(to.gazeNanos.end(), from->gazeNanos.begin(), from->gazeNanos.end());
    }
    return true;
}

void BM_FrameLoopDuringPackJob(benchmark::State& state) {
    const char* roundsText = std::getenv("FRAME_LOOP_ROUNDS");
    const int rounds = std::max(1, roundsText != nullptr ? std::atoi(roundsText) : 3);
    FrameLoop loop(g_device);
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            if (!measurePair(state, loop, g_figures.background, false) ||
                !measurePair(state, loop, g_figures.normal, true)) {
                return;
            }
        }
    }
    g_figures.measured = true;
    state.counters["frame_p99_ratio"] = median(g_figures.background.frameRatios);
    state.counters["gaze_p99_ratio"] = median(g_figures.background.gazeRatios);
}
BENCHMARK(BM_FrameLoopDuringPackJob)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void printFigures() {
    if (!g_figures.measured) {
        return;
    }
    std::printf(
        "\n90 Hz frame loop, 99th percentiles; each job phase against an idle phase of as "
        "many frames right after it:\n");
    std::printf("  %-22s %7s %9s %9s %11s %12s %11s %11s\n", "workers", "frames", "idle us",
                "job us", "median x", "idle gaze ns", "job gaze ns", "median x");
    const struct {
        const char* name;
        const Pairs* pairs;
    } rows[] = {{"background (shipped)", &g_figures.background},
                {"normal priority", &g_figures.normal}};
    for (const auto& row : rows) {
        const Pairs& pairs = *row.pairs;
        std::printf("  %-22s %7zu %9.0f %9.0f %10.2fx %12.0f %11.0f %10.2fx\n", row.name,
                    pairs.job.frameMicros.size(), percentile99(pairs.idle.frameMicros),
                    percentile99(pairs.job.frameMicros), median(pairs.frameRatios),
                    percentile99(pairs.idle.gazeNanos), percentile99(pairs.job.gazeNanos),
                    median(pairs.gazeRatios));
    }
    std::printf("Frame loop during a pack job / idle: %.2fx (goal: within 1.1x)\n",
                median(g_figures.background.frameRatios));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = (fs::temp_directory_path() / "frame-loop-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    g_dir = pattern;
    int status = 0;
    {
        Cloud cloud;
        g_cloud = &cloud;
        if (!g_device.open(g_dir, TESVION_LIBRARY_PATH, TRAKORA_SIM_PATH) || !cloud.open(g_dir)) {
            std::fprintf(stderr, "could not set up the device module or the cloud client\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            printFigures();
        }
        g_device.close();
        g_cloud = nullptr;
    }
    fs::current_path(fs::temp_directory_path());
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
    benchmark::Shutdown();
    return status;
}
