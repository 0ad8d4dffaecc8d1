// The simulated tracking library: every entry point the device module binds, behaving as the
// module relies on, plus the test control interface.
//
// All state lives in one static object. Its destructor runs when the library is unloaded and
// joins the library's threads, so none of them outlives the code it runs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <vector>

#include "eye_capture.h"
#include "gaze_stream.h"
#include "point_scheduler.h"
#include "sim_export.h"
#include "sim_platform.h"
#include "sim_settings.h"
#include "trakora_api.h"
#include "trakora_sim_control.h"

namespace trakora_sim {
namespace {

// Reads a function pointer's bits into a data pointer with memcpy so the pointer can be logged in
// the pointers array. The static_assert stops the build on a platform where the two sizes differ,
// where this copy would be wrong.
template <typename Function>
const void* functionAddress(Function function) {
    static_assert(sizeof(Function) == sizeof(const void*), "function pointers fit a pointer");
    const void* address;
    std::memcpy(&address, &function, sizeof address);
    return address;
}

// Builds one call-log entry; arguments that do not fit the entry's arrays are left out.
class CallEntry {
  public:
    // call_ is zero-initialised and strncpy copies at most one byte less than the array, so the
    // name stays terminated even when it is cut short. The same holds for text below.
    explicit CallEntry(const char* name) { std::strncpy(call_.name, name, sizeof call_.name - 1); }
    // Each appender writes into the next free slot and counts up to four, silently dropping
    // further values. It returns the entry so calls chain in argument order. No entry point here
    // logs more than two ints, four floats or four pointers, so nothing is dropped today.
    CallEntry& integer(int value) {
        if (call_.intCount < 4) {
            call_.ints[call_.intCount++] = value;
        }
        return *this;
    }
    CallEntry& real(float value) {
        if (call_.floatCount < 4) {
            call_.floats[call_.floatCount++] = value;
        }
        return *this;
    }
    CallEntry& pointer(const void* value) {
        if (call_.pointerCount < 4) {
            call_.pointers[call_.pointerCount++] = value;
        }
        return *this;
    }
    template <typename Function>
    CallEntry& function(Function value) {
        return pointer(functionAddress(value));
    }
    CallEntry& text(const char* value) {
        if (value != nullptr) {
            std::strncpy(call_.text, value, sizeof call_.text - 1);
        }
        return *this;
    }
    // Copies a whole block of kCoefficientBlockSize bytes from the given address, so a non-null
    // pointer must reach that far. A null pointer leaves the copy empty, which getCallBlock later
    // reports as -1.
    CallEntry& block(const void* value) {
        if (value != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(value);
            block_.assign(bytes, bytes + trakora::kCoefficientBlockSize);
        }
        return *this;
    }

    const TrakoraSimCall& call() const { return call_; }
    const std::vector<unsigned char>& blockCopy() const { return block_; }

  private:
    TrakoraSimCall call_{};
    std::vector<unsigned char> block_;
};

bool isEye(int eye) {
    return eye == 1 || eye == 2;
}

// Keeps the call log, compute counts, calibration count and image folder under one mutex. It also
// owns the gaze stream and point scheduler, which the entry points reach through stream() and
// points().
class Simulator {
  public:
    // Members initialise in declaration order, and settings_ is declared before stream_ and
    // points_, so both are built from the settings read here. Moving settings_ below them would
    // feed them uninitialised values.
    Simulator()
        : settings_(SimSettings::fromEnvironment()),
          stream_(settings_.seed, settings_.rateHz, settings_.streaming),
          points_(settings_.pointDelayMs, settings_.pointOrder) {}

    // Takes the entry by value and moves it into the log, so its copied block is not copied a
    // second time.
    void log(CallEntry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(entry));
    }

    // The environment is read before the lock is taken, then the log, compute counts, calibration
    // count and folder are cleared together. The stream and scheduler are reconfigured outside the
    // lock since they guard themselves. releaseHolds runs last, after the new delay and order are
    // in place.
    void reset() {
        SimSettings settings = SimSettings::fromEnvironment();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            settings_ = settings;
            calls_.clear();
            computeCount_[0] = computeCount_[1] = 0;
            calibrations_ = 0;
            calibrationFolder_.clear();
        }
        stream_.setStreamingForNextStart(settings.streaming);
        stream_.setRateHz(settings.rateHz);
        stream_.reseed(settings.seed);
        stream_.resetDelivered();
        points_.setDelayMs(settings.pointDelayMs);
        points_.setOrder(settings.pointOrder);
        points_.releaseHolds();
    }

    int callCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(calls_.size());
    }

    // Copies the fixed-size record out. An out-of-range index or a null out yields -1 and leaves
    // out untouched.
    int getCall(int index, TrakoraSimCall* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (out == nullptr || index < 0 || index >= static_cast<int>(calls_.size())) {
            return -1;
        }
        *out = calls_[index].call();
        return 0;
    }

    // Returns how many bytes were copied. For example, a size of 10 copies 10 bytes when the
    // stored block is at least that long, and a negative size gives 0. A null out still returns
    // the count without copying. Entries logged without a block give -1.
    int getCallBlock(int index, void* out, int size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < 0 || index >= static_cast<int>(calls_.size())) {
            return -1;
        }
        const std::vector<unsigned char>& block = calls_[index].blockCopy();
        if (block.empty()) {
            return -1;
        }
        int count = size < 0 ? 0 : std::min(size, static_cast<int>(block.size()));
        if (out != nullptr && count > 0) {
            std::memcpy(out, block.data(), count);
        }
        return count;
    }

    // Writes the recognisable coefficients of the header into `block` and a result area.
    void computeCoefficients(int eye, void* block, void* resultArea) {
        // The count is taken under the lock but the block is written outside it. eye must be 1 or
        // 2 because it indexes computeCount_, and the caller checks that with isEye first.
        int count;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            count = ++computeCount_[eye - 1];
        }
        if (block != nullptr) {
            auto* bytes = static_cast<unsigned char*>(block);
            // Each byte is eye*31 + i*7 + count, kept modulo 256 by the cast. For eye 1 on its
            // first computation, byte 0 is 32 and byte 2 is 46, so tests can tell eyes and
            // repeated computations apart.
            for (int i = 0; i < trakora::kCoefficientBlockSize; ++i) {
                bytes[i] = static_cast<unsigned char>(eye * 31 + i * 7 + count);
            }
        }
        if (resultArea != nullptr) {
            // Eye, calibration count, then accuracy and precision in degrees, points used.
            int32_t result[7] = {eye, count, 0, 0, 5, 0, 0};
            // The floats go into the int32 array by memcpy, which keeps their bit patterns. Eye 1
            // gets 0.6 and eye 2 gets 0.7 as accuracy.
            float accuracy = 0.5f + 0.1f * static_cast<float>(eye);
            float precision = 0.2f;
            std::memcpy(&result[2], &accuracy, sizeof accuracy);
            std::memcpy(&result[3], &precision, sizeof precision);
            static_assert(sizeof result == trakora::kResultAreaSize, "result area size");
            std::memcpy(resultArea, result, sizeof result);
        }
    }

    // Stores the seed under the lock so image jobs made afterwards use it, then reseeds the stream
    // outside the lock.
    void reseed(uint64_t seed) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            settings_.seed = seed;
        }
        stream_.reseed(seed);
    }

    // A calibration starts: its points' images go to a new folder below the image folder,
    // when images are on and the folder can be made.
    void startCalibration() {
        // Numbers this calibration and copies the settings under the lock. The filesystem work
        // then runs without the lock, so logging and the other entry points are not blocked by it.
        SimSettings settings;
        int calibration;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calibration = ++calibrations_;
            calibrationFolder_.clear();
            settings = settings_;
        }
        if (!settings.images) {
            return;
        }
        // The folder is found now, on the caller's thread: the current directory may change
        // before the points complete.
        std::filesystem::path root = settings.imageDir;
        std::error_code error;
        root = std::filesystem::absolute(root, error);
        if (error) {
            std::fprintf(stderr, "trakora_sim: no current directory for the eye images: %s\n",
                         error.message().c_str());
            return;
        }
        // The folder is kept only if calibrations_ still equals this call's number. If another
        // calibration started in the meantime, its folder stands and this one is dropped.
        std::filesystem::path folder = newCalibrationFolder(platform::reachableFolder(root));
        std::lock_guard<std::mutex> lock(mutex_);
        if (calibrations_ == calibration) {
            calibrationFolder_ = std::move(folder);
        }
    }

    // The calibration ends: later points write no images until the next one starts.
    void endCalibration() {
        std::lock_guard<std::mutex> lock(mutex_);
        calibrationFolder_.clear();
    }

    // What finishing `eye`'s point writes: its eye image, or nothing when the point gets none.
    std::function<void()> imageJob(int eye, int pointNumber, const float* target) {
        // Every value is copied under the lock into a capture owned by the returned lambda. The
        // job therefore writes with the folder, seed, count and size of this moment, even if a
        // reset or the end of the calibration follows. An empty function means no image.
        std::lock_guard<std::mutex> lock(mutex_);
        if (calibrationFolder_.empty() || !isEye(eye) || pointNumber < 1 ||
            pointNumber > kMaxImagePoint) {
            return {};
        }
        PointCapture capture;
        capture.folder = calibrationFolder_;
        capture.seed = settings_.seed;
        capture.calibration = calibrations_;
        capture.eye = eye;
        capture.point = pointNumber;
        // A null target leaves the capture's default target; a non-null one must hold at least two
        // floats.
        if (target != nullptr) {
            capture.targetX = target[0];
            capture.targetY = target[1];
        }
        capture.width = settings_.imageSize.width;
        capture.height = settings_.imageSize.height;
        return [capture = std::move(capture)] { writePointImage(capture); };
    }

    GazeStream& stream() { return stream_; }
    PointScheduler& points() { return points_; }

  private:
    std::mutex mutex_;
    // Guarded by mutex_:
    SimSettings settings_;
    std::vector<CallEntry> calls_;
    int computeCount_[2] = {0, 0};
    int calibrations_ = 0;  // calibrations started since loading or the last reset
    std::filesystem::path calibrationFolder_;  // empty: points write no images
    // Thread-safe on their own; destroyed first, which joins their threads.
    GazeStream stream_;
    PointScheduler points_;
};

// Built when the library loads, so the environment settings are read then and afterwards only by
// trakoraSimReset.
Simulator simulator;

// No exception leaves an entry point: the caller is C code.
template <typename Body>
int guarded(Body body) {
    // Catching everything turns any exception, such as an allocation failure while logging, into
    // -1. The void control functions discard that value.
    try {
        return body();
    } catch (...) {
        return -1;
    }
}

}  // namespace
}  // namespace trakora_sim

using trakora_sim::CallEntry;
using trakora_sim::guarded;
using trakora_sim::isEye;
using trakora_sim::simulator;

// ---- Entry points of the tracking library. Return 0 on success, -1 for bad arguments.

TRAKORA_SIM_EXPORT int _Q_CALL_init_sdk(const char* toolsFolder, int a, int b) {
    return guarded([&] {
        // The call is logged before the argument check, so rejected calls also appear in the log.
        // A null folder leaves the entry's text empty.
        simulator.log(CallEntry("_Q_CALL_init_sdk").text(toolsFolder).integer(a).integer(b));
        return toolsFolder != nullptr ? 0 : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_start_camera(TrakoraNotify callback, void* context) {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_start_camera").function(callback).pointer(context));
        if (callback == nullptr) {
            return -1;
        }
        // The notify callback runs synchronously on the caller's thread, before this entry point
        // returns.
        callback(context, 0, nullptr);  // camera running
        return 0;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_start_eye_gaze_callback_ex(TrakoraGaze callback, void* context) {
    return guarded([&] {
        simulator.log(
            CallEntry("_Q_CALL_start_eye_gaze_callback_ex").function(callback).pointer(context));
        return simulator.stream().start(callback, context) ? 0 : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_start_tracking(int eye, void* coefficientBlock) {
    return guarded([&] {
        // The block bytes are copied at log time, so a test sees what the module passed in even if
        // that memory changes later.
        simulator.log(CallEntry("_Q_CALL_start_tracking")
                          .integer(eye)
                          .pointer(coefficientBlock)
                          .block(coefficientBlock));
        return isEye(eye) && coefficientBlock != nullptr ? 0 : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_stop_tracking() {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_stop_tracking"));
        return 0;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_stop_eye_callback(int eyes) {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_stop_eye_callback").integer(eyes));
        simulator.stream().stop();
        return 0;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_stop_camera() {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_stop_camera"));
        return 0;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_release() {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_release"));
        // Stops the gaze stream, then shuts down the point scheduler, then clears the image folder
        // so no later point writes images.
        simulator.stream().stop();
        simulator.points().shutdown();
        simulator.endCalibration();
        return 0;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_set_default_calibration(int eye, float a, float b, float c, float d,
                                                       int e) {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_set_default_calibration")
                          .integer(eye)
                          .real(a)
                          .real(b)
                          .real(c)
                          .real(d)
                          .integer(e));
        return isEye(eye) ? 0 : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_start_calibration(int points, int b) {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_start_calibration").integer(points).integer(b));
        simulator.startCalibration();
        return 0;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_start_calibration_point(int eye, int pointNumber,
                                                       const float* target, TrakoraNotify ignore,
                                                       void* context, TrakoraNotify pointDone,
                                                       void* doneContext) {
    return guarded([&] {
        // With a target the entry holds two floats and without one it holds none, so tests should
        // read floatCount before reading the floats.
        CallEntry entry("_Q_CALL_start_calibration_point");
        entry.integer(eye).integer(pointNumber);
        if (target != nullptr) {
            entry.real(target[0]).real(target[1]);
        }
        entry.function(ignore).pointer(context).function(pointDone).pointer(doneContext);
        simulator.log(std::move(entry));
        // The image job is built before the point starts, from the folder that is current at this
        // call, and is handed to the scheduler together with the point.
        std::function<void()> writeImage = simulator.imageJob(eye, pointNumber, target);
        return simulator.points().start(eye, pointNumber, pointDone, doneContext,
                                        std::move(writeImage))
                   ? 0
                   : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_cancel_calibration_point(int eye) {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_cancel_calibration_point").integer(eye));
        // The eye goes to the scheduler before it is validated; the return value reflects only
        // whether eye is 1 or 2.
        simulator.points().cancel(eye);
        return isEye(eye) ? 0 : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_compute_calibration(int eye, void* coefficientBlock,
                                                   void* resultArea, int d) {
    return guarded([&] {
        // Computing before logging means the logged block holds the coefficients just written. An
        // invalid eye writes nothing but is still logged. A valid eye with a null block still
        // fills the result area and advances the count, although the call returns -1.
        if (isEye(eye)) {
            simulator.computeCoefficients(eye, coefficientBlock, resultArea);
        }
        simulator.log(CallEntry("_Q_CALL_compute_calibration")
                          .integer(eye)
                          .integer(d)
                          .pointer(coefficientBlock)
                          .pointer(resultArea)
                          .block(coefficientBlock));
        return isEye(eye) && coefficientBlock != nullptr ? 0 : -1;
    });
}

TRAKORA_SIM_EXPORT int _Q_CALL_complete_calibration() {
    return guarded([&] {
        simulator.log(CallEntry("_Q_CALL_complete_calibration"));
        simulator.endCalibration();
        return 0;
    });
}

// The entry points must keep the exact types the module binds them with.
static_assert(std::is_same_v<decltype(&_Q_CALL_init_sdk), TrakoraInitSdk>);
static_assert(std::is_same_v<decltype(&_Q_CALL_start_camera), TrakoraStartCamera>);
static_assert(
    std::is_same_v<decltype(&_Q_CALL_start_eye_gaze_callback_ex), TrakoraStartEyeGazeCallbackEx>);
static_assert(std::is_same_v<decltype(&_Q_CALL_start_tracking), TrakoraStartTracking>);
static_assert(std::is_same_v<decltype(&_Q_CALL_stop_tracking), TrakoraStopTracking>);
static_assert(std::is_same_v<decltype(&_Q_CALL_stop_eye_callback), TrakoraStopEyeCallback>);
static_assert(std::is_same_v<decltype(&_Q_CALL_stop_camera), TrakoraStopCamera>);
static_assert(std::is_same_v<decltype(&_Q_CALL_release), TrakoraRelease>);
static_assert(
    std::is_same_v<decltype(&_Q_CALL_set_default_calibration), TrakoraSetDefaultCalibration>);
static_assert(std::is_same_v<decltype(&_Q_CALL_start_calibration), TrakoraStartCalibration>);
static_assert(
    std::is_same_v<decltype(&_Q_CALL_start_calibration_point), TrakoraStartCalibrationPoint>);
static_assert(
    std::is_same_v<decltype(&_Q_CALL_cancel_calibration_point), TrakoraCancelCalibrationPoint>);
static_assert(std::is_same_v<decltype(&_Q_CALL_compute_calibration), TrakoraComputeCalibration>);
static_assert(std::is_same_v<decltype(&_Q_CALL_complete_calibration), TrakoraCompleteCalibration>);

// ---- Test control interface.

TRAKORA_SIM_EXPORT void trakoraSimReset(void) {
    // Clears the log and counters and reloads the settings from the environment. Any exception is
    // swallowed because there is no return value to carry it.
    guarded([] {
        simulator.reset();
        return 0;
    });
}

TRAKORA_SIM_EXPORT int trakoraSimCallCount(void) {
    // Unlike the entry points this is not wrapped in guarded, and it returns the log size
    // directly.
    return simulator.callCount();
}

TRAKORA_SIM_EXPORT int trakoraSimGetCall(int index, TrakoraSimCall* out) {
    return simulator.getCall(index, out);
}

TRAKORA_SIM_EXPORT int trakoraSimGetCallBlock(int index, void* out, int size) {
    return simulator.getCallBlock(index, out, size);
}

TRAKORA_SIM_EXPORT void trakoraSimSetStreaming(int enabled) {
    guarded([&] {
        simulator.stream().setStreaming(enabled != 0);
        return 0;
    });
}

TRAKORA_SIM_EXPORT void trakoraSimSetRateHz(double hz) {
    simulator.stream().setRateHz(hz);
}

// Goes through the simulator rather than the stream alone, so the seed used by later calibration
// images changes as well.
TRAKORA_SIM_EXPORT void trakoraSimSetSeed(uint64_t seed) {
    simulator.reseed(seed);
}

TRAKORA_SIM_EXPORT uint64_t trakoraSimDeliveredCount(void) {
    return simulator.stream().delivered();
}

TRAKORA_SIM_EXPORT int trakoraSimInjectRecord(const void* record) {
    // Returns -1 when the stream rejects the record or an exception is thrown.
    return guarded([&] { return simulator.stream().inject(record) ? 0 : -1; });
}

TRAKORA_SIM_EXPORT void trakoraSimMakeRecord(void* out) {
    if (out != nullptr) {
        simulator.stream().makeRecord(static_cast<unsigned char*>(out));
    }
}

TRAKORA_SIM_EXPORT void trakoraSimSetPointDelayMs(int milliseconds) {
    // Values outside 0 to kMaxPointDelayMs are ignored silently and the previous delay stays in
    // force.
    if (milliseconds >= 0 && milliseconds <= trakora_sim::kMaxPointDelayMs) {
        simulator.points().setDelayMs(milliseconds);
    }
}

TRAKORA_SIM_EXPORT void trakoraSimSetPointOrder(int order) {
    simulator.points().setOrder(order);
}

TRAKORA_SIM_EXPORT void trakoraSimHoldPoint(int eye, int held) {
    // Any nonzero held counts as holding; trakoraSimReset releases every hold through
    // releaseHolds.
    simulator.points().hold(eye, held != 0);
}
