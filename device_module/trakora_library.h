// Binding of the maker's tracking library: one table of entry points, filled in one place, and
// the owner of the library handle. Module-wide: one binding per loaded module.
//
// Not synchronised. Initial, Start, Stop, Release and the calibration operations run on the
// host's thread and never overlap; the library's threads only call back into the module.
#pragma once

#include "dynamic_library.h"
#include "trakora_api.h"

namespace tesvion {

// The entry points the module calls; an empty slot means "not found" and skips its calls.
struct TrakoraEntryPoints {
    TrakoraInitSdk initSdk = nullptr;
    TrakoraStartCamera startCamera = nullptr;
    TrakoraStartEyeGazeCallbackEx startEyeGazeCallbackEx = nullptr;
    TrakoraStartTracking startTracking = nullptr;
    TrakoraStopTracking stopTracking = nullptr;
    TrakoraStopEyeCallback stopEyeCallback = nullptr;
    TrakoraStopCamera stopCamera = nullptr;
    TrakoraRelease release = nullptr;
    TrakoraSetDefaultCalibration setDefaultCalibration = nullptr;
    TrakoraStartCalibration startCalibration = nullptr;
    TrakoraStartCalibrationPoint startCalibrationPoint = nullptr;
    TrakoraComputeCalibration computeCalibration = nullptr;
    TrakoraCompleteCalibration completeCalibration = nullptr;
};

// Owns the handle of the loaded tracking library and its entry points.
class TrakoraLibrary {
  public:
    constexpr TrakoraLibrary() = default;
    // Unloads a library the host never released, so none of its threads outlives the module.
    ~TrakoraLibrary();
    TrakoraLibrary(const TrakoraLibrary&) = delete;
    TrakoraLibrary& operator=(const TrakoraLibrary&) = delete;

    // Loads the library at `path` and binds every entry point anew. A library loaded before
    // keeps its reference (a second load raises the system's count, as the host expects), so
    // slots bound earlier stay valid. A failed load (or an empty path) empties the handle but
    // leaves the slots.
    void load(const std::string& path);
    // Unloads the library and empties every slot; does nothing when no library is held.
    void unload();

    bool loaded() const { return handle_ != nullptr; }
    const TrakoraEntryPoints& entry() const { return entry_; }

  private:
    platform::NativeLibrary handle_ = nullptr;
    TrakoraEntryPoints entry_;
};

// The module's one binding.
TrakoraLibrary& trackingLibrary();

// The camera-status callback and the calibration points' "ignore" callback: nothing to do.
void IgnoreCallback(void* context, int code, const void* data);

}  // namespace tesvion
