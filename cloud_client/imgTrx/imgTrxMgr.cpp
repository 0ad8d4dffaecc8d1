#include "imgTrx/imgTrxMgr.h"

#include "CertMgr/CertMgr.h"
#include "base/resultCodes.h"
#include "imgTrx/compressWorker.h"
#include "imgTrx/fileDelWorker.h"
#include "imgTrx/leftoverSweep.h"
#include "imgTrx/packNames.h"
#include "imgTrx/uploadWorker.h"
#include "log/LogFile.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

namespace {

// Makes sure one queue table exists: 0, the creation's own failure (-1), or 573 for a database
// that cannot even be asked.
int ensureTable(const char* table, int (*create)(), const char* missingText,
                const char* failedText) {
    try {
        if (!CDBTools::isTableExist(table)) {
            LOG_TRACE("%s", missingText);
            const int created = create();
            if (created != kOk) {
                LOG_TRACE("%s", failedText);
                return created;
            }
        }
    } catch (const CppSQLite3Exception& error) {
        LOG_TRACE("%s", escapeForLog(error.message()).c_str());
        return kQueueTableFailed;
    } catch (...) {
        LOG_TRACE("database files is corrupt");
        return kQueueTableFailed;
    }
    return kOk;
}

}  // namespace

std::shared_ptr<CImgTrxMgr> CImgTrxMgr::getInstance() {
    static std::mutex creationLock;
    static std::shared_ptr<CImgTrxMgr> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) {
        instance = std::make_shared<CImgTrxMgr>();
    }
    return instance;
}

int CImgTrxMgr::initDB(const std::string& workingDir) {
    const std::string path = workingDir + ".load";
    try {
        CDBTools::getInstance().openFile(path);
    } catch (const CppSQLite3Exception& error) {
        LOG_TRACE("%s", escapeForLog(error.message()).c_str());
        return kQueueOpenFailed;
    } catch (...) {
        LOG_TRACE("open db filed");
        return kQueueOpenFailed;
    }
    const int upload =
        ensureTable("file_to_upload", &CDBTools::createFileToUploadTbl,
                    "file_to_upload is not created", "file_to_upload is created failure");
    if (upload != kOk) {
        return upload;
    }
    return ensureTable("file_to_delete", &CDBTools::createFileToDeleteTbl,
                       "file_to_delete is not created", "file_to_delete is created failure");
}

int CImgTrxMgr::openQueue(const char* caller) {
    const int result = initDB(m_workingDir);
    m_queueReady->store(result == kOk);
    if (result != kOk) {
        // Said in words as well as by the code: the person looking at the log must learn that
        // no eye image goes out, and why.
        LOG_TRACE(
            "Inside function %s: the upload queue %s cannot be used, code = %d: no eye images "
            "are packed until it opens",
            caller, escapeForLog(m_workingDir + ".load").c_str(), result);
    }
    return result;
}

void CImgTrxMgr::reopenClosedQueue() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    // Only a queue that is not open at all: one that is open is in use by the workers.
    if (CDBTools::getInstance().isOpen()) {
        return;
    }
    LOG_TRACE(
        "Inside function CImgTrxMgr::transferImage(): the upload queue is not open, "
        "opening it again");
    openQueue("CImgTrxMgr::transferImage()");
}

int CImgTrxMgr::init(const WorkerContext& context) {
    // A second init without release: the running workers go first (they use the connection that
    // initDB reopens), then fresh ones start.
    stop();
    int result = kOk;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_workingDir = context.workingDir;
        result = openQueue("CImgTrxMgr::init()");
    }
    // What a crash left is swept before any worker can queue, send or remove a pack. The pack
    // folder exists only for an access key that can name one.
    const std::string& accessKey = context.settings.accessKey;
    if (result == kOk && isPlainFolderName(accessKey)) {
        sweepCrashLeftovers(context.workingDir + accessKey);
    }

    WorkerContext workerContext = context;
    workerContext.queueReady = m_queueReady;
    auto compressWorker = std::make_shared<CCompressWorker>(workerContext);
    auto uploadWorker = std::make_shared<CUploadWorker>(workerContext);
    auto fileDelWorker = std::make_shared<CFileDelWorker>(workerContext);
    compressWorker->setUploadWorker(uploadWorker);
    uploadWorker->setFileDelWorker(fileDelWorker);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_compressWorker = compressWorker;
        m_uploadWorker = uploadWorker;
        m_fileDelWorker = fileDelWorker;
    }
    fileDelWorker->start();
    fileDelWorker->notify();
    compressWorker->start();
    uploadWorker->start();
    return result;
}

int CImgTrxMgr::transferImage(const CalibInfo* info) {
    LOG_TRACE("Enter into function CImgTrxMgr::transferImage()!");
    std::shared_ptr<CCompressWorker> compressWorker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        compressWorker = m_compressWorker;
    }
    if (compressWorker && info != nullptr) {
        reopenClosedQueue();
        compressWorker->setCalibInfo(*info);
        compressWorker->notify();
    }
    return kOk;
}

void CImgTrxMgr::stop() {
    std::shared_ptr<CCompressWorker> compressWorker;
    std::shared_ptr<CUploadWorker> uploadWorker;
    std::shared_ptr<CFileDelWorker> fileDelWorker;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        compressWorker.swap(m_compressWorker);
        uploadWorker.swap(m_uploadWorker);
        fileDelWorker.swap(m_fileDelWorker);
    }
    if (compressWorker) {
        compressWorker->stop();
    }
    if (uploadWorker) {
        uploadWorker->stop();
    }
    if (fileDelWorker) {
        fileDelWorker->stop();
    }
    // The workers were the queue connection's only users. Once they are gone the file is closed,
    // so that a released client holds nothing open in the working directory: where an open file
    // can be neither removed nor renamed (Windows), the caller could otherwise not clean up.
    m_queueReady->store(false);
    try {
        CDBTools::getInstance().closeFile();
    } catch (const CppSQLite3Exception& error) {
        LOG_TRACE("%s", escapeForLog(error.message()).c_str());
    }
}

}  // namespace corvane
