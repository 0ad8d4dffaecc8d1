/*
 * Runs one calibration at a time on its own thread and publishes a copy of its state after each
 * step. start() claims busy_, reaps any finished thread and launches run(). run() resets the
 * state, has the device module collect each point while this thread polls the locator, then
 * computes and stops the calibration, measures the coefficient file and reports. busy_ is cleared
 * last, after the final publish.
 */
#include "calibration_runner.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "tesvion.h"

namespace console {

namespace {

// The module shows five targets; the points after those are acknowledged at once.
constexpr int kTargets = 5;
constexpr auto kLocatePeriod = std::chrono::milliseconds(20);

}  // namespace

CalibrationRunner::CalibrationRunner(Tesvion& device, std::string coefficientFile,
                                     TargetLocator& locator, CalibrationReporter report,
                                     CalibrationPublisher publish)
    : device_(device),
      coefficientFile_(std::move(coefficientFile)),
      locator_(locator),
      report_(std::move(report)),
      publish_(std::move(publish)) {
    state_.points.assign(kTargets, CalibrationPoint());
}

CalibrationRunner::~CalibrationRunner() {
    join();
}

bool CalibrationRunner::start(float leftScore, float rightScore) {
    // exchange makes the claim atomic: of two concurrent calls, only one sees false and goes on.
    if (busy_.exchange(true)) {
        return false;
    }
    // A previous run has already cleared busy_, but its thread may still be joinable, and
    // assigning over a joinable std::thread calls std::terminate.
    join();
    thread_ = std::thread([this, leftScore, rightScore] { run(leftScore, rightScore); });
    return true;
}

void CalibrationRunner::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CalibrationRunner::publish() {
    CalibrationState copy;
    {
        // The copy is taken under the lock and the publisher is called outside it, so a slow
        // publisher never holds the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        copy = state_;
    }
    publish_(copy);
}

void CalibrationRunner::run(float leftScore, float rightScore) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++state_.run;
        state_.phase = CalibrationState::Phase::kRunning;
        state_.points.assign(kTargets, CalibrationPoint());
        state_.coefficientBytes = -1;
        state_.reportResult = -1;
        state_.leftScore = leftScore;
        state_.rightScore = rightScore;
    }
    publish();

    locator_.begin();
    int points = 0;
    // The module reports how many points it has. Only the first kTargets of them have an entry in
    // points.
    device_.InitialCalibration(points);
    device_.StartCalibration(0);
    for (int i = 0; i < points; ++i) {
        if (i < kTargets) {
            std::lock_guard<std::mutex> lock(mutex_);
            state_.points[static_cast<size_t>(i)].state = CalibrationPoint::State::kActive;
        }
        publish();
        // The module waits for the tracker to finish the point; meanwhile the target's place is
        // looked up so the page can draw it while the user looks at it.
        std::atomic<bool> collected{false};
        // CollectCalibrationData blocks until the point is finished, so it runs on a helper thread
        // while this loop polls every 20 ms. collected is that thread's only signal back.
        std::thread collector([this, &collected] {
            device_.CollectCalibrationData(0, {0.0f, 0.0f, 1.0f});
            collected.store(true);
        });
        // Points past the fifth have no target, so they start as located and are never looked up.
        bool located = i >= kTargets;
        while (!collected.load()) {
            float x = 0, y = 0;
            if (!located && locator_.locate(i, x, y)) {
                located = true;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    CalibrationPoint& point = state_.points[static_cast<size_t>(i)];
                    point.located = true;
                    point.x = x;
                    point.y = y;
                }
                publish();
            }
            std::this_thread::sleep_for(kLocatePeriod);
        }
        collector.join();
        if (i < kTargets) {
            float x = 0, y = 0;
            std::lock_guard<std::mutex> lock(mutex_);
            CalibrationPoint& point = state_.points[static_cast<size_t>(i)];
            // One more lookup after collection, in case the place became known only at the end.
            if (!point.located && locator_.locate(i, x, y)) {
                point.located = true;
                point.x = x;
                point.y = y;
            }
            point.state = CalibrationPoint::State::kDone;
        }
        publish();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.phase = CalibrationState::Phase::kComputing;
    }
    publish();
    device_.ComputeCalibrationData(0);
    device_.StopCalibration(0);

    std::error_code error;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(coefficientFile_), error);
    // The reported point count is capped at five: nine module points report 5, and three report 3.
    const int result = report_(points < kTargets ? points : kTargets, leftScore, rightScore);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.coefficientBytes = error ? -1 : static_cast<long>(size);
        state_.reportResult = result;
        state_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state_.phase = CalibrationState::Phase::kDone;
    }
    publish();
    busy_.store(false);
}

}  // namespace console
