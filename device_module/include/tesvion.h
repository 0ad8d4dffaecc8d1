// Host interface of the device module.
//
// The eye-tracking runtime host loads the module at run time, obtains one device object from
// CreateTesvion() and drives it only through the virtual operations below, in this order:
// Initial, Start, Process once per frame, the calibration operations when the user calibrates,
// Stop, Release. The module never destroys the object it hands out.
//
// Every int result is 0 and Process returns true: the module reports no errors. Tracking state
// is module-wide (one set per loaded module), shared by all device objects.
#pragma once

#include <cstdint>
#include <string>

#include "tesvion_export.h"

// Opaque to the module: the host passes it to the device object's constructor.
class SRIEventHandler;

namespace ViveSR {
namespace anipal {
namespace Eye {

struct Vector3 {
    float x, y, z;
};

// Validity bits of EyeBlock::mask. Only bits 0 to 4 belong to the module; the host owns the rest.
enum EyeValidity : uint64_t {
    kOriginValid = 1u << 0,
    kDirectionValid = 1u << 1,
    kPupilDiameterValid = 1u << 2,
    kOpennessValid = 1u << 3,
    kPupilPositionValid = 1u << 4,
};

// One eye's data as the host lays it out (48 bytes).
struct EyeBlock {
    uint64_t mask;
    float origin[3];
    float direction[3];  // unit vector, z towards the scene, x mirrored
    float pupilDiameter;
    float openness;  // 0 closed .. 1 open
    float pupilPosition[2];
};

// Filled in place by Process: left (eye 1), right (eye 2) and combined gaze. The host's further
// data after the three blocks is never written by the module.
struct VerboseData {
    EyeBlock left;
    EyeBlock right;
    EyeBlock combined;
    unsigned char hostData[64];
};

static_assert(sizeof(EyeBlock) == 48, "eye block is 48 bytes");
static_assert(sizeof(VerboseData) == 3 * 48 + 64, "three eye blocks and the host's data");

}  // namespace Eye
}  // namespace anipal
}  // namespace ViveSR

// The host's abstract device. The order of the virtual operations is the binary contract with
// the host and must not change. No data members, no virtual destructor.
class TESVION_EXPORT Tesvion {
  public:
    struct Resolution {
        int width;
        int height;
    };

    Tesvion();
    Tesvion(const Tesvion& other);
    Tesvion(Tesvion&& other) noexcept;
    Tesvion& operator=(const Tesvion& other);
    Tesvion& operator=(Tesvion&& other) noexcept;

    // Binds the tracking library in the module folder and initialises it.
    virtual int Initial() = 0;
    // Releases and unloads the tracking library; the device object stays valid.
    virtual int Release() = 0;
    // Loads the stored coefficients, starts the camera, the gaze stream and tracking.
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // Converts the latest gaze sample into `data`; `frame` receives the sample counter and
    // `time` the sample time. `resolution` and `buffer` are ignored. Never blocks.
    virtual bool Process(Resolution resolution, ViveSR::anipal::Eye::VerboseData& data,
                         char* buffer, unsigned int& frame, unsigned int& time) = 0;
    virtual std::string GetFirmwareVersion() = 0;
    virtual std::string GetSerialNumber() = 0;
    virtual int UpdateTimeSync(bool enable) = 0;
    virtual int GetSystemClock(int* clock) = 0;
    // Resets both eyes to the default calibration; `pointCount` receives the points to collect.
    virtual int InitialCalibration(int& pointCount) = 0;
    virtual int ConfigIPDSetting(int eye, float ipd) = 0;
    virtual int ClearCalibration(int eye) = 0;
    virtual int ReleaseCalibration(int eye) = 0;
    virtual int StartCalibration(int eye) = 0;
    virtual int GetResult(int eye) = 0;
    // Shows the next target to both eyes and blocks until the tracking library has finished it.
    virtual int CollectCalibrationData(int eye, ViveSR::anipal::Eye::Vector3 target) = 0;
    // Computes both eyes' coefficients and stores them in the module folder.
    virtual int ComputeCalibrationData(int eye) = 0;
    // Resumes tracking with the new coefficients.
    virtual int StopCalibration(int eye) = 0;
    virtual bool IsUserNeedCalibration() = 0;
};

extern "C" {

// A new device object on the heap. Ownership passes to the host; the module never deletes it.
TESVION_EXPORT Tesvion* CreateTesvion();

// Writes to *present whether a supported tracker is plugged in; returns 0.
TESVION_EXPORT int ValidateDevice(bool* present);

// Text for a result code. The module has no messages: every code yields an empty text.
// The host looks this entry point up by its unmangled name and calls it as a C++ function
// returning std::string, so the return type is part of the binary interface and cannot become a
// C type. Clang warns about a C++ class returned with C linkage; the warning is silenced here,
// for this declaration alone.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
TESVION_EXPORT std::string GetErrorMessage(int code);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // extern "C"
