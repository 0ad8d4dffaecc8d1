// CCompressWorker: packs every file below the working directory's "armeabi" folder into one image
// pack file, queues it for upload and wakes the upload worker. A newer calibration arriving while
// a pass runs makes the job drop that pass and start over, so the pack carries the newest record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imgTrx/workerContext.h"
#include "imgTrx/workerThread.h"
#include "sqliteDB/DBTools.h"

struct CalibInfo;

namespace corvane {

class CUploadWorker;
class PizWriter;

// Appends the full path of every regular file below folder, depth first in the order the file
// system lists each folder. Links are neither followed nor listed; a folder that cannot be listed
// adds nothing.
void getFiles(const std::string& folder, std::vector<std::string>& files);

class CCompressWorker final : public CWorkerThread {
  public:
    static constexpr int32_t kCompressing = 1;  // m_status
    static constexpr int32_t kReady = 2;
    static constexpr int32_t kGoOn = 1;  // m_action
    static constexpr int32_t kRestart = 2;

    explicit CCompressWorker(WorkerContext context) : m_context(std::move(context)) {}
    ~CCompressWorker() override;

    // Starts a job, or makes the running one start over.
    int notify() override;
    int stop() override;

    // Replaces the record the next pack will carry: the calibration's fields (texts up to their
    // first NUL, at most their field width) and the current access key and serial number.
    void setCalibInfo(const CalibInfo& info);
    void setUploadWorker(std::shared_ptr<CUploadWorker> uploadWorker);

  protected:
    int doWork() override;
    // Resets the state and recovers the last file number from the queue.
    void onStart() override;
    void onWake() override;

  private:
    // One pass over the folder: at most one pack file and one queue row.
    void runPass(const std::string& collectionFolder);
    // Writes the pass's pack, queues it and wakes the upload worker; false when nothing was saved.
    bool savePass(const PizWriter& writer);
    // Under lockState(): a pending restart starts a new pass (true); otherwise the worker is ready.
    bool finishPass();
    // Raises m_fileId to the highest number queued; false when the queue cannot be read.
    bool recoverFileId();

    const WorkerContext m_context;
    std::atomic<int32_t> m_status{kReady};  // changed under lockState()
    std::atomic<int32_t> m_action{kGoOn};   // changed under lockState(); read by the job without it
    std::shared_ptr<CUploadWorker> m_uploadWorker;  // set before start
    StEyeImageInfo m_eyeImageInfo;                  // guarded by lockState()
    uint32_t m_fileId = 0;           // the last file number handed out; the worker's thread only
    bool m_fileIdRecovered = false;  // from the queue as it is now; the worker's thread only
};

}  // namespace corvane
