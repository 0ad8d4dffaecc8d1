// The device object. It carries no tracking state: every operation acts on the module-wide
// binding, gaze exchange and calibration state, whatever the calling order.
#include "tesvion_sample.h"

#include "calibration.h"
#include "diagnostic.h"
#include "gaze_exchange.h"
#include "messages.h"
#include "module_folder.h"
#include "native_path.h"
#include "trakora_library.h"

using tesvion::trackingLibrary;

Tesvion::Tesvion() = default;
Tesvion::Tesvion(const Tesvion&) = default;
Tesvion::Tesvion(Tesvion&&) noexcept = default;
Tesvion& Tesvion::operator=(const Tesvion&) = default;
Tesvion& Tesvion::operator=(Tesvion&&) noexcept = default;

TesvionSample::TesvionSample(SRIEventHandler* /*handler*/) {}

TesvionSample::TesvionSample(const TesvionSample& other)
    : Tesvion(other), reserved_(other.reserved_) {}

TesvionSample& TesvionSample::operator=(const TesvionSample& other) {
    Tesvion::operator=(other);
    reserved_ = other.reserved_;
    return *this;
}

TesvionSample::~TesvionSample() = default;

int TesvionSample::Initial() {
    try {
        tesvion::TrakoraLibrary& library = trackingLibrary();
        library.load(tesvion::trackingLibraryPath());
        if (library.entry().initSdk != nullptr) {
            const std::string tools = tesvion::toolsFolder();
            // The library reads its folder as narrow text; a folder that has no such text
            // would be read as another one, so the library is not initialised at all.
            std::string text;
            if (tesvion::platform::narrowLibraryText(tools, text)) {
                library.entry().initSdk(text.c_str(), 3, 0);
            } else {
                tesvion::reportPathProblem(
                    "cannot initialise the tracking library: no narrow name for its folder", tools);
            }
        }
    } catch (...) {
        // Only the folder's text can fail (out of memory); the host learns nothing either way.
    }
    return 0;
}

int TesvionSample::Release() {
    tesvion::TrakoraLibrary& library = trackingLibrary();
    if (library.entry().release != nullptr) {
        library.entry().release();
    }
    library.unload();
    return 0;
}

int TesvionSample::Start() {
    try {
        tesvion::loadCoefficients();
    } catch (...) {
    }
    const tesvion::TrakoraEntryPoints& entry = trackingLibrary().entry();
    if (entry.startCamera != nullptr) {
        entry.startCamera(tesvion::IgnoreCallback, this);
    }
    if (entry.startEyeGazeCallbackEx != nullptr) {
        entry.startEyeGazeCallbackEx(tesvion::OnGazeRecord, this);
    }
    tesvion::startTrackingBothEyes();
    return 0;
}

int TesvionSample::Stop() {
    const tesvion::TrakoraEntryPoints& entry = trackingLibrary().entry();
    if (entry.stopTracking != nullptr) {
        entry.stopTracking();
    }
    if (entry.stopEyeCallback != nullptr) {
        entry.stopEyeCallback(3);
    }
    if (entry.stopCamera != nullptr) {
        entry.stopCamera();
    }
    return 0;
}

bool TesvionSample::Process(Resolution /*resolution*/, ViveSR::anipal::Eye::VerboseData& data,
                            char* /*buffer*/, unsigned int& frame, unsigned int& time) {
    tesvion::processGaze(data, frame, time);
    return true;
}

std::string TesvionSample::GetFirmwareVersion() {
    try {
        return tesvion::firmwareVersionText();
    } catch (...) {
        return std::string();
    }
}

std::string TesvionSample::GetSerialNumber() {
    try {
        return tesvion::serialNumberText();
    } catch (...) {
        return std::string();
    }
}

int TesvionSample::UpdateTimeSync(bool /*enable*/) {
    return 0;
}

int TesvionSample::GetSystemClock(int* /*clock*/) {
    return 0;
}

int TesvionSample::InitialCalibration(int& pointCount) {
    tesvion::initialCalibration(pointCount);
    return 0;
}

int TesvionSample::ConfigIPDSetting(int /*eye*/, float /*ipd*/) {
    return 0;
}

int TesvionSample::ClearCalibration(int /*eye*/) {
    return 0;
}

int TesvionSample::ReleaseCalibration(int /*eye*/) {
    return 0;
}

int TesvionSample::StartCalibration(int /*eye*/) {
    tesvion::startCalibration();
    return 0;
}

int TesvionSample::GetResult(int /*eye*/) {
    return 0;
}

int TesvionSample::CollectCalibrationData(int /*eye*/, ViveSR::anipal::Eye::Vector3 /*target*/) {
    tesvion::collectCalibrationPoint(this);
    return 0;
}

int TesvionSample::ComputeCalibrationData(int /*eye*/) {
    try {
        tesvion::computeCalibration();
    } catch (...) {
    }
    return 0;
}

int TesvionSample::StopCalibration(int /*eye*/) {
    tesvion::startTrackingBothEyes();
    return 0;
}

bool TesvionSample::IsUserNeedCalibration() {
    return false;
}

extern "C" Tesvion* CreateTesvion() {
    try {
        // Ownership passes to the host, which is why this is a plain new.
        return new TesvionSample(nullptr);
    } catch (...) {
        return nullptr;
    }
}
