// CCertMgr: the process-wide manager behind the exported functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct StCalibData;
struct CalibInfo;

namespace corvane {

class CCertMgr {
  public:
    // The manager, created (not initialised) when none exists; double-checked under a lock.
    static std::shared_ptr<CCertMgr> obtain();
    // Forgets the manager; the next obtain() creates a new one. The caller must not run any
    // other entry point meanwhile.
    static std::shared_ptr<CCertMgr> detach();

    int init(const char* workingDirectory);
    int sendCalibrationData(const char* serviceUrl, StCalibData* record, int compress);
    int CalibrationCompleteNotify(CalibInfo* info);

  private:
    // The exchange behind sendCalibrationData, between its entry and exit lines.
    int exchangeCalibrationData(const char* serviceUrl, StCalibData* record, int compress);
    // The policy behind CalibrationCompleteNotify, between its entry and exit lines.
    int collectEyeImages(const CalibInfo* info);

    // Set at the end of a successful init and never cleared: release destroys the manager.
    std::atomic<bool> m_initialised{false};
    std::atomic<int32_t> m_uploadingIntervel{86400};
};

namespace testing_only {
// Test-only, not API: forgets the in-memory time of the last collection, so the next calibration
// reads ".mt" again as a new process would.
void forgetLastUploadTime();
}  // namespace testing_only

}  // namespace corvane
