#include "CertMgr/CertMgr.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "CertMgr/CCertMgr.h"
#include "CertMgr/SystemVariable.h"
#include "CertMgr/deviceIdentifier.h"
#include "cloudClient/httpClient.h"
#include "httpMsg/ClibCommMsg.h"
#include "imgTrx/imgTrxMgr.h"
#include "log/LogFile.h"
#include "resultCodes.h"

namespace corvane {

namespace {

std::shared_ptr<CCertMgr> s_manager;  // accessed through std::atomic_load / atomic_store
std::mutex s_creationLock;

// The access key names the folder of the image packs; only a plain folder name is accepted so a
// key can never lead outside the working directory.
bool isPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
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
    std::filesystem::create_directory(workingDir + accessKey, error);
    if (error) {
        LOG_TRACE("CCertMgr::init: creating the pack folder failed, errno = %d", error.value());
    }
}

}  // namespace

std::shared_ptr<CCertMgr> CCertMgr::obtain() {
    std::shared_ptr<CCertMgr> manager = std::atomic_load(&s_manager);
    if (manager) {
        return manager;
    }
    std::lock_guard<std::mutex> guard(s_creationLock);
    manager = std::atomic_load(&s_manager);
    if (!manager) {
        manager = std::make_shared<CCertMgr>();
        std::atomic_store(&s_manager, manager);
    }
    return manager;
}

std::shared_ptr<CCertMgr> CCertMgr::detach() {
    return std::atomic_exchange(&s_manager, std::shared_ptr<CCertMgr>());
}

int CCertMgr::init(const char* workingDirectory) {
    if (workingDirectory == nullptr || *workingDirectory == '\0') {
        // No directory to open the log in: refused like one that cannot be opened, and nothing
        // (settings, pipeline) is touched. An empty text would otherwise mean the root folder.
        return kLogOpenFailed;
    }
    std::string directory = workingDirectory;
    if (directory.back() != '/') {
        directory += '/';
    }
    const int opened = CLogFile::instance().open(directory, "Corvane.log");
    std::shared_ptr<CSystemVariable> settingsRecord = CSystemVariable::instance();
    settingsRecord->setWorkingDir(directory);
    LOG_TRACE("CCertMgr::init");

    // Read afresh at every initialisation: a key missing now falls back to its default.
    CorvaneSettings settings;
    loadSettings(directory + "corvane.json", settings);
    settingsRecord->applySettings(settings);
    forgetTrustStore();
    m_uploadingIntervel = settings.uploadingInterval;
    if (opened == 0) {
        createPackFolder(directory, settings.accessKey);
    }

    CImgTrxMgr::getInstance()->init();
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
    if (request.accessKey.empty()) {
        return kAccessKeyEmpty;
    }
    const int identity = getDeviceIdentifier(request.hwFingerprint);
    if (identity != kOk) {
        LOG_TRACE("In function  CCertMgr::sendCalibrationData() get fingerprint error, code =  %d!",
                  identity);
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
            record->respData = answer->decodedData;
            record->respDataLength = answer->decodedLength;
        }
    }
    releaseHttpMsg(message);
    return result;
}

int CCertMgr::CalibrationCompleteNotify(CalibInfo* /*info*/) {
    if (!m_initialised) {
        return kNotInitialised;
    }
    // The eye-image pipeline is not part of this build yet: nothing is collected.
    return kGeneralFailure;
}

}  // namespace corvane

using corvane::CCertMgr;

extern "C" CORVANE_EXPORT int corvane_init(const char* workingDirectory) {
    try {
        return CCertMgr::obtain()->init(workingDirectory);
    } catch (...) {
        return corvane::kGeneralFailure;
    }
}

extern "C" CORVANE_EXPORT void corvane_release() {
    try {
        std::shared_ptr<CCertMgr> manager = CCertMgr::detach();
        if (!manager) {
            return;
        }
        corvane::CImgTrxMgr::getInstance()->stop();
        corvane::CHttpClientMgr::release();
        corvane::CLogFile::instance().close();
    } catch (...) {
    }
}

extern "C" CORVANE_EXPORT int corvane_Send_Calibration_Data(const char* serviceUrl,
                                                            StCalibData* record, int compress) {
    try {
        return CCertMgr::obtain()->sendCalibrationData(serviceUrl, record, compress);
    } catch (...) {
        return corvane::kGeneralFailure;
    }
}

extern "C" CORVANE_EXPORT int corvane_Calibration_Complete_Notify(CalibInfo* info) {
    try {
        return CCertMgr::obtain()->CalibrationCompleteNotify(info);
    } catch (...) {
        return corvane::kGeneralFailure;
    }
}
