// The console: a live page for people who set up or support an eye tracker. It drives the
// libraries the way their callers do — the device module with the tracking library found in its
// folder (the simulated one unless a real one was put there), the gaze smoother on the stream,
// the cloud client against the local cloud service emulator (or the settings a user gives) — and
// serves one page on 127.0.0.1 that shows it all live.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "CertMgr/CertMgr.h"
#include "access_guard.h"
#include "arguments.h"
#include "calibration_runner.h"
#include "cloud_emulator/CloudEmulator.h"
#include "console_app.h"
#include "gaze_feed.h"
#include "glidemere/gaze_optimize_api.h"
#include "queue_observer.h"
#include "stop_request.h"
#include "test_support/directories.h"
#include "test_support/environment.h"
#include "test_support/json_text.h"
#include "test_support/loaded_library.h"
#include "tesvion.h"
#include "tesvion_sample.h"
#include "tracker_placement.h"
#include "trakora_sim_control.h"
#include "web_server.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultPort = 8470;
constexpr char kAccessKey[] = "console-access-key";
constexpr float kThreshold = 0.9f;
constexpr size_t kMaxSettingsBytes = 64 * 1024;
// A person needs a moment to look at each target; the simulator's own default suits tests.
constexpr char kSimulatedPointDelayMs[] = "900";
// The emulator takes this long to accept an upload, and again to register it, so a pack's states
// can be followed by eye.
constexpr int kDefaultCloudDelayMs = 1000;

constexpr char kHelp[] =
    "usage: console [--port N] [--dir DIR] [--settings FILE] [--cloud-delay-ms N] [--help]\n"
    "       console --stop PID\n"
    "\n"
    "Serves a live page on http://127.0.0.1:PORT/ that shows the eye tracker at work: raw and\n"
    "smoothed gaze, both eyes' validity, openness and pupil size, a five-point calibration run\n"
    "from the page, the last calibration's eye images, the cloud client's upload queue and log,\n"
    "and the tracker's USB presence, firmware and serial number. It prints the page's address,\n"
    "which carries a random token: nothing is served without it, and only to requests addressed\n"
    "to 127.0.0.1 or localhost on this port from this page's own origin. Pages opened before a\n"
    "restart (with the same DIR) reconnect by themselves.\n"
    "\n"
    "  --port N             port on 127.0.0.1 (default 8470; 0 picks a free one)\n"
    "  --dir DIR            working directory (default: the current one): the device module's\n"
    "                       folder tesvion/Quorvex/ (the simulated tracking library is put\n"
    "                       there unless a real libTRAKORA.so, on Windows TRAKORA.dll, is in\n"
    "                       place), the eye images in armeabi/, and the cloud client's\n"
    "                       corvane.json, queue and log\n"
    "  --settings FILE      a corvane.json to use instead of the local cloud emulator; it is\n"
    "                       copied to DIR/corvane.json\n"
    "  --cloud-delay-ms N   with the emulator: how long it takes to accept an upload, and again\n"
    "                       to register it (default 1000), so the queue's states can be watched\n"
    "  --help               this text\n"
    "  --stop PID           asks the console running as process PID (its page's stats show it)\n"
    "                       to stop cleanly, as Ctrl-C does, and exits: 0 when it was asked\n"
    "\n"
    "Stop it with Ctrl-C (or --stop). Exit status 0 after a clean stop, 1 when it could not\n"
    "start, 2 for wrong arguments.\n";

struct Options {
    long stopPid = 0;  // --stop: the console to ask
    int port = kDefaultPort;
    std::string dir = ".";
    std::string settings;
    int cloudDelayMs = kDefaultCloudDelayMs;
};

bool parseInt(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// 0: parsed; 1: --help shown; 2: wrong arguments.
int parseOptions(const std::vector<std::string>& arguments, Options& options) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 1;
        } else if (argument == "--port" && hasValue) {
            if (!parseInt(arguments[++i].c_str(), 0, 65535, options.port)) {
                std::fprintf(stderr, "console: --port takes a number from 0 to 65535\n");
                return 2;
            }
        } else if (argument == "--cloud-delay-ms" && hasValue) {
            if (!parseInt(arguments[++i].c_str(), 0, 600000, options.cloudDelayMs)) {
                std::fprintf(stderr, "console: --cloud-delay-ms takes 0 to 600000\n");
                return 2;
            }
        } else if (argument == "--stop" && hasValue) {
            int pid = 0;
            if (!parseInt(arguments[++i].c_str(), 1, 0x7fffffff, pid)) {
                std::fprintf(stderr, "console: --stop takes a process id\n");
                return 2;
            }
            options.stopPid = pid;
        } else if (argument == "--dir" && hasValue) {
            options.dir = arguments[++i];
        } else if (argument == "--settings" && hasValue) {
            options.settings = arguments[++i];
        } else {
            std::fprintf(stderr, "console: unknown or incomplete argument (console --help)\n");
            return 2;
        }
    }
    return 0;
}

// The host owns the device objects it creates. Tesvion has no virtual destructor, so a device is
// destroyed as the module built it (without the sanitizer's type check, which would need the
// module's type information).
struct DeviceDeleter {
    [[gnu::no_sanitize("vptr")]] void operator()(Tesvion* device) const {
        delete static_cast<TesvionSample*>(device);
    }
};

struct OptimizerDeleter {
    void (*destroy)(smooth::GazeOptimizeAPI*) = nullptr;
    void operator()(smooth::GazeOptimizeAPI* optimizer) const {
        if (destroy != nullptr) {
            destroy(optimizer);
        }
    }
};
using Optimizer = std::unique_ptr<smooth::GazeOptimizeAPI, OptimizerDeleter>;

// The tracking library where the module looks for it: a real one stays, otherwise the simulated
// one is put there. Returns what it will load.
bool layOutModuleFolder(const fs::path& dir, std::string& tracker, bool& simulated,
                        std::string& error) {
    const fs::path folder = dir / "tesvion" / "Quorvex";
    std::error_code code;
    fs::create_directories(folder / "tools", code);
    if (code) {
        error = "cannot make " + (folder / "tools").string() + ": " + code.message();
        return false;
    }
    switch (console::placeTrackingLibrary(CONSOLE_TRAKORA_PATH,
                                          folder / console::kTrackingLibraryName, error)) {
        case console::Placement::kReal:
            tracker = "tracking library in " + folder.string();
            simulated = false;
            return true;
        case console::Placement::kSimulated:
            tracker = "simulated tracking library";
            simulated = true;
            return true;
        default:
            return false;
    }
}

// The simulated tracker's call log tells where the module showed each target: the n-th target
// is the n-th point started for eye 1 since the calibration began. A real tracking library keeps
// no such log; then the targets are not drawn.
class SimulatorTargets : public console::TargetLocator {
  public:
    using CallCount = int (*)();
    using GetCall = int (*)(int, TrakoraSimCall*);
    SimulatorTargets(CallCount count, GetCall get) : count_(count), get_(get) {}

    void begin() override { first_ = count_ != nullptr ? count_() : 0; }

    bool locate(int index, float& x, float& y) override {
        if (count_ == nullptr || get_ == nullptr) {
            return false;
        }
        int seen = 0;
        for (int i = first_, n = count_(); i < n; ++i) {
            TrakoraSimCall call{};
            if (get_(i, &call) == 0 &&
                std::strcmp(call.name, "_Q_CALL_start_calibration_point") == 0 &&
                call.intCount >= 1 && call.ints[0] == 1 && call.floatCount >= 2 &&
                seen++ == index) {
                x = call.floats[0];
                y = call.floats[1];
                return true;
            }
        }
        return false;
    }

  private:
    CallCount count_;
    GetCall get_;
    int first_ = 0;
};

std::string emulatorSettings(int port, const std::string& bundle) {
    char threshold[32];
    std::snprintf(threshold, sizeof threshold, "%g", static_cast<double>(kThreshold));
    return std::string("{\n  \"accessKey\": \"") + kAccessKey +
           "\",\n  \"sn\": \"CONSOLE-SN-0001\",\n  \"scoreThreshold\": " + threshold +
           ",\n  \"uploadingInterval\": 0,\n  \"cloudApiHost\": \"127.0.0.1:" +
           std::to_string(port) + "\",\n  \"caBundle\": " + test_support::jsonText(bundle) +
           "\n}\n";
}

bool writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool copySettings(const std::string& from, const fs::path& to, std::string& error) {
    std::error_code code;
    if (fs::exists(to, code) && fs::equivalent(fs::u8path(from), to, code)) {
        return true;
    }
    std::ifstream in(fs::u8path(from), std::ios::binary);
    std::string text(kMaxSettingsBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (!in.eof() || text.size() > kMaxSettingsBytes) {
        error = "cannot read " + from + " (at most 64 KiB)";
        return false;
    }
    if (!writeText(to, text)) {
        error = "cannot write " + to.string();
        return false;
    }
    return true;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "console: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int parsed = parseOptions(console::utf8Arguments(argc, argv), options); parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    if (options.stopPid != 0) {
        if (!console::requestStop(options.stopPid)) {
            return fail("no console runs as process " + std::to_string(options.stopPid));
        }
        return 0;
    }
    std::atomic<bool> stop{false};
    const console::StopRequests stopRequests(stop);
    std::error_code code;
    // Paths are UTF-8 text here, and fs::path is made from them as such.
    fs::create_directories(fs::u8path(options.dir), code);
    const fs::path dir = fs::absolute(fs::u8path(options.dir), code).lexically_normal();
    if (code || !fs::is_directory(dir, code)) {
        return fail("cannot use " + options.dir + " as the working directory");
    }

    // The page first: a port in use is the likeliest reason not to start.
    console::WebServer server;
    std::string error;
    if (!server.listen(options.port, error)) {
        return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + error);
    }
    const std::string token = console::newToken();
    if (token.empty()) {
        return fail("no random source for the page's token");
    }
    const console::AccessGuard guard(
        server.port(),
        console::rememberToken((dir / ".console-tokens").string(), console::sha256Hex(token)));

    std::string tracker;
    bool simulated = false;
    if (!layOutModuleFolder(dir, tracker, simulated, error)) {
        return fail(error);
    }
    if (simulated && std::getenv("TRAKORA_SIM_POINT_DELAY_MS") == nullptr) {
        test_support::setEnvironment("TRAKORA_SIM_POINT_DELAY_MS", kSimulatedPointDelayMs);
    }

    // The cloud client's settings: the emulator's, or the user's.
    std::unique_ptr<cloud_emulator::CloudEmulator> emulator;
    std::string cloud;
    if (options.settings.empty()) {
        cloud_emulator::EmulatorOptions emulatorOptions;
        emulatorOptions.caBundlePath = (dir / "emulator-ca.pem").string();
        emulatorOptions.accessKey = kAccessKey;
        emulator = std::make_unique<cloud_emulator::CloudEmulator>(emulatorOptions);
        if (!emulator->start(&error)) {
            return fail("cannot start the cloud service emulator: " + error);
        }
        if (options.cloudDelayMs > 0) {
            const auto delay = cloud_emulator::Fault::delay(options.cloudDelayMs);
            emulator->setFault(cloud_emulator::kObjectStoreFaults, delay);
            emulator->setFault(cloud_emulator::kEyeImageRecordPath, delay);
        }
        if (!writeText(dir / "corvane.json",
                       emulatorSettings(emulator->port(), emulatorOptions.caBundlePath))) {
            return fail("cannot write " + (dir / "corvane.json").string());
        }
        cloud = "cloud service emulator at " + emulator->baseUrl();
    } else {
        if (!copySettings(options.settings, dir / "corvane.json", error)) {
            return fail(error);
        }
        cloud = "settings from " + options.settings;
    }

    // The module's folder and the cloud client's last collection time are relative to the
    // current directory: the console works inside its directory from here on.
    test_support::CurrentDirectory here(dir.string());

    test_support::LoadedLibrary module(CONSOLE_TESVION_PATH);
    test_support::LoadedLibrary smoother(CONSOLE_GLIDEMERE_PATH);
    test_support::LoadedLibrary client(CONSOLE_CORVANE_PATH);
    // The tracking library as the module loads it (one shared instance), for the simulator's call
    // log: where the module showed each calibration target.
    test_support::LoadedLibrary trackingLibrary(
        (dir / "tesvion" / "Quorvex" / console::kTrackingLibraryName).string());
    auto createTesvion = module.function<Tesvion* (*)()>("CreateTesvion");
    auto validateDevice = module.function<int (*)(bool*)>("ValidateDevice");
    auto create = smoother.function<smooth::GazeOptimizeAPI* (*)()>("CreatGazeOptimize");
    auto destroy = smoother.function<void (*)(smooth::GazeOptimizeAPI*)>("DestroyGazeOptimize");
    auto versions = smoother.function<const char* (*)()>("getVersions");
    auto init = client.function<int (*)(const char*)>("corvane_init");
    auto release = client.function<void (*)()>("corvane_release");
    auto notify = client.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
    if (createTesvion == nullptr || validateDevice == nullptr) {
        return fail("cannot load the device module: " + module.error());
    }
    if (create == nullptr || destroy == nullptr || versions == nullptr) {
        return fail("cannot load the gaze smoother: " + smoother.error());
    }
    if (init == nullptr || release == nullptr || notify == nullptr) {
        return fail("cannot load the cloud client: " + client.error());
    }
    auto callCount = trackingLibrary.function<int (*)()>("trakoraSimCallCount");
    auto getCall = trackingLibrary.function<int (*)(int, TrakoraSimCall*)>("trakoraSimGetCall");

    // The smoother's settings for the gaze plane (about -0.5..0.5): mode 0 a 100 ms window at
    // 120 Hz, mode 1 a fixation hold with a jump threshold of 0.02.
    Optimizer windowed(create(), OptimizerDeleter{destroy});
    Optimizer fixation(create(), OptimizerDeleter{destroy});
    if (!windowed || !fixation ||
        windowed->configure(0.02f, -0.5f, 0.5f, 0, 0, 0.01f, 100, 0.0f, 12, 0) != 0 ||
        fixation->configure(0.02f, -0.5f, 0.5f, 0, 0, 0.01f, 100, 0.0f, 12, 1) != 0) {
        return fail("the gaze smoother refused its settings");
    }

    const std::unique_ptr<Tesvion, DeviceDeleter> device(createTesvion());
    if (!device) {
        return fail("the device module made no device");
    }
    const int initResult = init(dir.string().c_str());
    if (initResult != 0) {
        std::fprintf(stderr, "console: the cloud client's start answered %d (see Corvane.log)\n",
                     initResult);
    }
    device->Initial();
    device->Start();

    console::GazeRing ring;
    console::GazeFeed feed(*device, *windowed, *fixation, ring);
    console::ConsoleApp app(ring, feed, server.figures());

    console::DeviceFacts facts;
    validateDevice(&facts.present);
    facts.firmware = device->GetFirmwareVersion();
    facts.serial = device->GetSerialNumber();
    facts.tracker = tracker;
    facts.smoother = versions();
    facts.cloud = cloud;
    facts.emulator = emulator != nullptr;
    facts.workDir = dir.string();
    facts.targetsKnown = callCount != nullptr && getCall != nullptr;
    app.setDevice(facts);

    SimulatorTargets targets(callCount, getCall);
    auto report = [&](int points, float leftScore, float rightScore) {
        CalibInfo info{};
        std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "eyehost-console 1.0");
        std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", facts.serial.c_str());
        std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", facts.serial.c_str());
        std::snprintf(info.firmwareVersion_A, sizeof info.firmwareVersion_A, "%s",
                      facts.firmware.c_str());
        std::snprintf(info.firmwareVersion_B, sizeof info.firmwareVersion_B, "%s",
                      facts.firmware.c_str());
        info.calibrationPoints = points;
        info.leftScore = leftScore;
        info.rightScore = rightScore;
        return notify(&info);
    };
    console::CalibrationRunner calibration(
        *device, (dir / "tesvion" / "Quorvex" / "tools" / "coe.dat").string(), targets, report,
        [&app](const console::CalibrationState& state) { app.setCalibration(state); });
    app.setCalibrationStarter(
        [&calibration](float left, float right) { return calibration.start(left, right); });
    // With the emulator, its object store tells when a pack has arrived, before the client
    // registers it and marks its row.
    console::QueueObserver::StoredNames storedNames;
    if (emulator) {
        storedNames = [&emulator] {
            std::vector<std::string> names;
            for (const cloud_emulator::StoredObject& object : emulator->objects()) {
                names.push_back(object.key.substr(object.key.find_last_of('/') + 1));
            }
            return names;
        };
    }
    console::QueueObserver observer(
        dir.string(),
        [&app](const console::QueueObserver::Snapshot& snapshot) { app.setQueue(snapshot); },
        storedNames);

    feed.start();
    observer.start();
    std::printf("Console page: http://127.0.0.1:%d/%s/\n", server.port(), token.c_str());
    std::printf("(%s; %s; working directory %s)\n", tracker.c_str(), cloud.c_str(),
                dir.string().c_str());
    std::fflush(stdout);
    server.run(app, guard, stop);

    std::printf("Stopping.\n");
    std::fflush(stdout);
    calibration.join();
    feed.stop();
    observer.stop();
    device->Stop();
    device->Release();
    release();
    return 0;
}
