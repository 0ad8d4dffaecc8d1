// What the console's page shows and how it is asked for: the page's files, the live messages
// (gaze batches and the device, calibration and queue snapshots), the Calibrate request, the
// eye-image thumbnails and the figures the tests read. The server thread calls the PageHandler
// side; the setters are called from the threads that learn the news.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "calibration_runner.h"
#include "gaze_feed.h"
#include "queue_observer.h"
#include "web_server.h"

namespace console {

struct PageAsset {
    const char* name;  // the path after the token; index.html is also the page itself
    const char* contentType;
    const unsigned char* bytes;
    size_t size;
};
// The page's files, compiled in (page_assets.cpp is generated from page/).
extern const PageAsset kPageAssets[];
extern const size_t kPageAssetCount;

struct DeviceFacts {
    bool present = false;  // a supported tracker on USB
    std::string firmware, serial;
    std::string tracker;    // which tracking library the module loaded
    std::string smoother;   // the smoother's version text
    std::string cloud;      // where the cloud client's requests go
    bool emulator = false;  // the cloud is the local emulator, not a real service
    std::string workDir;
    bool targetsKnown = false;  // whether calibration targets can be drawn
};

// Starts a calibration with the scores to report; false while one runs.
using CalibrationStarter = std::function<bool(float leftScore, float rightScore)>;

class ConsoleApp : public PageHandler {
  public:
    ConsoleApp(GazeRing& ring, const GazeFeed& feed, const ServerFigures& figures);

    void setDevice(const DeviceFacts& facts);
    void setCalibration(const CalibrationState& state);
    void setQueue(const QueueObserver::Snapshot& snapshot);
    void setCalibrationStarter(CalibrationStarter starter);

    HttpResponse respond(const HttpRequest& request, const std::string& path) override;
    std::string gazeMessage(bool anyoneListening) override;
    size_t snapshotKinds() const override { return kKinds; }
    uint64_t snapshotVersion(size_t kind) override;
    std::string snapshotMessage(size_t kind) override;

  private:
    static constexpr size_t kKinds = 3;  // device, calibration, queue
    void publish(size_t kind, std::string message);
    HttpResponse calibrate(const HttpRequest& request);
    HttpResponse image(const std::string& index);
    HttpResponse stats();

    GazeRing& ring_;
    const GazeFeed& feed_;
    const ServerFigures& figures_;

    std::mutex mutex_;
    std::array<uint64_t, kKinds> versions_{};   // guarded by mutex_
    std::array<std::string, kKinds> messages_;  // guarded by mutex_
    std::vector<std::string> images_;           // guarded by mutex_
    CalibrationStarter starter_;                // set before serving

    // Server thread only.
    std::array<GazeSample, 1024> batch_{};
    std::chrono::steady_clock::time_point rateStart_ = std::chrono::steady_clock::now();
    uint64_t rateSamples_ = 0;
    double rate_ = 0;
};

}  // namespace console
