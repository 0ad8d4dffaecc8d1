/*
 * Builds a SimulatedDevice: lays out a folder holding a copy of the simulator, loads that copy and
 * then the module, drives one device through Initial and Start, and reads the simulator's call log
 * to learn the gaze callback and context the module registered. close undoes this in reverse, so
 * the module is unloaded before the simulator.
 */
#include "test_support/simulated_device.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "trakora_sim_control.h"

namespace fs = std::filesystem;

namespace test_support {

bool SimulatedDevice::open(const std::string& dir, const std::string& modulePath,
                           const std::string& simulatorPath) {
    // The module loads the tracking library by its platform file name from this folder.
    const fs::path folder = fs::path(dir) / "tesvion" / "Quorvex";
    const fs::path copy = folder / fs::path(simulatorPath).filename();
    std::error_code error;
    // tools lies below folder, so this creates folder too; the one error_code lets each later step
    // run only when every step before it succeeded.
    fs::create_directories(folder / "tools", error);
    if (!error) {
        // copy_file without options fails when the copy already exists, so dir must not already
        // hold one from an earlier open.
        fs::copy_file(simulatorPath, copy, error);
    }
    if (!error) {
        fs::current_path(dir, error);
    }
    if (error) {
        std::fprintf(stderr, "cannot lay out the module folder in %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return false;
    }
    // The copy in the laid-out folder is loaded, not simulatorPath, so the controls bound below
    // belong to the library the module finds there.
    simulator = std::make_unique<LoadedLibrary>(copy.string());
    module = std::make_unique<LoadedLibrary>(modulePath);
    const auto setStreaming = simulator->function<void (*)(int)>("trakoraSimSetStreaming");
    const auto makeRecord = simulator->function<void (*)(void*)>("trakoraSimMakeRecord");
    const auto count = simulator->function<int (*)()>("trakoraSimCallCount");
    const auto get = simulator->function<int (*)(int, TrakoraSimCall*)>("trakoraSimGetCall");
    const auto create = module->function<Tesvion* (*)()>("CreateTesvion");
    if (setStreaming == nullptr || makeRecord == nullptr || count == nullptr || get == nullptr ||
        create == nullptr) {
        std::fprintf(stderr, "%s%s\n", simulator->error().c_str(), module->error().c_str());
        return false;
    }
    // Streaming goes off before the device starts, so no simulator thread delivers records once
    // the callback is registered.
    setStreaming(0);
    makeRecord(record);
    device = create();
    device->Initial();
    device->Start();
    // The whole log is scanned, so when the callback was registered more than once the last entry
    // wins.
    for (int i = 0; i < count(); ++i) {
        TrakoraSimCall call{};
        get(i, &call);
        if (std::strcmp(call.name, "_Q_CALL_start_eye_gaze_callback_ex") == 0) {
            callback = reinterpret_cast<TrakoraGaze>(const_cast<void*>(call.pointers[0]));
            context = const_cast<void*>(call.pointers[1]);
        }
    }
    if (callback == nullptr) {
        std::fprintf(stderr, "the module registered no gaze callback with the simulator\n");
        return false;
    }
    return true;
}

void SimulatedDevice::close() {
    if (device != nullptr) {
        // Stop precedes Release, and both precede unloading the module, whose code the device
        // runs.
        device->Stop();
        device->Release();
        device = nullptr;
    }
    callback = nullptr;
    context = nullptr;
    module.reset();
    simulator.reset();
}

}  // namespace test_support
