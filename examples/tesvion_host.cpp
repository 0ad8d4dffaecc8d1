// Tesvion quick start: what the eye-tracking runtime host does with the device module. The host
// loads the module at run time and talks to it only through the Tesvion interface class.
// Usage: tesvion_host [path of libTesvion.so] [--calibrate]
// --calibrate runs a user calibration, which needs the maker's tracking library in the module
// folder (tesvion/Quorvex/ below the current directory) and a user looking at the targets.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "tesvion.h"

namespace {

// The user calibration: ten points, of which the first five show a target and block until the
// tracking library has finished it for both eyes.
void calibrate(Tesvion* device) {
    int points = 0;
    device->InitialCalibration(points);  // points = 10
    device->StartCalibration(0);
    for (int i = 0; i < points; ++i) {
        const ViveSR::anipal::Eye::Vector3 target{0.0f, 0.0f, 1.0f};  // shown by the module
        device->CollectCalibrationData(0, target);
    }
    device->ComputeCalibrationData(0);  // stores coe.dat in the module folder
    device->StopCalibration(0);         // tracking resumes with the new coefficients
}

}  // namespace

int main(int argc, char** argv) {
    const char* modulePath = argc > 1 ? argv[1] : "libTesvion.so";
    void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", modulePath, dlerror());
        return 1;
    }
    auto create = reinterpret_cast<Tesvion* (*)()>(dlsym(module, "CreateTesvion"));
    auto validate = reinterpret_cast<int (*)(bool*)>(dlsym(module, "ValidateDevice"));
    if (create == nullptr || validate == nullptr) {
        std::fprintf(stderr, "%s is not the device module\n", modulePath);
        return 1;
    }

    bool present = false;
    validate(&present);
    std::printf("tracker plugged in: %s\n", present ? "yes" : "no");

    // The host owns the object; the module never deletes it. The interface has no virtual
    // destructor, so a host keeps its device objects for as long as the module stays loaded.
    Tesvion* device = create();
    device->Initial();  // binds the maker's tracking library, when it is in the module folder
    device->Start();    // stored coefficients, camera, gaze stream, tracking
    for (int i = 0; i < 3; ++i) {  // once per host frame; never blocks
        ViveSR::anipal::Eye::VerboseData data{};
        unsigned frame = 0;
        unsigned time = 0;
        device->Process({640, 480}, data, nullptr, frame, time);
        std::printf("frame %u time %u combined gaze (%.3f, %.3f, %.3f) mask %llu\n", frame, time,
                    data.combined.direction[0], data.combined.direction[1],
                    data.combined.direction[2],
                    static_cast<unsigned long long>(data.combined.mask));
    }
    if (argc > 2 && std::strcmp(argv[2], "--calibrate") == 0) {
        calibrate(device);
    }
    device->Stop();
    device->Release();  // unloads the tracking library
    return 0;
}
