#include "imgTrx/uploadWorker.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "CertMgr/SystemVariable.h"
#include "CertMgr/deviceIdentifier.h"
#include "httpMsg/GetOssInfoMsg.h"
#include "httpMsg/SendImgInfoMsg.h"
#include "imgTrx/fileContents.h"
#include "imgTrx/fileDelWorker.h"
#include "imgTrx/pipelineProbe.h"
#include "log/LogFile.h"
#include "ossClient/OssClient.h"
#include "resultCodes.h"

namespace corvane {

namespace {

constexpr char kStorageCredentialsPath[] = "/sdk/ossSTS/pic/create";
constexpr char kEyeImageRecordPath[] = "/sdk/eyeImage/data/create";

// The text after the last "/" of the path; empty when it has none.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The text with every occurrence of each non-empty credential replaced by "***". A store's error
// document may echo what it was sent (a refused key, a token), and its text goes to the log.
std::string withoutCredentials(std::string text, const StOssServer& credentials) {
    for (const std::string* secret :
         {&credentials.AccessKeyId, &credentials.AccessKeySecret, &credentials.SecurityToken}) {
        if (secret->empty()) {
            continue;
        }
        for (size_t at = text.find(*secret); at != std::string::npos;
             at = text.find(*secret, at + 3)) {
            text.replace(at, secret->size(), "***");
        }
    }
    return text;
}

// Only a clear "not there": a file that cannot be looked at is left for the upload to report.
bool isMissing(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return error ? error == std::errc::no_such_file_or_directory
                 : status.type() == std::filesystem::file_type::not_found;
}

// The SDK's process-wide state lasts one pass.
class SdkPass {
  public:
    SdkPass() { oss::InitializeSdk(); }
    ~SdkPass() { oss::ShutdownSdk(); }
    SdkPass(const SdkPass&) = delete;
    SdkPass& operator=(const SdkPass&) = delete;
};

}  // namespace

CUploadWorker::~CUploadWorker() {
    stopThread();
}

void CUploadWorker::setFileDelWorker(std::shared_ptr<CFileDelWorker> fileDelWorker) {
    m_fileDelWorker = std::move(fileDelWorker);
}

int CUploadWorker::notify() {
    LOG_TRACE("Enter into  function  CUploadWorker::notify");
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.push_back(kNewUploadTask);
    }
    m_cond.notify_one();
    return 0;
}

int CUploadWorker::stop() {
    if (!isRunning()) {
        return 0;
    }
    LOG_TRACE("Enter into  function  CUploadWorker::stop(): will exit");
    stopThread();
    return 0;
}

bool CUploadWorker::takeRequest(bool first) {
    bool pass = false;
    bool taken = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_requests.empty()) {
            taken = true;
            pass = m_requests.front() == kNewUploadTask;
            m_requests.pop_front();
        }
    }
    if (pass) {
        if (first) {
            LOG_TRACE("Inside function  CUploadWorker::doWork(): will do the new uploading task");
        } else {
            LOG_TRACE("Inside function  CUploadWorker::doWork(): will do again");
        }
    }
    // After a pass an empty queue ends the job, and an entry of another code leaves it going.
    return first ? pass : taken;
}

int CUploadWorker::doWork() {
    LOG_TRACE("Enter into  function  CUploadWorker::doWork()");
    int result = 0;
    bool repeat = takeRequest(true);
    while (repeat) {
        std::list<StFileToUpload> rows;
        CDBTools::getFileToUploadTbl(rows);
        LOG_TRACE("Inside function  CUploadWorker::doWork(): %d files need to be loaded",
                  static_cast<int>(rows.size()));
        if (!rows.empty()) {
            int index = 0;
            for (const StFileToUpload& row : rows) {
                LOG_TRACE("Inside function  CUploadWorker::doWork(): %d file = %s", index++,
                          escapeForLog(row.file_name).c_str());
            }
            result = sendData(rows);
        }
        repeat = takeRequest(false);
    }
    return result;
}

int CUploadWorker::sendData(const std::list<StFileToUpload>& rows) {
    LOG_TRACE("Enter into  function  CUploadWorker::sendData()");
    int result = kOk;
    {
        SdkPass sdk;
        std::string fingerprint;
        const int identity = getDeviceIdentifier(fingerprint);
        if (identity != kOk) {
            result = identity;
            LOG_TRACE("In function CUploadWorker::sendData get fingerprint error, code =  %d!",
                      identity);
        } else {
            LOG_TRACE("Inside  function  CUploadWorker::sendData(): start uploading files");
            const std::string workingDir = CSystemVariable::instance()->workingDir();
            for (const StFileToUpload& row : rows) {
                // A row that names no pack of this working directory, or whose pack is gone, can
                // never be sent: it is passed over so it does not hold back the rows after it.
                if (!isPackFileOf(workingDir, row.file_name)) {
                    LOG_TRACE(
                        "In function CUploadWorker::sendData: file = %s is not an image pack of "
                        "the "
                        "working directory, skipped",
                        escapeForLog(row.file_name).c_str());
                    result = kObjectUploadFailed;
                    continue;
                }
                if (isMissing(row.file_name)) {
                    LOG_TRACE(
                        "In function CUploadWorker::sendData: file = %s no longer exists, skipped",
                        escapeForLog(row.file_name).c_str());
                    result = kObjectUploadFailed;
                    continue;
                }
                if (!uploadRow(row, fingerprint, result)) {
                    break;
                }
            }
        }
    }
    LOG_TRACE("Exit function  CUploadWorker::sendData() with code = %d", result);
    return result;
}

bool CUploadWorker::uploadRow(const StFileToUpload& row, const std::string& fingerprint,
                              int& result) {
    const std::string apiBase = "https://" + CSystemVariable::instance()->cloudApiHost();
    std::string objectKey;
    {
        // The credentials live in this scope only: in the answer's record and the client.
        StOssInfoRequest credentialsRequest;
        credentialsRequest.url = apiBase + kStorageCredentialsPath;
        credentialsRequest.hwFingerprint = fingerprint;
        credentialsRequest.accessKey = row.eyeImageInfo.AccessKey;
        credentialsRequest.sn = row.eyeImageInfo.SN;
        HttpMsgHandle message = createHttpMsg(kGetOssInfoMsg, &credentialsRequest);
        const int run = runHttpMsg(message);
        if (run != kOk) {
            result = run;
            return false;
        }
        const auto* server = static_cast<const StOssServer*>(getHttpMsgResult(message));
        if (server == nullptr) {
            result = kResponseFormatError;
            return false;
        }
        objectKey = server->filePath + baseName(row.file_name);
        detail::probePipeline("upload.credentials");
        const oss::ClientConfiguration configuration;
        const oss::OssClient client(server->endpoint, server->AccessKeyId, server->AccessKeySecret,
                                    server->SecurityToken, configuration);
        const oss::PutObjectOutcome outcome =
            client.PutObject(server->bucket, objectKey, row.file_name);
        if (!outcome.isSuccess()) {
            // Only the store's own texts are masked, so the worker's words stay readable.
            const oss::OssError& error = outcome.error();
            const std::string reason =
                std::string("PutObject fail") + ",code:" + withoutCredentials(error.Code, *server) +
                ",message:" + withoutCredentials(error.Message, *server) +
                ",requestId:" + withoutCredentials(error.RequestId, *server) + "\n";
            result = kObjectUploadFailed;
            LOG_TRACE("In function CUploadWorker::sendData upload error, reason =  %s!",
                      escapeForLog(reason).c_str());
            return false;
        }
        releaseHttpMsg(message);
    }
    detail::probePipeline("upload.stored");

    const StEyeImageInfo& info = row.eyeImageInfo;
    StImgInfoRequest recordRequest;
    recordRequest.url = apiBase + kEyeImageRecordPath;
    recordRequest.hwFingerprint = fingerprint;
    recordRequest.accessKey = info.AccessKey;
    recordRequest.sn = info.SN;
    recordRequest.fileName = objectKey;
    recordRequest.timestamp = row.time_stamp;
    recordRequest.sdkVersion = info.sdkVersion;
    recordRequest.deviceId_A = info.deviceId_A;
    recordRequest.deviceId_B = info.deviceId_B;
    recordRequest.firmwareVersion_A = info.firmwareVersion_A;
    recordRequest.firmwareVersion_B = info.firmwareVersion_B;
    recordRequest.calibrationPoints = info.calibrationPoints;
    recordRequest.leftScore = info.leftScore;
    recordRequest.rightScore = info.rightScore;
    HttpMsgHandle message = createHttpMsg(kSendImgInfoMsg, &recordRequest);
    const int run = runHttpMsg(message);
    if (run != kOk) {
        result = run;
        return false;
    }
    const StCmnServerResult* answer = getHttpMsgResult(message);
    if (answer == nullptr) {
        LOG_TRACE("In function CUploadWorker::sendData: no result got from server!");
        return false;
    }
    if (!answer->success) {
        result = codeTextValue(answer->code);
        LOG_TRACE(
            "In function CUploadWorker::sendData get eye info error, code =  %d, reason = %s!",
            result, escapeForLog(answer->message).c_str());
        return false;
    }
    releaseHttpMsg(message);
    detail::probePipeline("upload.registered");

    StFileToDelete deletion;
    deletion.file_id = static_cast<int32_t>(row.file_id);
    deletion.file_name = row.file_name;
    deletion.flag = 0;
    CDBTools::insertFileToDeleteTbl(deletion);
    detail::probePipeline("upload.deleteQueued");
    StFileToUpload uploaded = row;
    uploaded.flag = 1;
    CDBTools::updateFileToUploadTbl(uploaded);
    detail::probePipeline("upload.updated");
    if (m_fileDelWorker) {
        m_fileDelWorker->notify();
    }
    LOG_TRACE(
        "In function CUploadWorker::sendData: file = %s uploaded to oss server, and notified the "
        "file delete worker!",
        escapeForLog(row.file_name).c_str());
    return true;
}

}  // namespace corvane
