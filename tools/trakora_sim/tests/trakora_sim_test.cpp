// The simulator's own guarantees that the device module's tests build on: records arrive at
// about the set rate and stop for good, point-done callbacks come in the set order, records
// follow the documented layout, and unloading the library ends its threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/environment.h"
#include "test_support/expect_function.h"
#include "test_support/loaded_library.h"
#include "trakora_api.h"
#include "trakora_sim_control.h"

namespace {

using namespace std::chrono_literals;

// The simulator as a caller sees it: loaded with dlopen, every function found with dlsym.
class Simulator {
  public:
    Simulator() : library_(TRAKORA_SIM_PATH) {
        if (!library_.loaded()) {
            ADD_FAILURE() << library_.error();
            return;
        }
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
        initSdk = find<TrakoraInitSdk>("_Q_CALL_init_sdk");
        startGaze = find<TrakoraStartEyeGazeCallbackEx>("_Q_CALL_start_eye_gaze_callback_ex");
        stopGaze = find<TrakoraStopEyeCallback>("_Q_CALL_stop_eye_callback");
        release = find<TrakoraRelease>("_Q_CALL_release");
        setDefault = find<TrakoraSetDefaultCalibration>("_Q_CALL_set_default_calibration");
        startPoint = find<TrakoraStartCalibrationPoint>("_Q_CALL_start_calibration_point");
        compute = find<TrakoraComputeCalibration>("_Q_CALL_compute_calibration");
        startTracking = find<TrakoraStartTracking>("_Q_CALL_start_tracking");
        reset();
    }
    // Where unloading cannot wait for the library's threads, the caller ends them first, as the
    // device module's Release does.
    ~Simulator() {
        if (!test_support::unloadingMayWaitForThreads() && release != nullptr) {
            release();
        }
    }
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

  private:
    template <typename Function>
    Function find(const char* name) {
        return test_support::expectFunction<Function>(library_, name);
    }

    test_support::LoadedLibrary library_;
};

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

// Polls until `done` holds; false after two seconds.
template <typename Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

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

TEST(TrakoraSimStreamTest, DeliversAtAboutTheRateAndStopsForGood) {
    Simulator sim;
    sim.setRateHz(200.0);
    GazeSink sink;
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(sim.startGaze(&GazeSink::onRecord, &sink), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(sim.stopGaze(3), 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int delivered = sink.records.load();
    // The thread never catches up in bursts, so a loaded machine can only lower the count.
    EXPECT_GE(delivered, 30);
    EXPECT_LE(delivered, static_cast<int>(200.0 * seconds) + 1);
    EXPECT_EQ(sim.delivered(), static_cast<uint64_t>(delivered));

    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.records.load(), delivered) << "a record arrived after the stop returned";
    EXPECT_EQ(sim.inject(nullptr), -1) << "the stop forgets the callback";
}

TEST(TrakoraSimStreamTest, InjectionReachesTheCallbackWithoutTheThread) {
    Simulator sim;
    sim.setStreaming(0);
    GazeSink sink;
    ASSERT_EQ(sim.startGaze(&GazeSink::onRecord, &sink), 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sink.records.load(), 0);

    unsigned char record[trakora::kGazeRecordSize];
    sim.makeRecord(record);
    EXPECT_EQ(sim.inject(record), 0);
    EXPECT_EQ(sim.inject(nullptr), 0);
    EXPECT_EQ(sink.records.load(), 2);
    EXPECT_EQ(sink.nullRecords.load(), 1);
    EXPECT_EQ(sim.delivered(), 2u);

    // Switching streaming on with a registered callback starts delivery at once.
    sim.setRateHz(500.0);
    sim.setStreaming(1);
    EXPECT_TRUE(eventually([&] { return sink.records.load() > 4; }));
    sim.release();
    int afterRelease = sink.records.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(sink.records.load(), afterRelease);
}

TEST(TrakoraSimStreamTest, UnloadingWhileStreamingEndsTheThread) {
    if (!test_support::unloadingMayWaitForThreads()) {
        GTEST_SKIP() << "a library cannot wait for its threads while this system unloads it";
    }
    GazeSink sink;
    {
        Simulator sim;
        sim.setRateHz(1000.0);
        ASSERT_EQ(sim.startGaze(&GazeSink::onRecord, &sink), 0);
        ASSERT_TRUE(eventually([&] { return sink.records.load() > 0; }));
        sim.unload();  // no stop, no release: as a module that lacks those entry points
    }
    int afterUnload = sink.records.load();
    std::this_thread::sleep_for(50ms);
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
    const int total = 120 * 20;  // twenty seconds at the default rate
    for (int n = 1; n <= total; ++n) {
        sim.makeRecord(record);
        ASSERT_EQ(u32(record, 0), static_cast<uint32_t>(n)) << "sequence number";
        const int gaze[2] = {200, 400}, pupil[2] = {600, 764}, openness[2] = {928, 1080};
        for (int eye = 0; eye < 2; ++eye) {
            uint32_t gazeStatus = u32(record, gaze[eye] + 12);
            uint32_t pupilStatus = u32(record, pupil[eye] + 12);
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
                ASSERT_NEAR(originX, eye == 0 ? -31.5f : 31.5f, 2.0f) << "millimetres";
                float diameter = f32(record, pupil[eye] + 32);
                ASSERT_TRUE(diameter >= 2.0f && diameter <= 8.0f) << diameter;
                ASSERT_GT(open, 40.0f) << "a tracked eye is open";
            }
        }
        bool eyeValid = u32(record, 212) != 0u;
        blinks += eyeWasValid && !eyeValid;
        eyeWasValid = eyeValid;
        uint32_t combined = u32(record, 12);
        ASSERT_EQ(combined != 0u, u32(record, 212) != 0u || u32(record, 412) != 0u);
        // Unread bytes carry the filler, e.g. between the pupil diameter and the openness block.
        for (int offset : {24, 100, 636, 900, 1200, 1407}) {
            ASSERT_EQ(record[offset], static_cast<unsigned char>(0xA5 ^ (offset & 0xFF))) << offset;
        }
    }
    for (int eye = 0; eye < 2; ++eye) {
        EXPECT_GT(validCount[eye], total * 8 / 10) << "eye " << eye + 1;
        EXPECT_LT(validCount[eye], total) << "eye " << eye + 1;
    }
    EXPECT_GE(blinks, 3);
}

TEST(TrakoraSimRecordTest, SameSeedSameRecords) {
    Simulator sim;
    test_support::setEnvironment("TRAKORA_SIM_SEED", "77");
    sim.reset();
    std::vector<unsigned char> first(trakora::kGazeRecordSize * 50), second(first.size());
    for (int i = 0; i < 50; ++i) {
        sim.makeRecord(&first[i * trakora::kGazeRecordSize]);
    }
    sim.reset();
    for (int i = 0; i < 50; ++i) {
        sim.makeRecord(&second[i * trakora::kGazeRecordSize]);
    }
    EXPECT_EQ(first, second);
    test_support::setEnvironment("TRAKORA_SIM_SEED", "78");
    sim.reset();
    sim.makeRecord(&second[0]);
    test_support::unsetEnvironment("TRAKORA_SIM_SEED");
    EXPECT_NE(std::memcmp(&first[0], &second[0], trakora::kGazeRecordSize), 0);
}

// Point-done callbacks, as the module's CollectCalibrationData sees them.
struct PointLog {
    std::mutex mutex;
    std::vector<int> eyes;
    std::thread::id caller;
    std::vector<bool> onCallerThread;
    static void onDone(void* context, int, const void* data) {
        auto* log = static_cast<PointLog*>(context);
        int eye = static_cast<const int*>(data)[0];
        std::lock_guard<std::mutex> lock(log->mutex);
        log->eyes.push_back(eye);
        log->onCallerThread.push_back(std::this_thread::get_id() == log->caller);
    }
    bool waitFor(size_t count) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (eyes.size() >= count) {
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return eyes.size();
    }
};

void ignoreNotify(void*, int, const void*) {}

TEST(TrakoraSimPointTest, CallbacksComeInTheSetOrder) {
    struct Case {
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
        for (int point = 1; point <= 3; ++point) {
            ASSERT_EQ(
                sim.startPoint(1, point, target, ignoreNotify, nullptr, PointLog::onDone, &log), 0);
            ASSERT_EQ(
                sim.startPoint(2, point, target, ignoreNotify, nullptr, PointLog::onDone, &log), 0);
            ASSERT_TRUE(log.waitFor(2 * point));
        }
        std::vector<int> expected;
        for (int point = 0; point < 3; ++point) {
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        }
        EXPECT_EQ(log.eyes, expected);
        for (bool onCaller : log.onCallerThread) {
            EXPECT_EQ(onCaller, c.synchronous);
        }
    }
    sim.reset();
}

TEST(TrakoraSimPointTest, HeldEyeWaitsForItsRelease) {
    Simulator sim;
    sim.setPointDelayMs(0);
    PointLog log;
    const float target[2] = {0.0f, 0.0f};
    sim.holdPoint(1, 1);
    sim.startPoint(1, 1, target, ignoreNotify, nullptr, PointLog::onDone, &log);
    sim.startPoint(2, 1, target, ignoreNotify, nullptr, PointLog::onDone, &log);
    ASSERT_TRUE(log.waitFor(1));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.size(), 1u) << "eye 1 finished while held";
    sim.holdPoint(1, 0);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.eyes, (std::vector<int>{2, 1}));

    // Release drops what is pending: a held point never calls back afterwards.
    sim.holdPoint(2, 1);
    sim.startPoint(2, 2, target, ignoreNotify, nullptr, PointLog::onDone, &log);
    sim.release();
    sim.holdPoint(2, 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.size(), 2u);
}

TEST(TrakoraSimCallLogTest, RecordsArgumentsAndWritesCoefficients) {
    Simulator sim;
    ASSERT_EQ(sim.initSdk("/some/folder/tools/", 3, 0), 0);
    sim.setDefault(2, -0.5f, 0.5f, -0.25f, 0.25f, 0);
    std::vector<unsigned char> block(trakora::kCoefficientBlockSize, 0x11);
    unsigned char result[trakora::kResultAreaSize] = {};
    for (int round = 1; round <= 2; ++round) {
        sim.compute(2, block.data(), result, 0);
        for (int i : {0, 1, 500, 1027}) {
            EXPECT_EQ(block[i], static_cast<unsigned char>(2 * 31 + i * 7 + round)) << i;
        }
    }
    sim.startTracking(2, block.data());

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
    EXPECT_EQ(call.pointers[0], block.data());
    std::vector<unsigned char> seen(trakora::kCoefficientBlockSize);
    EXPECT_EQ(sim.getCallBlock(4, seen.data(), static_cast<int>(seen.size())),
              trakora::kCoefficientBlockSize);
    EXPECT_EQ(seen, block);
    EXPECT_EQ(sim.getCallBlock(0, seen.data(), static_cast<int>(seen.size())), -1);
    EXPECT_EQ(sim.getCall(5, &call), -1);

    sim.reset();
    EXPECT_EQ(sim.callCount(), 0);
    sim.compute(1, block.data(), result, 0);
    EXPECT_EQ(block[0], static_cast<unsigned char>(31 + 1)) << "reset restarts the count";
}

}  // namespace
