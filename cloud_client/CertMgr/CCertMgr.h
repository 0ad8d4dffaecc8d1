// CCertMgr: the process-wide manager behind the exported functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "imgTrx/workerContext.h"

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
    // Whether a manager exists: from the first entry point's call until the release.
    static bool exists();

    // The export's initialisation; the pipeline's upload worker follows uploadPolicy (the shipped
    // one unless a test gives its own).
    int init(const char* workingDirectory, const UploadPolicy& uploadPolicy = UploadPolicy());
    int sendCalibrationData(const char* serviceUrl, StCalibData* record, int compress);
    int CalibrationCompleteNotify(CalibInfo* info);

  private:
    // The exchange behind sendCalibrationData, between its entry and exit lines.
    int exchangeCalibrationData(const char* serviceUrl, StCalibData* record, int compress);
    // The policy behind CalibrationCompleteNotify, between its entry and exit lines.
    int collectEyeImages(const CalibInfo* info);
    // The check and update of the last collection time as one critical section, so two
    // concurrent calls cannot both pass with the same old value. True, with the time recorded in
    // memory and in ".mt", when the interval has passed.
    bool takeCollectionSlot(int32_t interval);

    // Set at the end of a successful init and never cleared: release destroys the manager.
    std::atomic<bool> m_initialised{false};
    std::atomic<int32_t> m_uploadingIntervel{86400};
    // The time of the last accepted calibration, seconds since 1970-01-01 UTC, mirrored in ".mt"
    // (8 bytes, little-endian) in the process's current directory. 0: not loaded yet; every init
    // clears it, so the first calibration after it reads ".mt".
    std::mutex m_lastUploadLock;
    int64_t m_lastUploadTime = 0;  // guarded by m_lastUploadLock
};

// The collection policy: whether a calibration at now may be collected after the one at last,
// at least interval seconds before. A last time after now (the clock set back) is too recent. The
// difference saturates, whatever the two times hold.
bool collectionIntervalReached(int64_t now, int64_t last, int32_t interval);

}  // namespace corvane
