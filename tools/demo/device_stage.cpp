// Device stage: the runtime host's side of the device module. The module is loaded at run time
// and driven through its virtual interface only, with the simulated tracking library laid out
// where the module looks for the maker's library: <working directory>/tesvion/Quorvex/.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "demo_context.h"
#include "progress.h"
#include "test_support/directories.h"
#include "test_support/loaded_library.h"
#include "tesvion.h"
#include "tesvion_sample.h"
#include "trakora_api.h"
#include "trakora_sim_control.h"

namespace fs = std::filesystem;

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;
using ViveSR::anipal::Eye::EyeBlock;
using ViveSR::anipal::Eye::VerboseData;

constexpr auto kStreamDuration = std::chrono::seconds(2);
constexpr size_t kStreamMinSamples = 10;
constexpr auto kStreamGiveUp = std::chrono::seconds(60);
// The host polls faster than the tracker delivers, so it sees (nearly) every sample.
constexpr auto kHostFramePeriod = std::chrono::milliseconds(4);

// The host owns the device objects it creates. Tesvion has no virtual destructor, so a device is
// destroyed as the module built it. A host that loads the module at run time cannot link the
// module's type information, which the undefined-behaviour sanitizer's check of the downcast
// would need.
struct DeviceDeleter {
    [[gnu::no_sanitize("vptr")]] void operator()(Tesvion* device) const {
        delete static_cast<TesvionSample*>(device);
    }
};

bool gazeValid(const EyeBlock& block) {
    const uint64_t needed =
        ViveSR::anipal::Eye::kOriginValid | ViveSR::anipal::Eye::kDirectionValid;
    return (block.mask & needed) == needed;
}

// The gaze point on the plane one unit ahead: direction x/z, y/z.
void gazePoint(const EyeBlock& block, float& x, float& y) {
    x = block.direction[2] != 0 ? block.direction[0] / block.direction[2] : 0;
    y = block.direction[2] != 0 ? block.direction[1] / block.direction[2] : 0;
}

GazeFrame toFrame(const VerboseData& data, unsigned frame, double seconds) {
    GazeFrame out;
    out.seconds = seconds;
    out.frame = frame;
    gazePoint(data.left, out.leftX, out.leftY);
    gazePoint(data.right, out.rightX, out.rightY);
    gazePoint(data.combined, out.combinedX, out.combinedY);
    out.leftPupil = data.left.pupilDiameter;
    out.rightPupil = data.right.pupilDiameter;
    out.leftValid = gazeValid(data.left);
    out.rightValid = gazeValid(data.right);
    out.combinedValid = gazeValid(data.combined);
    return out;
}

double percent(size_t part, size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Streams for a while the way a host's frame loop does, and on until the tracker's first samples
// arrived however slowly a loaded machine delivers them (within kStreamGiveUp); keeps each new
// sample.
void stream(Tesvion& device, DemoContext& context, StageReport& report) {
    size_t hostFrames = 0;
    unsigned firstCounter = 0, lastCounter = 0;
    bool haveFirst = false;
    const Clock::time_point start = Clock::now();
    while ((Clock::now() - start < kStreamDuration || context.frames.size() < kStreamMinSamples) &&
           Clock::now() - start < kStreamGiveUp) {
        VerboseData data{};
        unsigned frame = 0, time = 0;
        device.Process({1920, 1080}, data, nullptr, frame, time);
        ++hostFrames;
        if (frame != 0 && (!haveFirst || frame != lastCounter)) {
            if (!haveFirst) {
                firstCounter = frame;
                haveFirst = true;
            }
            lastCounter = frame;
            context.frames.push_back(toFrame(data, frame, secondsSince(start)));
            if (context.frames.size() % 16 == 0) {
                context.progress->update(format("streaming gaze: %.0f samples, %.1f s",
                                                static_cast<double>(context.frames.size()),
                                                secondsSince(start)));
            }
        }
        std::this_thread::sleep_for(kHostFramePeriod);
    }

    size_t left = 0, right = 0, combined = 0;
    for (const GazeFrame& frame : context.frames) {
        left += frame.leftValid;
        right += frame.rightValid;
        combined += frame.combinedValid;
    }
    const size_t samples = context.frames.size();
    const double span =
        samples > 1 ? context.frames.back().seconds - context.frames.front().seconds : 0.0;
    const double rate = span > 0 ? static_cast<double>(lastCounter - firstCounter) / span : 0.0;
    report.add("samples",
               format("%.0f new of %.0f host frames", static_cast<double>(samples),
                      static_cast<double>(hostFrames)),
               static_cast<double>(samples));
    report.add("rate", format("%.1f Hz", rate), rate);
    report.add("valid gaze",
               format("left %.1f %%, right %.1f %%, combined %.1f %%", percent(left, samples),
                      percent(right, samples), percent(combined, samples)),
               percent(combined, samples));
}

// The targets the module showed, as the simulated tracker received them (its call log).
std::vector<Target> calibrationTargets(test_support::LoadedLibrary& tracker) {
    std::vector<Target> targets;
    auto count = tracker.function<int (*)()>("trakoraSimCallCount");
    auto get = tracker.function<int (*)(int, TrakoraSimCall*)>("trakoraSimGetCall");
    if (count == nullptr || get == nullptr) {
        return targets;
    }
    for (int i = 0, n = count(); i < n; ++i) {
        TrakoraSimCall call{};
        if (get(i, &call) == 0 && std::string(call.name) == "_Q_CALL_start_calibration_point" &&
            call.ints[0] == 1 && call.floatCount >= 2) {
            targets.push_back({call.floats[0], call.floats[1]});
        }
    }
    return targets;
}

// The eye images the tracker wrote during the calibration: the newest calib_NNNN folder.
std::vector<std::string> calibrationImages(const std::string& workDir) {
    std::vector<std::string> images;
    std::error_code error;
    fs::path newest;
    for (fs::directory_iterator it(fs::path(workDir) / "armeabi", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kindError;
        if (it->is_directory(kindError) && it->path().filename().string().rfind("calib_", 0) == 0 &&
            it->path() > newest) {
            newest = it->path();
        }
    }
    if (newest.empty()) {
        return images;
    }
    for (fs::directory_iterator it(newest, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (it->is_regular_file(kindError) && it->path().extension() == ".bmp") {
            images.push_back(it->path().string());
        }
    }
    // Point by point, each point's two eyes together: left_p001, right_p001, left_p002, ...
    auto point = [](const std::string& path) {
        const std::string name = fs::path(path).filename().string();
        const size_t at = name.rfind("_p");
        return (at == std::string::npos ? name : name.substr(at)) + name;
    };
    std::sort(images.begin(), images.end(),
              [&](const std::string& a, const std::string& b) { return point(a) < point(b); });
    return images;
}

int calibrate(Tesvion& device, DemoContext& context) {
    context.progress->update("calibrating");
    int points = 0;
    device.InitialCalibration(points);
    device.StartCalibration(0);
    for (int i = 0; i < points; ++i) {
        context.progress->update(format("calibrating: point %.0f of %.0f", i + 1.0, points));
        device.CollectCalibrationData(0, {0.0f, 0.0f, 1.0f});
    }
    device.ComputeCalibrationData(0);
    device.StopCalibration(0);
    return points;
}

// The simulated tracker where the module looks for the maker's library.
std::string layOutModuleFolder(const DemoContext& context) {
    std::error_code error;
    const fs::path folder = fs::path(context.workDir) / "tesvion" / "Quorvex";
    fs::create_directories(folder / "tools", error);
    if (!error) {
        fs::copy_file(DEMO_TRAKORA_PATH, folder / DEMO_TRACKING_LIBRARY_FILE,
                      fs::copy_options::overwrite_existing, error);
    }
    return error ? "cannot lay out the module folder: " + error.message() : std::string();
}

}  // namespace

StageReport runDeviceStage(DemoContext& context) {
    StageReport report;
    report.stage = "device";
    report.did = "gaze stream, five-point calibration";
#if defined(DEMO_TESVION_PATH) && defined(DEMO_TRAKORA_PATH)
    if (const std::string why = layOutModuleFolder(context); !why.empty()) {
        return report.fail(why);
    }
    // The module's folder is relative to the current directory: the stage works inside the
    // demo's directory and returns to where it was afterwards. The simulator's eye images go to
    // "armeabi" there, where the pipeline stage's client collects them.
    test_support::CurrentDirectory cwd(context.workDir);
    // Held open alongside the module, to read the simulator's call log; the module's own load
    // of the same file shares this instance.
    test_support::LoadedLibrary tracker(
        (fs::path(context.workDir) / "tesvion" / "Quorvex" / DEMO_TRACKING_LIBRARY_FILE).string());
    test_support::LoadedLibrary module(DEMO_TESVION_PATH);
    auto createTesvion = module.function<Tesvion* (*)()>("CreateTesvion");
    auto validateDevice = module.function<int (*)(bool*)>("ValidateDevice");
    if (!module.loaded() || createTesvion == nullptr || validateDevice == nullptr) {
        return report.fail("cannot load the device module: " + module.error());
    }
    // Destroyed before the module that made it is unloaded.
    const std::unique_ptr<Tesvion, DeviceDeleter> device(createTesvion());
    bool present = false;
    validateDevice(&present);

    device->Initial();
    device->Start();
    stream(*device, context, report);
    const int points = calibrate(*device, context);
    context.targets = calibrationTargets(tracker);
    device->Stop();
    device->Release();

    context.eyeImages = calibrationImages(context.workDir);
    context.coefficientFile =
        (fs::path(context.workDir) / "tesvion" / "Quorvex" / "tools" / "coe.dat").string();
    std::ifstream file(context.coefficientFile, std::ios::binary);
    context.coefficients.assign(std::istreambuf_iterator<char>(file), {});
    report.add("calibration",
               format("%.0f points asked, %.0f targets shown, %.0f eye images", points,
                      static_cast<double>(context.targets.size()),
                      static_cast<double>(context.eyeImages.size())),
               static_cast<double>(context.targets.size()));
    report.add("coefficients", format("coe.dat, %.0f bytes", context.coefficients.size()),
               static_cast<double>(context.coefficients.size()));
    report.add("tracker", std::string("USB present: ") + (present ? "yes" : "no") +
                              ", firmware \"" + device->GetFirmwareVersion() + "\"");
    if (context.frames.empty()) {
        return report.fail("the module delivered no gaze samples");
    }
    if (context.coefficients.size() != 2 * trakora::kCoefficientBlockSize) {
        return report.fail("coe.dat holds " + std::to_string(context.coefficients.size()) +
                           " bytes, not two " + std::to_string(trakora::kCoefficientBlockSize) +
                           "-byte blocks");
    }
    if (context.eyeImages.empty()) {
        return report.fail("the tracker left no eye images in armeabi/");
    }
    return report;
#else
    (void)context;
    return report.fail("the device module or the simulated tracker was not built");
#endif
}

}  // namespace demo
