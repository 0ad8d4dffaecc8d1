// The simulator's own guarantees that the device module's tests build on: records arrive at
// about the set rate and stop for good, point-done callbacks come in the set order, records
// follow the documented layout, unloading the library ends its threads, and calibration points
// leave their eye images where an image collector finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "grey_bmp.h"
#include "test_support/directories.h"
#include "test_support/environment.h"
#include "test_support/expect_function.h"
#include "test_support/files.h"
#include "test_support/loaded_library.h"
#include "trakora_api.h"
#include "trakora_sim_control.h"

namespace {

using namespace std::chrono_literals;

// The simulator as a caller sees it: loaded with dlopen, every function found with dlsym.
class Simulator {
  public:
    // TRAKORA_SIM_PATH names the built simulator library; when it does not load, a failure is
    // recorded and every function pointer stays null.
    Simulator() : library_(TRAKORA_SIM_PATH) {
        if (!library_.loaded()) {
            ADD_FAILURE() << library_.error();
            return;
        }
        // decltype of the control header's declarations gives each pointer exactly the declared
        // signature, so a change to the header changes the lookups with it.
        reset = find<decltype(&trakoraSimReset)>("trakoraSimReset");
        callCount = find<decltype(&trakoraSimCallCount)>("trakoraSimCallCount");
        getCall = find<decltype(&trakoraSimGetCall)>("trakoraSimGetCall");
        getCallBlock = find<decltype(&trakoraSimGetCallBlock)>("trakoraSimGetCallBlock");
        setStreaming = find<decltype(&trakoraSimSetStreaming)>("trakoraSimSetStreaming");
        setRateHz = find<decltype(&trakoraSimSetRateHz)>("trakoraSimSetRateHz");
        delivered = find<decltype(&trakoraSimDeliveredCount)>("trakoraSimDeliveredCount");
        inject = find<decltype(&trakoraSimInjectRecord)>("trakoraSimInjectRecord");
        makeRecord = find<decltype(&trakoraSimMakeRecord)>("trakoraSimMakeRecord");
        setPointDelayMs = find<decltype(&trakoraSimSetPointDelayMs)>("trakoraSimSetPointDelayMs");
        setPointOrder = find<decltype(&trakoraSimSetPointOrder)>("trakoraSimSetPointOrder");
        holdPoint = find<decltype(&trakoraSimHoldPoint)>("trakoraSimHoldPoint");
        // The tracking library's entry points are looked up by their exported names and typed with
        // the typedefs of trakora_api.h.
        initSdk = find<TrakoraInitSdk>("_Q_CALL_init_sdk");
        startGaze = find<TrakoraStartEyeGazeCallbackEx>("_Q_CALL_start_eye_gaze_callback_ex");
        stopGaze = find<TrakoraStopEyeCallback>("_Q_CALL_stop_eye_callback");
        release = find<TrakoraRelease>("_Q_CALL_release");
        setDefault = find<TrakoraSetDefaultCalibration>("_Q_CALL_set_default_calibration");
        startPoint = find<TrakoraStartCalibrationPoint>("_Q_CALL_start_calibration_point");
        compute = find<TrakoraComputeCalibration>("_Q_CALL_compute_calibration");
        startTracking = find<TrakoraStartTracking>("_Q_CALL_start_tracking");
        startCalibration = find<TrakoraStartCalibration>("_Q_CALL_start_calibration");
        cancelPoint = find<TrakoraCancelCalibrationPoint>("_Q_CALL_cancel_calibration_point");
        completeCalibration = find<TrakoraCompleteCalibration>("_Q_CALL_complete_calibration");
        // Reset clears what an earlier test left in the library's state and reads the environment
        // again, so every test starts from the settings it sets.
        reset();
    }
    // Where unloading cannot wait for the library's threads, the caller ends them first, as the
    // device module's Release does.
    ~Simulator() {
        // This runs before library_ is destroyed, so release ends the library's threads while its
        // code is still loaded.
        if (!test_support::unloadingMayWaitForThreads() && release != nullptr) {
            release();
        }
    }
    // After this, every pointer below refers to unloaded code; the one test that unloads skips on
    // systems where the destructor would still call release.
    void unload() { library_.unload(); }

    decltype(&trakoraSimReset) reset = nullptr;
    decltype(&trakoraSimCallCount) callCount = nullptr;
    decltype(&trakoraSimGetCall) getCall = nullptr;
    decltype(&trakoraSimGetCallBlock) getCallBlock = nullptr;
    decltype(&trakoraSimSetStreaming) setStreaming = nullptr;
    decltype(&trakoraSimSetRateHz) setRateHz = nullptr;
    decltype(&trakoraSimDeliveredCount) delivered = nullptr;
    decltype(&trakoraSimInjectRecord) inject = nullptr;
    decltype(&trakoraSimMakeRecord) makeRecord = nullptr;
    decltype(&trakoraSimSetPointDelayMs) setPointDelayMs = nullptr;
    decltype(&trakoraSimSetPointOrder) setPointOrder = nullptr;
    decltype(&trakoraSimHoldPoint) holdPoint = nullptr;
    TrakoraInitSdk initSdk = nullptr;
    TrakoraStartEyeGazeCallbackEx startGaze = nullptr;
    TrakoraStopEyeCallback stopGaze = nullptr;
    TrakoraRelease release = nullptr;
    TrakoraSetDefaultCalibration setDefault = nullptr;
    TrakoraStartCalibrationPoint startPoint = nullptr;
    TrakoraComputeCalibration compute = nullptr;
    TrakoraStartTracking startTracking = nullptr;
    TrakoraStartCalibration startCalibration = nullptr;
    TrakoraCancelCalibrationPoint cancelPoint = nullptr;
    TrakoraCompleteCalibration completeCalibration = nullptr;

  private:
    // Looks up `name` in library_ and returns it as a Function pointer.
    template <typename Function>
    Function find(const char* name) {
        return test_support::expectFunction<Function>(library_, name);
    }

    test_support::LoadedLibrary library_;
};

// The counters are atomic because onRecord runs on the library's delivery thread while the test
// reads them; a null record counts in both counters.
struct GazeSink {
    std::atomic<int> records{0};
    std::atomic<int> nullRecords{0};
    static void onRecord(const void* record, void* context) {
        auto* sink = static_cast<GazeSink*>(context);
        if (record == nullptr) {
            ++sink->nullRecords;
        }
        ++sink->records;
    }
};

// How long a test waits for something that must happen before it calls the wait a hang: far
// beyond any delay a loaded machine under a sanitizer causes, so only a real fault reaches it.
constexpr auto kHangGuard = 60s;

// Polls until `done` holds; false only once kHangGuard has passed.
template <typename Condition>
bool eventually(Condition done) {
    // The deadline is fixed once, so slow checks of `done` do not extend the wait.
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return done();
}

// memcpy because record offsets need not be aligned for the type; the value is read in host byte
// order.
uint32_t u32(const unsigned char* record, int offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

float f32(const unsigned char* record, int offset) {
    float value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// A loaded machine can only slow the thread down, so the rate is an upper bound; the lower one
// is that records keep coming (30, which take 150 ms at the rate, over at least 500 ms).
TEST(TrakoraSimStreamTest, DeliversAtAboutTheRateAndStopsForGood) {
    Simulator sim;
    // At 200 Hz a record is due every 5 ms, so 30 records take 150 ms.
    sim.setRateHz(200.0);
    GazeSink sink;
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(sim.startGaze(&GazeSink::onRecord, &sink), 0);
    // Waiting half a second first gives the rate bound below a long enough interval.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(eventually([&] { return sink.records.load() >= 30; }));
    ASSERT_EQ(sim.stopGaze(3), 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int delivered = sink.records.load();
    // The thread never catches up in bursts, so a loaded machine can only lower the count.
    EXPECT_LE(delivered, static_cast<int>(200.0 * seconds) + 1);
    // The library's own count matches what the callback saw, so no delivery bypassed the callback.
    EXPECT_EQ(sim.delivered(), static_cast<uint64_t>(delivered));

    // 50 ms is ten periods at 200 Hz, time enough for a stray record to show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.records.load(), delivered) << "a record arrived after the stop returned";
    // With no registered callback, injection reports -1.
    EXPECT_EQ(sim.inject(nullptr), -1) << "the stop forgets the callback";
}

TEST(TrakoraSimStreamTest, InjectionReachesTheCallbackWithoutTheThread) {
    Simulator sim;
    // Streaming is off before registering, so registering the callback must not start the delivery
    // thread.
    sim.setStreaming(0);
    GazeSink sink;
    ASSERT_EQ(sim.startGaze(&GazeSink::onRecord, &sink), 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sink.records.load(), 0);

    unsigned char record[trakora::kGazeRecordSize];
    // makeRecord fills the buffer with the next generated record, without delivering it.
    sim.makeRecord(record);
    EXPECT_EQ(sim.inject(record), 0);
    // A null record reaches the callback too and still counts as delivered.
    EXPECT_EQ(sim.inject(nullptr), 0);
    EXPECT_EQ(sink.records.load(), 2);
    EXPECT_EQ(sink.nullRecords.load(), 1);
    EXPECT_EQ(sim.delivered(), 2u);

    // Switching streaming on with a registered callback starts delivery at once.
    sim.setRateHz(500.0);
    sim.setStreaming(1);
    EXPECT_TRUE(eventually([&] { return sink.records.load() > 4; }));
    // Release stops the delivery thread, so the count must stay put afterwards.
    sim.release();
    int afterRelease = sink.records.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sink.records.load(), afterRelease);
}

TEST(TrakoraSimStreamTest, UnloadingWhileStreamingEndsTheThread) {
    // Where unloading cannot wait for the library's threads, the stream could not be ended from
    // inside the unload.
    if (!test_support::unloadingMayWaitForThreads()) {
        GTEST_SKIP() << "a library cannot wait for its threads while this system unloads it";
    }
    GazeSink sink;
    {
        Simulator sim;
        sim.setRateHz(1000.0);
        ASSERT_EQ(sim.startGaze(&GazeSink::onRecord, &sink), 0);
        ASSERT_TRUE(eventually([&] { return sink.records.load() > 0; }));
        // Closing the library itself must end the delivery thread; nothing else stops it here.
        sim.unload();  // no stop, no release: as a module that lacks those entry points
    }
    int afterUnload = sink.records.load();
    std::this_thread::sleep_for(50ms);
    // 50 ms is 50 periods at 1000 Hz, so a surviving thread would deliver records.
    EXPECT_EQ(sink.records.load(), afterUnload);
}

// The device module sees the documented offsets and status bits; an eye is lost during blinks
// and now and then, and comes back.
TEST(TrakoraSimRecordTest, RecordsFollowTheLayoutAndVary) {
    Simulator sim;
    unsigned char record[trakora::kGazeRecordSize];
    int validCount[2] = {0, 0};
    int blinks = 0;
    bool eyeWasValid = true;
    // 2400 records, enough for several blinks.
    const int total = 120 * 20;  // twenty seconds at the default rate
    for (int n = 1; n <= total; ++n) {
        sim.makeRecord(record);
        // Sequence numbers start at 1 after the reset in the constructor and rise by one per
        // record.
        ASSERT_EQ(u32(record, 0), static_cast<uint32_t>(n)) << "sequence number";
        // Offsets of each eye's gaze, pupil and openness blocks, eye 1 first; each block's status
        // word sits 12 bytes in.
        const int gaze[2] = {200, 400}, pupil[2] = {600, 764}, openness[2] = {928, 1080};
        for (int eye = 0; eye < 2; ++eye) {
            uint32_t gazeStatus = u32(record, gaze[eye] + 12);
            uint32_t pupilStatus = u32(record, pupil[eye] + 12);
            // A gaze status is either 0, lost, or exactly 0x9; the pupil block mirrors it.
            ASSERT_TRUE(gazeStatus == 0u || gazeStatus == 0x9u) << gazeStatus;
            ASSERT_EQ(pupilStatus, gazeStatus);
            uint32_t opennessStatus = u32(record, openness[eye] + 12);
            ASSERT_TRUE(opennessStatus == 0u || opennessStatus == 0x2u);
            float open = f32(record, openness[eye] + 20);
            ASSERT_TRUE(open >= 0.0f && open <= 100.0f) << open;
            if (gazeStatus != 0u) {
                ++validCount[eye];
                ASSERT_LT(std::fabs(f32(record, gaze[eye] + 16)), 0.5f);
                ASSERT_LT(std::fabs(f32(record, gaze[eye] + 20)), 0.5f);
                float originX = f32(record, gaze[eye] + 52);
                // Eye 1's origin lies at negative x and eye 2's at positive x, each within 2 mm of
                // 31.5.
                ASSERT_NEAR(originX, eye == 0 ? -31.5f : 31.5f, 2.0f) << "millimetres";
                float diameter = f32(record, pupil[eye] + 32);
                ASSERT_TRUE(diameter >= 2.0f && diameter <= 8.0f) << diameter;
                ASSERT_GT(open, 40.0f) << "a tracked eye is open";
            }
        }
        // 212 is eye 1's gaze status (200 + 12); a blink is counted each time that eye goes from
        // valid to lost.
        bool eyeValid = u32(record, 212) != 0u;
        blinks += eyeWasValid && !eyeValid;
        eyeWasValid = eyeValid;
        // The combined status at offset 12 is non-zero exactly when at least one eye's gaze status
        // is.
        uint32_t combined = u32(record, 12);
        ASSERT_EQ(combined != 0u, u32(record, 212) != 0u || u32(record, 412) != 0u);
        // Unread bytes carry the filler, e.g. between the pupil diameter and the openness block.
        for (int offset : {24, 100, 636, 900, 1200, 1407}) {
            // The filler is 0xA5 XOR the low byte of the offset: offset 100 holds 0xC1 and offset
            // 1407 holds 0xDA.
            ASSERT_EQ(record[offset], static_cast<unsigned char>(0xA5 ^ (offset & 0xFF))) << offset;
        }
    }
    for (int eye = 0; eye < 2; ++eye) {
        // Each eye must be valid in more than 1920 of the 2400 records, but not in all of them.
        EXPECT_GT(validCount[eye], total * 8 / 10) << "eye " << eye + 1;
        EXPECT_LT(validCount[eye], total) << "eye " << eye + 1;
    }
    EXPECT_GE(blinks, 3);
}

TEST(TrakoraSimRecordTest, SameSeedSameRecords) {
    Simulator sim;
    // The seed is read from the environment by reset, so setting the variable takes effect only at
    // the reset below.
    test_support::setEnvironment("TRAKORA_SIM_SEED", "77");
    sim.reset();
    std::vector<unsigned char> first(trakora::kGazeRecordSize * 50), second(first.size());
    for (int i = 0; i < 50; ++i) {
        sim.makeRecord(&first[i * trakora::kGazeRecordSize]);
    }
    // Resetting with the same seed restarts the sequence, so the second 50 records must repeat the
    // first.
    sim.reset();
    for (int i = 0; i < 50; ++i) {
        sim.makeRecord(&second[i * trakora::kGazeRecordSize]);
    }
    EXPECT_EQ(first, second);
    test_support::setEnvironment("TRAKORA_SIM_SEED", "78");
    sim.reset();
    sim.makeRecord(&second[0]);
    // Unset before the check so later tests in the process see the default seed.
    test_support::unsetEnvironment("TRAKORA_SIM_SEED");
    EXPECT_NE(std::memcmp(&first[0], &second[0], trakora::kGazeRecordSize), 0);
}

// Point-done callbacks, as the module's CollectCalibrationData sees them.
struct PointLog {
    std::mutex mutex;
    std::vector<int> eyes;
    std::thread::id caller;
    std::vector<bool> onCallerThread;
    // data points to two ints, the eye and the point number; only the eye is logged.
    static void onDone(void* context, int, const void* data) {
        auto* log = static_cast<PointLog*>(context);
        int eye = static_cast<const int*>(data)[0];
        // Callbacks may come from the library's worker thread while the test reads the log, hence
        // the lock.
        std::lock_guard<std::mutex> lock(log->mutex);
        log->eyes.push_back(eye);
        log->onCallerThread.push_back(std::this_thread::get_id() == log->caller);
    }
    bool waitFor(size_t count) {
        return eventually([&] { return size() >= count; });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return eyes.size();
    }
};

// Passed where startPoint takes its first callback; these tests do not watch it.
void ignoreNotify(void*, int, const void*) {}

TEST(TrakoraSimPointTest, CallbacksComeInTheSetOrder) {
    struct Case {
        // Cases with an environment value set the order through TRAKORA_SIM_POINT_ORDER; the
        // others set it by the control calls.
        const char* environment;  // TRAKORA_SIM_POINT_ORDER, or null to set it by call
        int order;
        std::vector<int> expected;
        bool synchronous;
    };
    const Case cases[] = {
        {nullptr, TRAKORA_SIM_LEFT_FIRST, {1, 2}, false},
        {nullptr, TRAKORA_SIM_RIGHT_FIRST, {2, 1}, false},
        {nullptr, TRAKORA_SIM_BEFORE_WAIT, {1, 2}, true},
        {"right", TRAKORA_SIM_RIGHT_FIRST, {2, 1}, false},
        {"before-wait", TRAKORA_SIM_BEFORE_WAIT, {1, 2}, true},
    };
    Simulator sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : std::to_string(c.order));
        if (c.environment != nullptr) {
            // The variables are unset right after the reset has read them; the library keeps the
            // values it read.
            test_support::setEnvironment("TRAKORA_SIM_POINT_ORDER", c.environment);
            test_support::setEnvironment("TRAKORA_SIM_POINT_DELAY_MS", "5");
            sim.reset();
            test_support::unsetEnvironment("TRAKORA_SIM_POINT_ORDER");
            test_support::unsetEnvironment("TRAKORA_SIM_POINT_DELAY_MS");
        } else {
            sim.reset();
            sim.setPointOrder(c.order);
            sim.setPointDelayMs(5);
        }
        PointLog log;
        log.caller = std::this_thread::get_id();
        const float target[2] = {0.25f, -0.5f};
        // Each point waits for both of its callbacks before the next starts, so the log shows the
        // order within every point.
        for (int point = 1; point <= 3; ++point) {
            ASSERT_EQ(
                sim.startPoint(1, point, target, ignoreNotify, nullptr, PointLog::onDone, &log), 0);
            ASSERT_EQ(
                sim.startPoint(2, point, target, ignoreNotify, nullptr, PointLog::onDone, &log), 0);
            // Three points give each case's two-eye pattern three times in a row.
            ASSERT_TRUE(log.waitFor(2 * point));
        }
        std::vector<int> expected;
        for (int point = 0; point < 3; ++point) {
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        }
        EXPECT_EQ(log.eyes, expected);
        for (bool onCaller : log.onCallerThread) {
            // Only before-wait runs the callbacks on the calling thread, inside startPoint; the
            // other orders use the library's thread.
            EXPECT_EQ(onCaller, c.synchronous);
        }
    }
    // Restores the defaults read from the environment so later tests in this process start
    // unchanged.
    sim.reset();
}

TEST(TrakoraSimPointTest, HeldEyeWaitsForItsRelease) {
    Simulator sim;
    // With no delay, only the hold can keep eye 1's point pending.
    sim.setPointDelayMs(0);
    PointLog log;
    const float target[2] = {0.0f, 0.0f};
    // Held before its point starts, so eye 1's callback cannot come early; eye 2 is still
    // reported, as a held first eye does not hold back the second.
    sim.holdPoint(1, 1);
    sim.startPoint(1, 1, target, ignoreNotify, nullptr, PointLog::onDone, &log);
    sim.startPoint(2, 1, target, ignoreNotify, nullptr, PointLog::onDone, &log);
    ASSERT_TRUE(log.waitFor(1));
    // 30 ms shows eye 1 stays pending rather than being late.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.size(), 1u) << "eye 1 finished while held";
    sim.holdPoint(1, 0);
    ASSERT_TRUE(log.waitFor(2));
    // Eye 2 came first and eye 1 only after its hold ended.
    EXPECT_EQ(log.eyes, (std::vector<int>{2, 1}));

    // Release drops what is pending: a held point never calls back afterwards.
    sim.holdPoint(2, 1);
    sim.startPoint(2, 2, target, ignoreNotify, nullptr, PointLog::onDone, &log);
    // Release drops the pending point, so ending the hold afterwards must not bring its callback.
    sim.release();
    sim.holdPoint(2, 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.size(), 2u);
}

TEST(TrakoraSimCallLogTest, RecordsArgumentsAndWritesCoefficients) {
    Simulator sim;
    // The folder text and both ints are logged as passed.
    ASSERT_EQ(sim.initSdk("/some/folder/tools/", 3, 0), 0);
    sim.setDefault(2, -0.5f, 0.5f, -0.25f, 0.25f, 0);
    std::vector<unsigned char> block(trakora::kCoefficientBlockSize, 0x11);
    unsigned char result[trakora::kResultAreaSize] = {};
    for (int round = 1; round <= 2; ++round) {
        // Each compute writes 2 * 31 + i * 7 + round into byte i, modulo 256; for i = 500 in round
        // 1 that is 3563, stored as 235.
        sim.compute(2, block.data(), result, 0);
        for (int i : {0, 1, 500, 1027}) {
            EXPECT_EQ(block[i], static_cast<unsigned char>(2 * 31 + i * 7 + round)) << i;
        }
    }
    sim.startTracking(2, block.data());

    // Five calls: init, default calibration, two computes and start tracking.
    ASSERT_EQ(sim.callCount(), 5);
    TrakoraSimCall call{};
    ASSERT_EQ(sim.getCall(0, &call), 0);
    EXPECT_STREQ(call.name, "_Q_CALL_init_sdk");
    EXPECT_STREQ(call.text, "/some/folder/tools/");
    EXPECT_EQ(call.intCount, 2);
    EXPECT_EQ(call.ints[0], 3);
    EXPECT_EQ(call.ints[1], 0);
    ASSERT_EQ(sim.getCall(1, &call), 0);
    EXPECT_STREQ(call.name, "_Q_CALL_set_default_calibration");
    EXPECT_EQ(call.intCount, 2);
    EXPECT_EQ(call.floatCount, 4);
    EXPECT_EQ(call.floats[2], -0.25f);
    ASSERT_EQ(sim.getCall(4, &call), 0);
    EXPECT_STREQ(call.name, "_Q_CALL_start_tracking");
    // The pointer is logged as given, and getCallBlock copies the block the call saw, returning
    // its length.
    EXPECT_EQ(call.pointers[0], block.data());
    std::vector<unsigned char> seen(trakora::kCoefficientBlockSize);
    EXPECT_EQ(sim.getCallBlock(4, seen.data(), static_cast<int>(seen.size())),
              trakora::kCoefficientBlockSize);
    EXPECT_EQ(seen, block);
    // The init call carries no block, so -1; an index past the log is -1 too.
    EXPECT_EQ(sim.getCallBlock(0, seen.data(), static_cast<int>(seen.size())), -1);
    EXPECT_EQ(sim.getCall(5, &call), -1);

    sim.reset();
    EXPECT_EQ(sim.callCount(), 0);
    sim.compute(1, block.data(), result, 0);
    // After a reset, compute with 1 gives 31 + 1 in byte 0: the round count starts again.
    EXPECT_EQ(block[0], static_cast<unsigned char>(31 + 1)) << "reset restarts the count";
}

// ---- Eye images of calibration points.

namespace fs = std::filesystem;

// 14 + 40 bytes of headers and a 1024-byte palette, then 320 x 240 pixels; rows of 320 need no
// padding.
constexpr uintmax_t kDefaultImageFileSize = 1078 + 320 * 240;

// Sets environment variables until destroyed, then unsets them: the tests run without them.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            // A null value leaves its variable unset, and only the variables set here are unset in
            // the destructor.
            if (value != nullptr) {
                test_support::setEnvironment(name, value);
                names_.push_back(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const std::string& name : names_) {
            test_support::unsetEnvironment(name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::string> names_;
};

std::string imageName(int eye, int point) {
    char name[32];
    // Eye 1 and point 7 give "left_p007.bmp"; any other eye is named right.
    std::snprintf(name, sizeof name, "%s_p%03d.bmp", eye == 1 ? "left" : "right", point);
    return name;
}

// Every file below `root`, relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code error;
    // An error, such as a missing root, ends the listing quietly and yields what was found so far.
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file()) {
            // generic_string gives '/' separators, so the expected names match on every system.
            files.push_back(fs::relative(entry->path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Point-done callbacks that look for their point's image when they are called.
struct ImageWatch {
    fs::path folder;
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    std::vector<std::string> missing;  // images not whole when their callback came

    static void onDone(void* context, int, const void* data) {
        auto* watch = static_cast<ImageWatch*>(context);
        const int* info = static_cast<const int*>(data);
        const std::string name = imageName(info[0], info[1]);
        std::error_code error;
        // file_size with an error code returns the all-ones value on failure, so a missing file
        // also counts as not whole.
        const bool whole = fs::file_size(watch->folder / name, error) == kDefaultImageFileSize;
        std::lock_guard<std::mutex> lock(watch->mutex);
        ++watch->done;
        if (!whole) {
            watch->missing.push_back(name);
        }
        // Notified under the lock, so waitFor cannot miss the change between its check and its
        // wait.
        watch->changed.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        // 60 s, the same hang guard as kHangGuard.
        return changed.wait_for(lock, 60s, [&] { return done >= count; });
    }
};

class TrakoraSimImageTest : public ::testing::Test {
  protected:
    // Starts a calibration and runs `points` points for both eyes in the before-wait order, so
    // that every image is written when this returns.
    void calibrate(int points) {
        // In before-wait order both eyes finish inside their startPoint calls, so the images are
        // on disk once runPoint returns.
        sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
        ASSERT_EQ(sim_.startCalibration(5, 20), 0);
        for (int point = 1; point <= points; ++point) {
            runPoint(point);
        }
    }
    void runPoint(int point) {
        // Point 1 looks at x 0, point 2 at 0.12, point 3 at -0.12, then the cycle repeats.
        runPoint(point, 0.12f * static_cast<float>(point % 3) - 0.12f, -0.07f);
    }
    void runPoint(int point, float x, float y) {
        const float target[2] = {x, y};
        for (int eye = 1; eye <= 2; ++eye) {
            ASSERT_EQ(
                sim_.startPoint(eye, point, target, ignoreNotify, nullptr, ignoreNotify, nullptr),
                0);
        }
    }

    // Declaration order matters: the temporary folder exists and is the current directory before
    // the library loads, and the simulator is destroyed first, before the old current directory
    // comes back.
    test_support::TempDir dir_;
    test_support::CurrentDirectory cwd_{dir_.path()};
    Simulator sim_;
};

// Whichever eye finishes first, its image is whole on disk before its callback; each
// calibration gets the next folder and replaces the earlier one's; nothing else is left behind.
TEST_F(TrakoraSimImageTest, EachPointWritesBothEyesBeforeReportingThem) {
    const int orders[] = {TRAKORA_SIM_LEFT_FIRST, TRAKORA_SIM_RIGHT_FIRST, TRAKORA_SIM_BEFORE_WAIT};
    std::vector<std::string> expected;
    int calibration = 0;
    for (int order : orders) {
        SCOPED_TRACE("order " + std::to_string(order));
        sim_.setPointOrder(order);
        // A 1 ms delay keeps the left-first and right-first callbacks on the library's thread.
        sim_.setPointDelayMs(1);
        ASSERT_EQ(sim_.startCalibration(5, 20), 0);
        expected.clear();
        char folder[32];
        // The folder each calibration of this test expects, calib_0001 to calib_0003.
        std::snprintf(folder, sizeof folder, "calib_%04d", ++calibration);
        ImageWatch watch;
        watch.folder = fs::path("armeabi") / folder;
        const float target[2] = {0.1239062f, 0.05428199f};
        for (int point = 1; point <= 2; ++point) {
            for (int eye = 1; eye <= 2; ++eye) {
                ASSERT_EQ(sim_.startPoint(eye, point, target, ignoreNotify, nullptr,
                                          ImageWatch::onDone, &watch),
                          0);
                // The list restarts for each calibration, since each removes the one before and
                // only the last is left.
                expected.push_back(std::string(folder) + "/" + imageName(eye, point));
            }
            ASSERT_TRUE(watch.waitFor(2 * point));
        }
        std::lock_guard<std::mutex> lock(watch.mutex);
        // missing is written under the watch's mutex, so it is read under it too.
        EXPECT_EQ(watch.missing, std::vector<std::string>{}) << "not whole at their callback";
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesBelow("armeabi"), expected);
}

// A new calibration removes the earlier calibrations' folders, whatever their number, and only
// those: other files and folders in the image folder stay. Numbers start again at 1 after 9999.
TEST_F(TrakoraSimImageTest, ACalibrationReplacesTheEarlierCalibrationsImages) {
    // calib_9999 has a folder below it, so removal must go deep; other and notes.txt must survive.
    fs::create_directories("armeabi/calib_0007");
    fs::create_directories("armeabi/calib_9999/deeper");
    fs::create_directories("armeabi/other");
    test_support::writeFile("armeabi/calib_0007/left_p001.bmp", "old");
    test_support::writeFile("armeabi/calib_9999/deeper/right_p002.bmp", "old");
    test_support::writeFile("armeabi/other/keep.bmp", "keep");
    test_support::writeFile("armeabi/notes.txt", "keep");
    // The first calibration gets calib_0001 although calib_0007 and calib_9999 were there.
    calibrate(1);
    EXPECT_EQ(filesBelow("armeabi"),
              (std::vector<std::string>{"calib_0001/left_p001.bmp", "calib_0001/right_p001.bmp",
                                        "notes.txt", "other/keep.bmp"}));
    calibrate(1);
    EXPECT_EQ(filesBelow("armeabi"),
              (std::vector<std::string>{"calib_0002/left_p001.bmp", "calib_0002/right_p001.bmp",
                                        "notes.txt", "other/keep.bmp"}));
}

// The settings decide whether images are written, where (in any script), and how large; values
// that do not parse leave the defaults. Every image is a BMP a viewer can read.
TEST_F(TrakoraSimImageTest, SettingsChooseWhetherWhereAndHowLarge) {
    const std::string absolute = dir_.path() + "/elsewhere/eyes";
    // A folder in non-Latin scripts checks that the path reaches the file system in its own
    // encoding.
    const std::string inScripts = dir_.path() + "/Łódź Żółw/眼动图像";
    struct Case {
        const char* images;
        const char* dir;
        const char* size;
        std::string folder;  // of the first calibration; empty: nothing is written
        int width, height;
    };
    // The last five cases hold rejected values: "yes", an empty folder, 20 below the smallest
    // side, 1025 above the largest, and trailing text; 1024 and 32 are still accepted.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "armeabi/calib_0001", 320, 240},
        {"0", nullptr, nullptr, "", 0, 0},
        {"0", "captures", "64x48", "", 0, 0},
        {"1", "captures/eyes", "64x48", "captures/eyes/calib_0001", 64, 48},
        {nullptr, absolute.c_str(), "333x201", absolute + "/calib_0001", 333, 201},
        {nullptr, inScripts.c_str(), "64x48", inScripts + "/calib_0001", 64, 48},
        {"yes", "", "20x20", "armeabi/calib_0001", 320, 240},
        {nullptr, nullptr, "1025x240", "armeabi/calib_0001", 320, 240},
        {nullptr, nullptr, "320x240x", "armeabi/calib_0001", 320, 240},
        {nullptr, nullptr, "1024x32", "armeabi/calib_0001", 1024, 32},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(index));
        // Each case in a current directory of its own.
        const std::string here = dir_.path() + "/case" + std::to_string(index++);
        fs::create_directory(fs::u8path(here));
        test_support::CurrentDirectory cwd(here);
        // The absolute folder lies outside the case's directory, so an earlier case's images are
        // removed first.
        fs::remove_all(fs::u8path(absolute));
        ScopedEnvironment environment({{"TRAKORA_SIM_IMAGES", c.images},
                                       {"TRAKORA_SIM_IMAGE_DIR", c.dir},
                                       {"TRAKORA_SIM_IMAGE_SIZE", c.size}});
        // The reset reads the variables set just above.
        sim_.reset();
        calibrate(1);
        if (c.folder.empty()) {
            // With images off, nothing is created, not even the image folder.
            EXPECT_TRUE(fs::is_empty(fs::u8path(here)));
            EXPECT_FALSE(fs::exists(fs::u8path(absolute)));
            continue;
        }
        EXPECT_EQ(filesBelow(fs::u8path(c.folder)),
                  (std::vector<std::string>{imageName(1, 1), imageName(2, 1)}));
        for (int eye = 1; eye <= 2; ++eye) {
            const trakora_sim_test::GreyImage image = trakora_sim_test::parseGreyBmp(
                test_support::readBytes((fs::u8path(c.folder) / imageName(eye, 1)).u8string()));
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
        }
    }
    // Taken after the variables are unset, so the library returns to its defaults.
    sim_.reset();
}

TEST_F(TrakoraSimImageTest, SameSeedSameBytesOtherSeedOtherBytes) {
    const std::vector<const char*> seeds = {"77", "77", "78"};
    std::vector<std::vector<std::vector<uint8_t>>> calibrations;  // images in name order
    for (const char* seed : seeds) {
        // The variable must stay set across the reset, which reads it.
        ScopedEnvironment environment({{"TRAKORA_SIM_SEED", seed}});
        sim_.reset();
        calibrate(2);
        char folder[32];
        // The folder this test expects for the n-th of its calibrations.
        std::snprintf(folder, sizeof folder, "armeabi/calib_%04zu", calibrations.size() + 1);
        std::vector<std::vector<uint8_t>> images;
        for (const std::string& name : filesBelow(folder)) {
            images.push_back(test_support::readBytes((fs::path(folder) / name).string()));
        }
        ASSERT_EQ(images.size(), 4u);
        calibrations.push_back(std::move(images));
    }
    sim_.reset();
    EXPECT_TRUE(calibrations[0] == calibrations[1]) << "the same seed gave other bytes";
    for (size_t i = 0; i < 4; ++i) {
        // Each image changes with the seed, and no two images of one calibration are equal.
        EXPECT_NE(calibrations[0][i], calibrations[2][i]) << "image " << i;
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(calibrations[0][i], calibrations[0][j]) << "images " << j << " and " << i;
        }
    }
}

// The user looks at each point's target, and the camera sees the pupil move with the gaze:
// right in the image for a target to the right, down for one lower down.
TEST_F(TrakoraSimImageTest, ThePupilFollowsTheTarget) {
    sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
    ASSERT_EQ(sim_.startCalibration(5, 20), 0);
    // Point 1 looks left and up, point 2 right and down.
    runPoint(1, -0.12f, 0.1f);
    runPoint(2, 0.12f, -0.1f);
    for (int eye = 1; eye <= 2; ++eye) {
        SCOPED_TRACE("eye " + std::to_string(eye));
        trakora_sim_test::DarkPixels pupils[2];
        for (int point = 1; point <= 2; ++point) {
            const trakora_sim_test::GreyImage image =
                trakora_sim_test::parseGreyBmp(test_support::readBytes(
                    (fs::path("armeabi/calib_0001") / imageName(eye, point)).string()));
            pupils[point - 1] = trakora_sim_test::darkPixels(image, trakora_sim_test::kPupilBelow);
            ASSERT_GT(pupils[point - 1].count, 100) << "no pupil in point " << point;
        }
        // The pupil of point 2 sits at least 20 pixels further right and 10 further down than that
        // of point 1.
        EXPECT_GT(pupils[1].centreX, pupils[0].centreX + 20.0);
        EXPECT_GT(pupils[1].centreY, pupils[0].centreY + 10.0);
    }
}

// A point writes an image only while a calibration runs: from its start to its completion or
// the library's release; point numbers that do not fit a file name get none.
TEST_F(TrakoraSimImageTest, OnlyPointsOfARunningCalibrationWriteImages) {
    sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
    // No calibration has started, so nothing is written.
    runPoint(1);
    EXPECT_FALSE(fs::exists("armeabi")) << "a point before any calibration";

    calibrate(1);
    // Points 0 and 1000 are outside the file-name numbering and write nothing.
    runPoint(0);
    runPoint(1000);
    ASSERT_EQ(sim_.completeCalibration(), 0);
    // After completion, point 2 writes no image.
    runPoint(2);
    EXPECT_EQ(filesBelow("armeabi"),
              (std::vector<std::string>{"calib_0001/left_p001.bmp", "calib_0001/right_p001.bmp"}));

    calibrate(1);
    ASSERT_EQ(sim_.release(), 0);
    // After release, point 2 writes nothing either: only point 1's images are in the second
    // calibration's folder.
    runPoint(2);
    EXPECT_EQ(filesBelow("armeabi/calib_0002"),
              (std::vector<std::string>{"left_p001.bmp", "right_p001.bmp"}));
}

}  // namespace
