#include "imgTrx/uploadWorker.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/calibFacts.h"
#include "base/deviceIdentifier.h"
#include "base/fileContents.h"
#include "base/pathText.h"
#include "base/resultCodes.h"
#include "httpMsg/GetOssInfoMsg.h"
#include "httpMsg/SendImgInfoMsg.h"
#include "imgTrx/fileDelWorker.h"
#include "imgTrx/packNames.h"
#include "imgTrx/pipelineProbe.h"
#include "imgTrx/pizFormat.h"
#include "log/LogFile.h"
#include "ossClient/OssClient.h"

namespace corvane {

namespace {

constexpr char kStorageCredentialsPath[] = "/sdk/ossSTS/pic/create";
constexpr char kEyeImageRecordPath[] = "/sdk/eyeImage/data/create";
// How often one storage attempt may move a pack to the next free name.
constexpr int kMaxNameMoves = 16;
constexpr int64_t kBytesPerSecondPerKbit = 125;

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
    const auto status = std::filesystem::status(toFsPath(path), error);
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

// Gives the row's pack the next free name (a later second by the naming rule): linked under the
// new name, the row moved to it in one statement, the old name removed. A crash between the
// steps leaves one name no row holds, which the next start sweeps; never a row without its file.
bool movePack(const std::string& workingDir, StFileToUpload& row) {
    const std::string& accessKey = row.eyeImageInfo.AccessKey;
    if (!isPlainFolderName(accessKey) ||
        row.file_name != pizFilePath(workingDir, accessKey, row.time_stamp)) {
        return false;  // not a name the rule made: no next name to go to
    }
    std::lock_guard<std::mutex> naming(packNameLock());
    int64_t t = row.time_stamp + 1;
    std::string path;
    if (!choosePackPath(workingDir, accessKey, t, path)) {
        return false;
    }
    const std::filesystem::path from = toFsPath(row.file_name);
    const std::filesystem::path to = toFsPath(path);
    std::error_code error;
    std::filesystem::create_hard_link(from, to, error);
    if (error) {
        // A file system without links: a copy does as well, only slower.
        error.clear();
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error);
        if (error) {
            std::filesystem::remove(to, error);
            return false;
        }
    }
    if (CDBTools::moveFileToUploadTbl(row, path, t) != 0) {
        std::filesystem::remove(to, error);
        return false;
    }
    std::filesystem::remove(from, error);
    LOG_TRACE(
        "In function CUploadWorker::sendData: the store holds another object under the name of "
        "file = %s, the file moves to %s",
        escapeForLog(row.file_name).c_str(), escapeForLog(path).c_str());
    row.file_name = path;
    row.time_stamp = t;
    return true;
}

}  // namespace

CUploadWorker::CUploadWorker(WorkerContext context) : m_context(std::move(context)) {
    std::random_device device;
    m_jitter.seed(device() ^ static_cast<unsigned>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()));
}

CUploadWorker::~CUploadWorker() {
    stopThread();
}

void CUploadWorker::setFileDelWorker(std::shared_ptr<CFileDelWorker> fileDelWorker) {
    m_fileDelWorker = std::move(fileDelWorker);
}

int CUploadWorker::notify() {
    LOG_TRACE("Enter into  function  CUploadWorker::notify");
    {
        const auto lock = lockState();
        m_requests.push_back(kNewUploadTask);
    }
    signal();
    return 0;
}

void CUploadWorker::onStart() {
    // A thread that ended by itself has been joined: the members below were its own.
    m_stopping = false;
    std::list<StFileToUpload> waiting;
    CDBTools::getFileToUploadTbl(waiting);
    scheduleRetry(!waiting.empty());
}

int CUploadWorker::stop() {
    if (!isRunning()) {
        return 0;
    }
    LOG_TRACE("Enter into  function  CUploadWorker::stop(): will exit");
    m_stopping = true;
    stopThread();
    return 0;
}

bool CUploadWorker::hasWakeRequest() const {
    return !m_requests.empty() || std::chrono::steady_clock::now() >= m_retryAt;
}

void CUploadWorker::onWake() {
    if (m_requests.empty() && std::chrono::steady_clock::now() >= m_retryAt) {
        m_requests.push_back(kRetryTask);
    }
    // Whatever woke the worker, its passes plan the next retry afresh.
    m_retryAt = std::chrono::steady_clock::time_point::max();
}

bool CUploadWorker::takeRequest(bool first) {
    int request = 0;
    bool taken = false;
    {
        const auto lock = lockState();
        if (!m_requests.empty()) {
            taken = true;
            request = m_requests.front();
            m_requests.pop_front();
        }
    }
    const bool pass = request == kNewUploadTask || request == kRetryTask;
    if (request == kRetryTask) {
        LOG_TRACE("Inside function  CUploadWorker::doWork(): will retry the waiting files");
    } else if (pass && first) {
        LOG_TRACE("Inside function  CUploadWorker::doWork(): will do the new uploading task");
    } else if (pass) {
        LOG_TRACE("Inside function  CUploadWorker::doWork(): will do again");
    }
    // After a pass an empty queue ends the job, and an entry of another code leaves it going.
    return first ? pass : taken;
}

void CUploadWorker::scheduleRetry(bool packsWaiting) {
    if (!packsWaiting || m_stopping) {
        m_retriesWithoutSuccess = packsWaiting ? m_retriesWithoutSuccess : 0;
        return;
    }
    const UploadPolicy& policy = m_context.uploadPolicy;
    const long long first = std::max<long long>(policy.firstRetryDelay.count(), 1);
    const long long longest = std::max<long long>(policy.longestRetryDelay.count(), first);
    long long delay = first;
    for (int doubling = 0; doubling < m_retriesWithoutSuccess && delay < longest; ++doubling) {
        delay *= 2;
    }
    delay = std::min(delay, longest);
    ++m_retriesWithoutSuccess;
    // The upper half at random: devices that failed together do not come back together.
    std::uniform_int_distribution<long long> half(0, delay / 2);
    const long long drawn = delay - delay / 2 + half(m_jitter);
    LOG_TRACE("Inside function  CUploadWorker::doWork(): files wait, next try in %lld ms", drawn);
    const auto lock = lockState();
    m_retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(drawn);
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
    std::list<StFileToUpload> waiting;
    CDBTools::getFileToUploadTbl(waiting);
    scheduleRetry(!waiting.empty());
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
            const std::string& workingDir = m_context.workingDir;
            // The packs that failed least often this session go first, so one that keeps
            // failing moves behind the others instead of holding them back.
            std::vector<const StFileToUpload*> order;
            for (const StFileToUpload& row : rows) {
                order.push_back(&row);
            }
            std::stable_sort(order.begin(), order.end(),
                             [this](const StFileToUpload* a, const StFileToUpload* b) {
                                 return failuresOf(a->file_id) < failuresOf(b->file_id);
                             });
            for (const StFileToUpload* next : order) {
                const StFileToUpload& row = *next;
                if (m_stopping) {
                    break;  // the release abandons the pass; the rest waits for the next start
                }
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
                const RowResult done = uploadRow(row, fingerprint, result);
                if (done == RowResult::kDone) {
                    m_failures.erase(row.file_id);
                    m_retriesWithoutSuccess = 0;
                    continue;
                }
                ++m_failures[row.file_id];
                if (done == RowResult::kStorePass) {
                    break;  // nothing else would get through now either
                }
            }
        }
    }
    LOG_TRACE("Exit function  CUploadWorker::sendData() with code = %d", result);
    return result;
}

oss::PutObjectOutcome CUploadWorker::storePack(StFileToUpload& row, const StOssServer& server,
                                               std::string& objectKey) {
    oss::ClientConfiguration configuration = m_context.uploadPolicy.storage;
    configuration.cancel = &m_stopping;
    const int64_t rateLimit = m_context.settings.uploadRateLimitKbps;
    if (rateLimit > 0) {
        configuration.maxSendBytesPerSecond = rateLimit * kBytesPerSecondPerKbit;
    }
    const oss::OssClient client(server.endpoint, server.AccessKeyId, server.AccessKeySecret,
                                server.SecurityToken, configuration);
    for (int moves = 0;; ++moves) {
        objectKey = server.filePath + baseName(row.file_name);
        oss::PutObjectOutcome outcome = client.PutObject(server.bucket, objectKey, row.file_name);
        // Another object holds the name (another device on the access key, or this device's
        // earlier pack of the same second): never replaced; this pack takes the next name.
        if (!outcome.nameTaken() || moves >= kMaxNameMoves || m_stopping ||
            !movePack(m_context.workingDir, row)) {
            return outcome;
        }
    }
}

CUploadWorker::RowResult CUploadWorker::uploadRow(const StFileToUpload& queued,
                                                  const std::string& fingerprint, int& result) {
    StFileToUpload row = queued;  // follows the pack if it moves to another name
    const std::string apiBase = "https://" + m_context.settings.cloudApiHost;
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
            return RowResult::kStorePass;
        }
        const auto* server = static_cast<const StOssServer*>(getHttpMsgResult(message));
        if (server == nullptr) {
            result = kResponseFormatError;
            return RowResult::kStorePass;
        }
        detail::probePipeline("upload.credentials");
        const oss::PutObjectOutcome outcome = storePack(row, *server, objectKey);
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
            return outcome.storeUnavailable() ? RowResult::kStorePass : RowResult::kFailed;
        }
        if (outcome.foundStored()) {
            LOG_TRACE(
                "In function CUploadWorker::sendData: file = %s was stored by an earlier attempt",
                escapeForLog(row.file_name).c_str());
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
    copyCalibFacts(info, recordRequest);
    HttpMsgHandle message = createHttpMsg(kSendImgInfoMsg, &recordRequest);
    const int run = runHttpMsg(message);
    if (run != kOk) {
        result = run;
        return RowResult::kStorePass;
    }
    const StCmnServerResult* answer = getHttpMsgResult(message);
    if (answer == nullptr) {
        LOG_TRACE("In function CUploadWorker::sendData: no result got from server!");
        return RowResult::kStorePass;
    }
    if (!answer->success) {
        // The service refused this record: the next pack may fare better.
        result = codeTextValue(answer->code);
        LOG_TRACE(
            "In function CUploadWorker::sendData get eye info error, code =  %d, reason = %s!",
            result, escapeForLog(answer->message).c_str());
        return RowResult::kFailed;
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
    return RowResult::kDone;
}

}  // namespace corvane
