// The Calibrate button's work: the host's five-point user calibration through the device module,
// on a thread of its own so that neither the page server nor the gaze loop waits for it, then the
// finished calibration reported to the cloud client. Its progress is published as a snapshot
// after every step.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Tesvion;

namespace console {

struct CalibrationPoint {
    bool located = false;  // the target's place is known (from the simulated tracker's log)
    float x = 0, y = 0;    // on the gaze plane
    enum class State { kWaiting, kActive, kDone } state = State::kWaiting;
};

struct CalibrationState {
    enum class Phase { kIdle, kRunning, kComputing, kDone } phase = Phase::kIdle;
    int run = 0;  // calibrations started since the console started
    std::vector<CalibrationPoint> points;
    double seconds = 0;          // duration of the last calibration
    long coefficientBytes = -1;  // size of the coefficient file it left; -1: none
    float leftScore = 0, rightScore = 0;
    int reportResult = -1;  // the cloud client's answer to the report; -1: not reported
};

// Where the module showed its targets, if that can be known. Called on the runner's thread only.
class TargetLocator {
  public:
    virtual ~TargetLocator() = default;
    // A calibration begins: targets are counted from here.
    virtual void begin() = 0;
    // The place of target `index` (0-based) of this calibration; false while unknown.
    virtual bool locate(int index, float& x, float& y) = 0;
};
// Reports a finished calibration with these scores to the cloud client; returns its result.
using CalibrationReporter = std::function<int(int points, float leftScore, float rightScore)>;
// Called with the new state after every change, on the runner's thread.
using CalibrationPublisher = std::function<void(const CalibrationState&)>;

class CalibrationRunner {
  public:
    CalibrationRunner(Tesvion& device, std::string coefficientFile, TargetLocator& locator,
                      CalibrationReporter report, CalibrationPublisher publish);
    ~CalibrationRunner();  // waits for a running calibration
    CalibrationRunner(const CalibrationRunner&) = delete;
    CalibrationRunner& operator=(const CalibrationRunner&) = delete;

    // Starts a calibration; false while one is still running.
    bool start(float leftScore, float rightScore);
    void join();

  private:
    void run(float leftScore, float rightScore);
    void publish();

    Tesvion& device_;
    const std::string coefficientFile_;
    TargetLocator& locator_;
    CalibrationReporter report_;
    CalibrationPublisher publish_;
    std::mutex mutex_;
    CalibrationState state_;  // guarded by mutex_
    std::atomic<bool> busy_{false};
    std::thread thread_;  // touched only by start() and join(), on one thread
};

}  // namespace console
