/*
 * Implements the process-wide manager and the exported C entry points that reach it. Each export
 * obtains the shared manager, creating it on demand under a lock, and calls it inside a catch-all:
 * the int exports turn any exception into the general failure code, and release swallows it. init
 * must succeed before either calibration call does work: it opens the log, loads "corvane.json"
 * into the shared settings record, resets the last collection time and starts the image pipeline.
 * A completion notice is throttled through ".mt" first, then passed to the image transfer only
 * when an eye's score falls below the threshold.
 */
#include "CertMgr/CertMgr.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "CertMgr/CCertMgr.h"
#include "CertMgr/SystemVariable.h"
#include "base/deviceIdentifier.h"
#include "base/fileContents.h"
#include "base/pathText.h"
#include "base/resultCodes.h"
#include "cloudClient/httpClient.h"
#include "httpMsg/ClibCommMsg.h"
#include "imgTrx/imgTrxMgr.h"
#include "imgTrx/packNames.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

// Read and replaced only through the atomic free functions, so obtain, detach and exists may race
// without taking s_creationLock, which only serialises creation.
std::shared_ptr<CCertMgr> s_manager;  // accessed through std::atomic_load / atomic_store
std::mutex s_creationLock;

constexpr char kLastUploadTimeFile[] = ".mt";

// Any read failure, a wrong length, or a stored 0 comes back as 0. takeCollectionSlot takes 0 as
// "not loaded" and reads the file again on its next call.
int64_t readLastUploadTime() {
    int32_t length = 0;
    const std::shared_ptr<unsigned char> bytes = getBinaryFileContents(kLastUploadTimeFile, length);
    if (!bytes || length != 8) {
        return 0;  // missing, or not a time: no collection yet
    }
    uint64_t value = 0;
    // Walks from byte 7 down to byte 0, so the last byte ends up most significant. Example: bytes
    // 10 0E 00 00 00 00 00 00 (hex) give 0x0E10 = 3600.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes.get()[i];
    }
    return static_cast<int64_t>(value);
}

// The inverse of readLastUploadTime, writing the low byte first. A negative time round-trips
// through the unsigned cast.
void writeLastUploadTime(int64_t time) {
    unsigned char bytes[8];
    const auto value = static_cast<uint64_t>(time);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    // Replaced in one step: a short file would read as no collection yet.
    replaceBinaryFileContents(kLastUploadTimeFile, bytes, sizeof bytes);
}

// now - last without overflow: whatever ".mt" held, the difference saturates.
int64_t secondsSince(int64_t now, int64_t last) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Neither bound can overflow: kMax + last with last < 0 and kMin + last with last > 0 stay in
    // range. Example: last = -5 and now = kMax - 2 exceed kMax - 5, so the result is kMax instead
    // of a wrapped negative.
    if (last < 0 && now > kMax + last) {
        return kMax;
    }
    if (last > 0 && now < kMin + last) {
        return kMin;
    }
    return now - last;
}

template <std::size_t N>
std::string fieldForLog(const char (&field)[N]) {
    // strnlen stops at the array's end, so a field that fills its array without a terminating zero
    // is still read only within it.
    return escapeForLog(std::string(field, strnlen(field, N)));
}

void createPackFolder(const std::string& workingDir, const std::string& accessKey) {
    if (accessKey.empty()) {
        return;
    }
    if (!isPlainFolderName(accessKey)) {
        LOG_TRACE("CCertMgr::init: the access key cannot name a folder, no pack folder made");
        return;
    }
    std::error_code error;
    // Uses the error-code overload, so a failure is logged rather than thrown, and init carries
    // on. A folder that already exists is not an error.
    std::filesystem::create_directory(toFsPath(workingDir + accessKey), error);
    if (error) {
        LOG_TRACE("CCertMgr::init: creating the pack folder failed, errno = %d", error.value());
    }
}

// The context the pipeline's workers get: the working directory and settings of the settings
// record as they are now, and the system clock.
WorkerContext pipelineContext(const UploadPolicy& uploadPolicy) {
    // Called by init after applySettings, so the workers start with this init's settings and
    // working directory.
    const std::shared_ptr<CSystemVariable> record = CSystemVariable::instance();
    WorkerContext context;
    context.uploadPolicy = uploadPolicy;
    context.workingDir = record->workingDir();
    context.settings.accessKey = record->accessKey();
    context.settings.sn = record->sn();
    context.settings.cloudApiHost = record->cloudApiHost();
    context.settings.uploadRateLimitKbps = record->uploadRateLimitKbps();
    return context;
}

}  // namespace

bool collectionIntervalReached(int64_t now, int64_t last, int32_t interval) {
    // Example: last = 1000, now = 90000, interval = 86400 gives 89000 >= 86400, which is true.
    // With now = 500 and last = 1000 the difference is -500, which never reaches a non-negative
    // interval.
    return secondsSince(now, last) >= interval;
}

// A calibration refused later for its scores still restarts the interval.
bool CCertMgr::takeCollectionSlot(int32_t interval) {
    // The lock spans the load, the comparison and the write. Without it, two notices could both
    // see the old time and both collect.
    std::lock_guard<std::mutex> guard(m_lastUploadLock);
    if (m_lastUploadTime == 0) {
        m_lastUploadTime = readLastUploadTime();
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!collectionIntervalReached(now, m_lastUploadTime, interval)) {
        return false;
    }
    // Only an accepted slot moves the time. A refused one leaves both the memory and the file
    // unchanged, so the interval keeps counting from the last accepted calibration.
    m_lastUploadTime = now;
    writeLastUploadTime(now);
    return true;
}

std::shared_ptr<CCertMgr> CCertMgr::obtain() {
    std::shared_ptr<CCertMgr> manager = std::atomic_load(&s_manager);
    if (manager) {
        return manager;
    }
    std::lock_guard<std::mutex> guard(s_creationLock);
    // Loading again under the lock stops two racing first callers from each creating a manager,
    // where the later store would replace the earlier.
    manager = std::atomic_load(&s_manager);
    if (!manager) {
        manager = std::make_shared<CCertMgr>();
        std::atomic_store(&s_manager, manager);
    }
    return manager;
}

std::shared_ptr<CCertMgr> CCertMgr::detach() {
    // Returns the old manager and leaves null in one step. Of concurrent releases only one gets a
    // manager, so the clean-up runs once per manager.
    return std::atomic_exchange(&s_manager, std::shared_ptr<CCertMgr>());
}

bool CCertMgr::exists() {
    return static_cast<bool>(std::atomic_load(&s_manager));
}

int CCertMgr::init(const char* workingDirectory, const UploadPolicy& uploadPolicy) {
    if (workingDirectory == nullptr || *workingDirectory == '\0') {
        // No directory to open the log in: refused like one that cannot be opened, and nothing
        // (settings, pipeline) is touched. An empty text would otherwise mean the root folder.
        return kLogOpenFailed;
    }
    // UTF-8 from here on (an ANSI caller's text converted once), so the log, the settings record
    // and the queue's rows all hold the one form; named as the system names the folder.
    std::string directory = folderAsNamed(pathTextFromOutside(workingDirectory));
    // The trailing slash lets "Corvane.log", "corvane.json" and the pack folder be appended
    // directly. Example: "D:/data" becomes "D:/data/".
    if (directory.back() != '/') {
        directory += '/';
    }
    // The result is kept and checked only at the end. Settings and the pipeline are set up even
    // when the log fails, but m_initialised then stays false, and both calibration calls answer
    // kNotInitialised.
    const int opened = CLogFile::instance().open(directory, "Corvane.log");
    std::shared_ptr<CSystemVariable> settingsRecord = CSystemVariable::instance();
    settingsRecord->setWorkingDir(directory);
    LOG_TRACE("CCertMgr::init");

    // Read afresh at every initialisation: a key missing now falls back to its default.
    CorvaneSettings settings;
    loadSettings(directory + "corvane.json", settings);
    settingsRecord->applySettings(settings);
    forgetTrustStore();
    useMachineIdFile(settings.machineIdFile);
    // Stored atomically; collectEyeImages reads it once per call.
    m_uploadingIntervel = settings.uploadingInterval;
    {
        std::lock_guard<std::mutex> guard(m_lastUploadLock);
        m_lastUploadTime = 0;
    }
    if (opened == 0) {
        createPackFolder(directory, settings.accessKey);
    }

    CImgTrxMgr::getInstance()->init(pipelineContext(uploadPolicy));
    if (opened != 0) {
        return kLogOpenFailed;
    }
    m_initialised = true;
    return kOk;
}

int CCertMgr::sendCalibrationData(const char* serviceUrl, StCalibData* record, int compress) {
    LOG_TRACE("Enter into function CCertMgr::sendCalibrationData()");
    const int result = exchangeCalibrationData(serviceUrl, record, compress);
    LOG_TRACE("Exit function CCertMgr::sendCalibrationData() with code =  %d", result);
    return result;
}

int CCertMgr::exchangeCalibrationData(const char* serviceUrl, StCalibData* record, int compress) {
    if (!m_initialised) {
        return kNotInitialised;
    }
    if (serviceUrl == nullptr || *serviceUrl == '\0') {
        return kServiceUrlMissing;
    }
    if (record == nullptr) {
        return kCalibRecordMissing;
    }
    // Null data with a length of 0 passes and is sent as an empty payload.
    if ((!record->data && record->dataLength != 0) || record->dataLength < 0) {
        // Bytes that are not there cannot be sent; refused like a missing record.
        LOG_TRACE(
            "In function CCertMgr::sendCalibrationData() calibration data missing, length = %d",
            record->dataLength);
        return kCalibRecordMissing;
    }
    std::shared_ptr<CSystemVariable> settingsRecord = CSystemVariable::instance();
    StCalibCommRequest request;
    request.url = serviceUrl;
    request.prodCode.assign(record->prodCode, strnlen(record->prodCode, sizeof record->prodCode));
    request.data = record->data;
    request.dataLength = record->dataLength;
    request.accessKey = settingsRecord->accessKey();
    request.sn = settingsRecord->sn();
    request.compress = compress;
    // Checked before the fingerprint and the request, so an empty key costs no network work.
    if (request.accessKey.empty()) {
        return kAccessKeyEmpty;
    }
    const int identity = getDeviceIdentifier(request.hwFingerprint);
    if (identity != kOk) {
        LOG_TRACE("In function  CCertMgr::sendCalibrationData() get fingerprint error, code =  %d!",
                  identity);
        // The fingerprint's own failure code reaches the caller unchanged.
        return identity;
    }

    HttpMsgHandle message = createHttpMsg(kClibCommMsg, &request);
    int result = runHttpMsg(message);
    if (result == kOk) {
        auto* answer = static_cast<StCalibCommResult*>(getHttpMsgResult(message));
        if (answer == nullptr) {
            result = kResponseFormatError;
        } else if (!answer->success) {
            result = failureResultCode(answer->code);
        } else {
            // The response fields are written only on success. On every failure they keep what the
            // caller put there.
            record->respData = answer->decodedData;
            record->respDataLength = answer->decodedLength;
        }
    }
    // Reached on every path once the message exists, including a failed run or an unreadable
    // answer.
    releaseHttpMsg(message);
    return result;
}

int CCertMgr::CalibrationCompleteNotify(CalibInfo* info) {
    LOG_TRACE("Enter into function CCertMgr::CalibrationCompleteNotify()");
    const int result = collectEyeImages(info);
    LOG_TRACE("Exit function CCertMgr::CalibrationCompleteNotify() with code =  %d", result);
    return result;
}

int CCertMgr::collectEyeImages(const CalibInfo* info) {
    if (!m_initialised) {
        return kNotInitialised;
    }
    if (info == nullptr) {
        return kCalibRecordMissing;  // as the calibration exchange answers a missing record
    }
    // Read once, so the throttle and its log line use the same value even if an init changes it
    // meanwhile.
    const int32_t interval = m_uploadingIntervel;
    if (!takeCollectionSlot(interval)) {
        LOG_TRACE(
            "Enter into function CCertMgr::CalibrationCompleteNotify(): the eye uploading "
            "intervel = %d is not reached",
            interval);
        return kIntervalNotReached;
    }
    LOG_TRACE("Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->sdkVersion = %s",
              fieldForLog(info->sdkVersion).c_str());
    LOG_TRACE("Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->deviceId_A = %s",
              fieldForLog(info->deviceId_A).c_str());
    LOG_TRACE(
        "Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->firmwareVersion_A = %s",
        fieldForLog(info->firmwareVersion_A).c_str());
    LOG_TRACE(
        "Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->firmwareVersion_B = %s",
        fieldForLog(info->firmwareVersion_B).c_str());
    LOG_TRACE(
        "Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->calibrationPoints = %d",
        info->calibrationPoints);
    LOG_TRACE("Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->rightScore = %.2f",
              static_cast<double>(info->rightScore));
    LOG_TRACE("Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->leftScore = %.2f",
              static_cast<double>(info->leftScore));
    // Strict comparisons of the float values: a NaN score never asks for a collection.
    const float threshold = CSystemVariable::instance()->scoreThreshold();
    // Either eye below the threshold is enough. Example: threshold 0.8, left 0.9, right 0.7
    // collects, because 0.8 > 0.7.
    if (threshold > info->leftScore || threshold > info->rightScore) {
        return CImgTrxMgr::getInstance()->transferImage(info);
    }
    LOG_TRACE(
        "Exit function CCertMgr::CalibrationCompleteNotify() eye iamge uploading threshold is "
        "not reached");
    // Scores equal to the threshold land here too, so 0.8 and 0.8 with a threshold of 0.8 do not
    // collect.
    return kGeneralFailure;
}

}  // namespace corvane

using corvane::CCertMgr;

extern "C" CORVANE_EXPORT int corvane_init(const char* workingDirectory) {
    try {
        // A failed init keeps the manager, so a later call retries on the same one.
        return CCertMgr::obtain()->init(workingDirectory);
    } catch (...) {
        return corvane::kGeneralFailure;
    }
}

extern "C" CORVANE_EXPORT void corvane_release() {
    try {
        // With no manager, nothing is stopped, so a second release does nothing. After the detach,
        // exists() is false.
        std::shared_ptr<CCertMgr> manager = CCertMgr::detach();
        if (!manager) {
            return;
        }
        // The pipeline stops first, then the HTTP client, then the log.
        corvane::CImgTrxMgr::getInstance()->stop();
        corvane::CHttpClientMgr::release();
        corvane::CLogFile::instance().close();
    } catch (...) {
    }
}

extern "C" CORVANE_EXPORT int corvane_Send_Calibration_Data(const char* serviceUrl,
                                                            StCalibData* record, int compress) {
    try {
        // Before any init this creates a manager, which answers kNotInitialised and then exists
        // until the release.
        return CCertMgr::obtain()->sendCalibrationData(serviceUrl, record, compress);
    } catch (...) {
        return corvane::kGeneralFailure;
    }
}

extern "C" CORVANE_EXPORT int corvane_Calibration_Complete_Notify(CalibInfo* info) {
    try {
        // Like the send export: a call before init creates the manager and answers
        // kNotInitialised.
        return CCertMgr::obtain()->CalibrationCompleteNotify(info);
    } catch (...) {
        return corvane::kGeneralFailure;
    }
}
