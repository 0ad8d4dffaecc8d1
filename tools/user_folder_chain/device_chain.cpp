// The device module's part of the chain, as the runtime host drives it: loaded from the case
// folder, its tracking library found below the current directory, a calibration whose
// coefficients go to coe.dat, and a fresh load of the module that must hand them back to the
// tracker. What the module did is read from the simulated tracker's call log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chain_context.h"
#include "tesvion.h"
#include "tesvion_sample.h"
#include "trakora_api.h"
#include "trakora_sim_control.h"

namespace user_folders {

namespace {

using Clock = std::chrono::steady_clock;
// Only a hang reaches this: the simulator delivers its first gaze record within milliseconds.
constexpr auto kGazeBound = std::chrono::seconds(60);
constexpr int kEyes = 2;

// The host owns the device objects it creates; Tesvion has no virtual destructor, so a device is
// destroyed as the module built it (its destructor runs in the module). A host that loads the
// module at run time cannot link the module's type information, which the undefined-behaviour
// sanitizer's check of the downcast would need.
struct DeviceDeleter {
    [[gnu::no_sanitize("vptr")]] void operator()(Tesvion* device) const {
        delete static_cast<TesvionSample*>(device);
    }
};
using Device = std::unique_ptr<Tesvion, DeviceDeleter>;

// The simulator's call log, read through its control functions.
class CallLog {
  public:
    explicit CallLog(const Library& tracker)
        : count_(tracker.function<int (*)()>("trakoraSimCallCount")),
          get_(tracker.function<int (*)(int, TrakoraSimCall*)>("trakoraSimGetCall")),
          block_(tracker.function<int (*)(int, void*, int)>("trakoraSimGetCallBlock")) {}

    bool usable() const { return count_ != nullptr && get_ != nullptr && block_ != nullptr; }
    int size() const { return count_(); }

    // Indexes of the calls of entry point `name` from index `from` on.
    std::vector<int> calls(const char* name, int from = 0) const {
        std::vector<int> found;
        for (int i = from, n = count_(); i < n; ++i) {
            TrakoraSimCall call{};
            if (get_(i, &call) == 0 && std::strcmp(call.name, name) == 0) {
                found.push_back(i);
            }
        }
        return found;
    }
    TrakoraSimCall call(int index) const {
        TrakoraSimCall call{};
        get_(index, &call);
        return call;
    }
    // The coefficient block a call took, or empty.
    std::string block(int index) const {
        std::string bytes(trakora::kCoefficientBlockSize, '\0');
        const int copied = block_(index, &bytes[0], static_cast<int>(bytes.size()));
        return copied == trakora::kCoefficientBlockSize ? bytes : std::string();
    }

    // The two eyes' blocks of the calls of `name` from `from` on, eye 1 first; empty unless each
    // eye had exactly one such call.
    std::string bothEyes(const char* name, int from) const {
        std::string blocks[kEyes];
        int seen[kEyes] = {};
        for (int index : calls(name, from)) {
            const int eye = call(index).ints[0];
            if (eye >= 1 && eye <= kEyes) {
                ++seen[eye - 1];
                blocks[eye - 1] = block(index);
            }
        }
        if (seen[0] != 1 || seen[1] != 1 || blocks[0].empty() || blocks[1].empty()) {
            return std::string();
        }
        return blocks[0] + blocks[1];
    }

  private:
    int (*count_)();
    int (*get_)(int, TrakoraSimCall*);
    int (*block_)(int, void*, int);
};

// The module loaded from the case folder with one device object, released in order: the device
// stops and releases the tracker before the module that made it goes.
struct LoadedModule {
    std::unique_ptr<Library> library;
    Device device;

    bool open(const std::string& path, std::string& why) {
        library = std::make_unique<Library>(path);
        const auto create = library->function<Tesvion* (*)()>("CreateTesvion");
        if (!library->loaded() || create == nullptr) {
            why = "cannot load the device module " + path + ": " + library->error();
            return false;
        }
        device.reset(create());
        if (!device) {
            why = "CreateTesvion gave no device";
            return false;
        }
        return true;
    }
    void close() {
        if (device) {
            device->Stop();
            device->Release();
            device.reset();
        }
        library.reset();
    }
    ~LoadedModule() { close(); }
};

// Polls the module's Process until a gaze sample arrives or the bound passes.
bool gazeArrives(Tesvion& device) {
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kGazeBound) {
        ViveSR::anipal::Eye::VerboseData data{};
        unsigned frame = 0, time = 0;
        device.Process({1920, 1080}, data, nullptr, frame, time);
        if (frame != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The newest calib_NNNN folder below "armeabi" in the current directory, and its images.
size_t trackerImages(const std::string& folder) {
    const std::string collection = joined(folder, "armeabi");
    std::vector<std::string> calibrations;
    for (const std::string& name : folderEntries(collection)) {
        if (name.rfind("calib_", 0) == 0) {
            calibrations.push_back(name);
        }
    }
    if (calibrations.empty()) {
        return 0;
    }
    const std::string newest = *std::max_element(calibrations.begin(), calibrations.end());
    const std::vector<std::string> names = folderEntries(joined(collection, newest));
    return static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.size() > 4 && n[0] != '.' && n.compare(n.size() - 4, 4, ".bmp") == 0;
    }));
}

// Narrow text in whatever code page it came, with the bytes outside ASCII as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string hexByteCount(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes";
}

}  // namespace

void runDeviceSteps(ChainContext& context) {
    const CallLog log(*context.tracker);
    if (!log.usable()) {
        context.report.failed("module", "the simulated tracker has no call log");
        return;
    }
    const std::string tools =
        joined(joined(joined(context.resolved, "tesvion"), "Quorvex"), "tools");
    const std::string coefficientFile = joined(tools, "coe.dat");

    LoadedModule module;
    std::string why;
    if (!module.open(context.deviceModule, why)) {
        context.report.failed("module", why);
        return;
    }
    module.device->Initial();
    const std::vector<int> inits = log.calls("_Q_CALL_init_sdk");
    if (inits.empty()) {
        context.report.failed("module", "the module did not load the tracking library from " +
                                            joined(joined(context.resolved, "tesvion"), "Quorvex"));
    } else {
        const std::string given = log.call(inits.back()).text;
        const std::string mismatch = namesSameFolder(given, tools);
        if (mismatch.empty()) {
            context.report.ok("module", "tracker loaded and given its tools folder");
        } else {
            context.report.failed("module", "the tracker's folder was given as \"" +
                                                printable(given) + "\": " + mismatch);
        }
    }

    module.device->Start();
    if (log.calls("_Q_CALL_start_eye_gaze_callback_ex").empty()) {
        context.report.failed("tracking", "the module started no gaze delivery");
    } else if (!gazeArrives(*module.device)) {
        context.report.failed("tracking", "no gaze sample reached the host");
    } else {
        context.report.ok("tracking");
    }

    const int beforeCalibration = log.size();
    int points = 0;
    module.device->InitialCalibration(points);
    module.device->StartCalibration(0);
    for (int i = 0; i < points; ++i) {
        module.device->CollectCalibrationData(0, {0.0f, 0.0f, 1.0f});
    }
    module.device->ComputeCalibrationData(0);
    module.device->StopCalibration(0);
    const size_t shown = log.calls("_Q_CALL_start_calibration_point", beforeCalibration).size();
    const std::string computed = log.bothEyes("_Q_CALL_compute_calibration", beforeCalibration);
    if (points != 10 || shown != 10 || computed.empty()) {
        context.report.failed("calibration",
                              std::to_string(points) + " points asked, " + std::to_string(shown) +
                                  " eye points shown (10 expected), " +
                                  (computed.empty() ? "no" : "both") + " eyes computed");
    } else {
        context.report.ok("calibration", "10 points, both eyes computed");
    }

    std::string written;
    if (!readFile(coefficientFile, written, why)) {
        context.report.failed("coe-written", "no " + coefficientFile + ": " + why);
    } else if (computed.empty() || written != computed) {
        context.report.failed("coe-written",
                              coefficientFile + " holds " + hexByteCount(written) + ", not the " +
                                  std::to_string(2 * trakora::kCoefficientBlockSize) +
                                  " bytes the tracker computed");
    } else {
        context.coefficients = written;
        context.report.ok("coe-written", hexByteCount(written));
    }

    // A new load of the module knows nothing of the calibration but what coe.dat holds.
    module.close();
    if (!module.open(context.deviceModule, why)) {
        context.report.failed("coe-read", why);
        return;
    }
    const int beforeRestart = log.size();
    module.device->Initial();
    module.device->Start();
    const std::string handed = log.bothEyes("_Q_CALL_start_tracking", beforeRestart);
    module.close();
    if (handed.empty()) {
        context.report.failed("coe-read", "the reloaded module started no tracking of both eyes");
    } else if (written.empty() || handed != written) {
        context.report.failed("coe-read",
                              "the reloaded module handed the tracker other "
                              "coefficients than coe.dat holds");
    } else {
        context.report.ok("coe-read");
    }

    context.eyeImages = trackerImages(context.resolved);
    if (context.eyeImages != 10) {
        context.report.failed(
            "eye-images",
            "the tracker left " + std::to_string(context.eyeImages) + " images in armeabi, not 10");
    } else {
        context.report.ok("eye-images", "10 in armeabi");
    }
}

}  // namespace user_folders
