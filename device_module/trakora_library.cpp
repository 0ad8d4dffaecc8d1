#include "trakora_library.h"

#include "diagnostic.h"
#include "native_file.h"

namespace tesvion {

namespace {

TrakoraLibrary g_library;

template <typename Function>
void bind(platform::NativeLibrary library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(platform::findSymbol(library, name));
}

}  // namespace

TrakoraLibrary& trackingLibrary() {
    return g_library;
}

TrakoraLibrary::~TrakoraLibrary() {
    unload();
}

void TrakoraLibrary::load(const std::string& path) {
    // An empty path is a failed load (the system would take it for the main program).
    std::string failure;
    handle_ = path.empty() ? nullptr : platform::openLibrary(path, failure);
    if (handle_ == nullptr) {
        // No library in the module folder is a set-up without a tracker; one that is there
        // but does not load (damaged, for another processor, a dependency missing) is a fault.
        if (!path.empty() && platform::pathExists(path)) {
            reportPathProblem("cannot load the tracking library", path, failure);
        }
        return;
    }
    // Looked up in the order of the library's documentation. The cancel entry point is looked
    // up like the others but never called, so it is not kept.
    bind(handle_, "_Q_CALL_init_sdk", entry_.initSdk);
    bind(handle_, "_Q_CALL_start_camera", entry_.startCamera);
    bind(handle_, "_Q_CALL_start_eye_gaze_callback_ex", entry_.startEyeGazeCallbackEx);
    bind(handle_, "_Q_CALL_start_tracking", entry_.startTracking);
    bind(handle_, "_Q_CALL_stop_tracking", entry_.stopTracking);
    bind(handle_, "_Q_CALL_stop_eye_callback", entry_.stopEyeCallback);
    bind(handle_, "_Q_CALL_stop_camera", entry_.stopCamera);
    bind(handle_, "_Q_CALL_release", entry_.release);
    bind(handle_, "_Q_CALL_set_default_calibration", entry_.setDefaultCalibration);
    bind(handle_, "_Q_CALL_start_calibration", entry_.startCalibration);
    bind(handle_, "_Q_CALL_start_calibration_point", entry_.startCalibrationPoint);
    (void)platform::findSymbol(handle_, "_Q_CALL_cancel_calibration_point");
    bind(handle_, "_Q_CALL_compute_calibration", entry_.computeCalibration);
    bind(handle_, "_Q_CALL_complete_calibration", entry_.completeCalibration);
}

void TrakoraLibrary::unload() {
    if (handle_ == nullptr) {
        return;
    }
    platform::closeLibrary(handle_);
    handle_ = nullptr;
    entry_ = TrakoraEntryPoints();
}

void IgnoreCallback(void* /*context*/, int /*code*/, const void* /*data*/) {}

}  // namespace tesvion
