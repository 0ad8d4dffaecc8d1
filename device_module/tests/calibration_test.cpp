// The calibration flow against the simulated library: CollectCalibrationData returns only once
// both eyes' point-done callbacks have come, in whichever order and even when they came before
// the module started waiting.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "sim_host.h"

namespace {

using namespace std::chrono_literals;

// How long a point may take before the test calls it a hang: the simulated point takes 1 ms, and
// the bound lies far beyond any delay a loaded machine under a sanitizer causes.
constexpr auto kHangGuard = 60s;

class CalibrationTest : public testhost::SimulatorTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.loaded());
        ASSERT_NE(nullptr, device_);
        sim_.setPointDelayMs(1);
        ASSERT_EQ(0, device_->Initial());
        ASSERT_EQ(0, device_->Start());
        int points = 0;
        ASSERT_EQ(0, device_->InitialCalibration(points));
        ASSERT_EQ(0, device_->StartCalibration(0));
    }

    std::future<int> collect() {
        return std::async(std::launch::async, [this] {
            return device_->CollectCalibrationData(0, {0, 0, 1});
        });
    }

    // With `eye` held, the point must not complete; once it is let go, it must.
    void expectWaitsFor(int eye) {
        SCOPED_TRACE("held eye " + std::to_string(eye));
        sim_.holdPoint(eye, 1);
        auto point = collect();
        EXPECT_EQ(std::future_status::timeout, point.wait_for(100ms));
        sim_.holdPoint(eye, 0);
        ASSERT_EQ(std::future_status::ready, point.wait_for(kHangGuard));
        EXPECT_EQ(0, point.get());
    }
};

TEST_F(CalibrationTest, EachPointWaitsForBothEyes) {
    sim_.setPointOrder(TRAKORA_SIM_LEFT_FIRST);
    expectWaitsFor(2);  // eye 1 done, eye 2 pending
    expectWaitsFor(1);  // the previous point's flags were cleared
    sim_.setPointOrder(TRAKORA_SIM_RIGHT_FIRST);
    expectWaitsFor(1);
    expectWaitsFor(2);
}

TEST_F(CalibrationTest, EveryOrderCompletesTheSequence) {
    const int orders[] = {TRAKORA_SIM_LEFT_FIRST, TRAKORA_SIM_RIGHT_FIRST, TRAKORA_SIM_BEFORE_WAIT};
    for (int order : orders) {
        SCOPED_TRACE("order " + std::to_string(order));
        sim_.setPointOrder(order);
        int points = 0;
        ASSERT_EQ(0, device_->InitialCalibration(points));
        for (int i = 0; i < points; ++i) {
            auto point = collect();
            ASSERT_EQ(std::future_status::ready, point.wait_for(kHangGuard)) << "point " << i;
            EXPECT_EQ(0, point.get());
        }
    }
}

// Points past the fifth are acknowledged at once: the library was set up for five, so it is
// not asked for more and no callback is awaited.
TEST_F(CalibrationTest, PointsPastTheTableReturnAtOnce) {
    sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, device_->CollectCalibrationData(0, {0, 0, 1}));
    }
    const size_t calls = sim_.calls().size();
    sim_.holdPoint(1, 1);
    sim_.holdPoint(2, 1);
    for (int i = 0; i < 5; ++i) {
        auto point = collect();
        const bool returned = point.wait_for(kHangGuard) == std::future_status::ready;
        if (!returned) {
            // Let a waiting point finish, so the failure is reported instead of hanging.
            sim_.holdPoint(1, 0);
            sim_.holdPoint(2, 0);
        }
        ASSERT_TRUE(returned) << "point " << 5 + i << " waited";
        EXPECT_EQ(0, point.get());
    }
    EXPECT_EQ(calls, sim_.calls().size());
    sim_.holdPoint(1, 0);
    sim_.holdPoint(2, 0);
}

}  // namespace
