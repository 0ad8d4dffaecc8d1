#include "calibration.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "diagnostic.h"
#include "module_folder.h"
#include "native_file.h"
#include "trakora_library.h"

namespace tesvion {

namespace {

struct Target {
    float x, y;
};

// Screen-plane targets in the order the user sees them.
constexpr Target kCalibrationTargets[kCalibrationTargetCount] = {
    {0.0f, -0.0699268f},        {0.1239062f, 0.05428199f}, {-0.1260858f, -0.1963205f},
    {-0.1239062f, 0.05428199f}, {0.1260858f, -0.1963205f},
};

constexpr int kEyeCount = 2;

// Module-wide calibration state, zero when the module is loaded.
struct CalibrationState {
    alignas(8) unsigned char block[kEyeCount][trakora::kCoefficientBlockSize] = {};
    alignas(8) unsigned char result[kEyeCount][trakora::kResultAreaSize] = {};
    int32_t pointCounter = 0;  // index of the next target
    // Set by the eyes' point-done callbacks on a library thread.
    std::atomic<bool> pointDone[kEyeCount] = {};
};

CalibrationState g_calibration;

class File {
  public:
    File(const std::string& path, const char* mode) : file_(platform::openFile(path, mode)) {}
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return file_; }
    // False when closing failed (buffered data may not have reached the file).
    bool close() {
        std::FILE* file = file_;
        file_ = nullptr;
        return file == nullptr || std::fclose(file) == 0;
    }

  private:
    std::FILE* file_;
};

bool bothPointsDone() {
    return g_calibration.pointDone[0].load() && g_calibration.pointDone[1].load();
}

// A file another program holds for a moment (a virus scanner or an indexer looking at the new
// file) lets go within a few tries; the whole attempt is repeated after these pauses, each a
// multiple of the one before. The host's thread waits at most their sum.
constexpr int kSaveAttempts = 4;
constexpr std::chrono::milliseconds kFirstSavePause{10};
constexpr int kSavePauseFactor = 3;

// Writes both blocks to a temporary file beside the coefficient file and only then puts it in
// the old file's place, so a failure or a crash half-way leaves the earlier calibration whole.
bool writeCoefficientFile(const std::string& path, const std::string& temporary) {
    File file(temporary, "wb");
    if (file.get() == nullptr) {
        return false;
    }
    bool written = true;
    for (auto& block : g_calibration.block) {
        written = written && std::fwrite(block, 1, sizeof block, file.get()) == sizeof block;
    }
    written = written && platform::syncToDisk(file.get());
    written = file.close() && written;
    if (!written || !platform::replaceFile(temporary, path)) {
        platform::removeFile(temporary);
        return false;
    }
    return true;
}

void saveCoefficients() {
    const std::string path = coefficientFilePath();
    const std::string temporary = path + ".tmp";
    auto pause = kFirstSavePause;
    for (int attempt = 1; !writeCoefficientFile(path, temporary); ++attempt) {
        if (attempt == kSaveAttempts) {
            reportPathProblem(
                "cannot store the calibration (it lasts only until the module is unloaded) in",
                path);
            return;
        }
        std::this_thread::sleep_for(pause);
        pause *= kSavePauseFactor;
    }
}

}  // namespace

void initialCalibration(int& pointCount) {
    pointCount = kHostCalibrationPoints;
    g_calibration.pointCounter = 0;
    const auto setDefault = trackingLibrary().entry().setDefaultCalibration;
    if (setDefault != nullptr) {
        for (int eye = 1; eye <= kEyeCount; ++eye) {
            setDefault(eye, -0.5f, 0.5f, -0.5f, 0.5f, 0);
        }
    }
}

void startCalibration() {
    const auto start = trackingLibrary().entry().startCalibration;
    if (start != nullptr) {
        start(kCalibrationTargetCount, 20);
    }
}

void collectCalibrationPoint(void* context) {
    const int32_t index = g_calibration.pointCounter;
    if (index < 0 || index >= kCalibrationTargetCount) {
        // The library was set up for five points: the host's further points are acknowledged
        // without asking it for targets it does not expect.
        return;
    }
    const auto startPoint = trackingLibrary().entry().startCalibrationPoint;
    if (startPoint != nullptr) {
        const float* target = &kCalibrationTargets[index].x;
        startPoint(1, index + 1, target, IgnoreCallback, context, OnPointDoneLeft, context);
        startPoint(2, index + 1, target, IgnoreCallback, context, OnPointDoneRight, context);
        // A callback that came before this loop has already set its flag.
        while (!bothPointsDone()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    g_calibration.pointDone[0].store(false);
    g_calibration.pointDone[1].store(false);
    ++g_calibration.pointCounter;
}

void computeCalibration() {
    const TrakoraEntryPoints& entry = trackingLibrary().entry();
    if (entry.computeCalibration != nullptr) {
        for (int eye = 1; eye <= kEyeCount; ++eye) {
            entry.computeCalibration(eye, g_calibration.block[eye - 1],
                                     g_calibration.result[eye - 1], 0);
        }
    }
    if (entry.completeCalibration != nullptr) {
        entry.completeCalibration();
    }
    // Saved whether or not the library is there; a folder that cannot take the file keeps the
    // calibration in memory only.
    saveCoefficients();
}

void startTrackingBothEyes() {
    const auto startTracking = trackingLibrary().entry().startTracking;
    if (startTracking != nullptr) {
        for (int eye = 1; eye <= kEyeCount; ++eye) {
            startTracking(eye, g_calibration.block[eye - 1]);
        }
    }
}

void loadCoefficients() {
    const std::string path = coefficientFilePath();
    File file(path, "rb");
    if (file.get() == nullptr) {
        // No file is the usual state before the first calibration; one that is there but
        // cannot be read leaves tracking without the stored calibration.
        if (platform::pathExists(path)) {
            reportPathProblem("cannot read the stored calibration from", path);
        }
        return;
    }
    // A short file fills the blocks as far as it reaches; the rest keeps its contents.
    for (auto& block : g_calibration.block) {
        if (std::fread(block, 1, sizeof block, file.get()) != sizeof block) {
            break;
        }
    }
}

void OnPointDoneLeft(void* /*context*/, int /*code*/, const void* /*data*/) {
    g_calibration.pointDone[0].exchange(true);
}

void OnPointDoneRight(void* /*context*/, int /*code*/, const void* /*data*/) {
    g_calibration.pointDone[1].exchange(true);
}

}  // namespace tesvion
