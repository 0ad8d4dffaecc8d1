// CImgTrxMgr: owner of the eye-image pipeline. It opens the upload queue, creates, wires and
// starts the three workers (file delete, compress, upload), hands them accepted calibrations and
// stops them at release.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "imgTrx/workerContext.h"

struct CalibInfo;

namespace corvane {

class CCompressWorker;
class CUploadWorker;
class CFileDelWorker;

class CImgTrxMgr {
  public:
    // The single manager, created on first use; lives while the library is loaded.
    static std::shared_ptr<CImgTrxMgr> getInstance();

    // Opens the upload queue in the context's working directory (initDB), sweeps what a crash
    // left (sweepCrashLeftovers) when the queue opened cleanly, and starts fresh workers, each
    // given the context, whatever initDB returned: the delete worker first, notified at once for
    // deletions left from an earlier run, then the compress worker, then the upload worker.
    // Workers of an earlier init that still run are stopped first, before the queue is opened
    // again. Returns initDB's result: 0, -1, 572 or 573.
    int init(const WorkerContext& context);
    // Hands the calibration to the compress worker and wakes it; never waits for a job. A queue
    // that could not be opened is tried again first. Always 0.
    int transferImage(const CalibInfo* info);
    // Stops the compress, upload and delete workers in that order, each after its current work.
    // Nothing for a pipeline that was never started.
    void stop();

  private:
    int initDB(const std::string& workingDir);
    // initDB in m_workingDir, saying in the log when the queue cannot be used. Caller holds
    // m_queueLock.
    int openQueue(const char* caller);
    // Opens the queue again when it is not open (it could not be opened at init): the compress
    // worker makes no pack while it is closed.
    void reopenClosedQueue();

    std::mutex m_queueLock;    // serialises opening the queue; never held with m_lock
    std::string m_workingDir;  // guarded by m_queueLock
    // Whether the queue is open and set up: written under m_queueLock, read by the workers.
    const std::shared_ptr<std::atomic<bool>> m_queueReady = std::make_shared<std::atomic<bool>>();

    std::mutex m_lock;  // guards the three references below (not held while a worker stops)
    std::shared_ptr<CCompressWorker> m_compressWorker;
    std::shared_ptr<CUploadWorker> m_uploadWorker;
    std::shared_ptr<CFileDelWorker> m_fileDelWorker;
};

}  // namespace corvane
