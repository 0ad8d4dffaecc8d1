// Device stage: the runtime host's side of the device module. The module is loaded at run time
// and driven through its virtual interface only, with the simulated tracking library laid out
// where the module looks for the maker's library: <working directory>/tesvion/Quorvex/.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "demo_context.h"
#include "test_support/directories.h"
#include "test_support/loaded_library.h"
#include "tesvion.h"
#include "tesvion_sample.h"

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

// Streams for a while the way a host's frame loop does, and on until the tracker's first samples
// arrived however slowly a loaded machine delivers them (within kStreamGiveUp); keeps each new
// sample.
void stream(Tesvion& device, DemoContext& context) {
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
        }
        std::this_thread::sleep_for(kHostFramePeriod);
    }
    const double elapsed = secondsSince(start);

    size_t left = 0, right = 0, combined = 0;
    for (const GazeFrame& frame : context.frames) {
        left += frame.leftValid;
        right += frame.rightValid;
        combined += frame.combinedValid;
    }
    const size_t samples = context.frames.size();
    const double span =
        samples > 1 ? context.frames.back().seconds - context.frames.front().seconds : 0.0;
    std::printf("Streamed %.2f s: %zu host frames, %zu new samples (counter %u to %u)\n", elapsed,
                hostFrames, samples, firstCounter, lastCounter);
    std::printf("Effective sample rate: %.1f Hz\n",
                span > 0 ? static_cast<double>(lastCounter - firstCounter) / span : 0.0);
    std::printf("Valid gaze: left %.1f %%, right %.1f %%, combined %.1f %%\n",
                percent(left, samples), percent(right, samples), percent(combined, samples));
}

void calibrate(Tesvion& device) {
    const Clock::time_point start = Clock::now();
    int points = 0;
    device.InitialCalibration(points);
    device.StartCalibration(0);
    for (int i = 0; i < points; ++i) {
        device.CollectCalibrationData(0, {0.0f, 0.0f, 1.0f});
    }
    device.ComputeCalibrationData(0);
    device.StopCalibration(0);
    std::printf("Calibration: %d points requested by the module, finished in %.2f s\n", points,
                secondsSince(start));
}

std::string hexPreview(const std::vector<unsigned char>& bytes, size_t from, size_t count) {
    std::string text;
    char digits[4];
    for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x ", bytes[i]);
        text += digits;
    }
    return text + "...";
}

bool prepareWorkDir(DemoContext& context) {
    if (context.workDir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "eyehost-demo-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::printf("Could not create a working directory.\n");
            return false;
        }
        context.workDir = pattern;
    }
    std::error_code error;
    const fs::path folder = fs::path(context.workDir) / "tesvion" / "Quorvex";
    fs::create_directories(folder / "tools", error);
    if (!error) {
        fs::copy_file(DEMO_TRAKORA_PATH, folder / "libTRAKORA.so",
                      fs::copy_options::overwrite_existing, error);
    }
    if (error) {
        std::printf("Could not lay out the module folder: %s\n", error.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

bool runDeviceStage(DemoContext& context) {
    std::printf("\n== device\n");
#if defined(DEMO_TESVION_PATH) && defined(DEMO_TRAKORA_PATH)
    if (!prepareWorkDir(context)) {
        return false;
    }
    // The module's folder is relative to the current directory: the stage works inside the
    // demo's directory and returns to where it was afterwards.
    test_support::CurrentDirectory cwd(context.workDir);
    test_support::LoadedLibrary module(DEMO_TESVION_PATH);
    auto createTesvion = module.function<Tesvion* (*)()>("CreateTesvion");
    auto validateDevice = module.function<int (*)(bool*)>("ValidateDevice");
    if (!module.loaded() || createTesvion == nullptr || validateDevice == nullptr) {
        std::printf("Could not load the device module: %s\n", module.error().c_str());
        return false;
    }
    // Destroyed before the module that made it is unloaded.
    const std::unique_ptr<Tesvion, DeviceDeleter> device(createTesvion());
    bool present = false;
    validateDevice(&present);
    std::printf("Working directory: %s (simulated tracker in tesvion/Quorvex/)\n",
                context.workDir.c_str());
    std::printf("USB tracker plugged in: %s; firmware \"%s\", serial \"%s\"\n",
                present ? "yes" : "no", device->GetFirmwareVersion().c_str(),
                device->GetSerialNumber().c_str());

    device->Initial();
    device->Start();
    stream(*device, context);
    calibrate(*device);
    device->Stop();
    device->Release();

    context.coefficientFile =
        (fs::path(context.workDir) / "tesvion" / "Quorvex" / "tools" / "coe.dat").string();
    std::ifstream file(context.coefficientFile, std::ios::binary);
    context.coefficients.assign(std::istreambuf_iterator<char>(file), {});
    const size_t half = context.coefficients.size() / 2;
    std::printf("Coefficients stored in %s (%zu bytes)\n", context.coefficientFile.c_str(),
                context.coefficients.size());
    std::printf("  eye 1: %s\n  eye 2: %s\n", hexPreview(context.coefficients, 0, 8).c_str(),
                hexPreview(context.coefficients, half, 8).c_str());
    return !context.frames.empty() && context.coefficients.size() == 2 * 1028;
#else
    (void)context;
    std::printf("The device module or the simulated tracker was not built.\n");
    return false;
#endif
}

}  // namespace demo
