// CUploadWorker: sends every waiting image pack to object storage with temporary credentials from
// the cloud service, registers it, queues it for deletion and wakes the file delete worker.
//
// No pack holds back the others: a pass tries the packs that failed least often in this session
// first, and after a pack fails it goes on with the next one unless the failure says that nothing
// can be stored now (the service or the store unreachable, credentials refused, the store
// failing, the client stopping), where trying the rest would only burn the link. While packs
// wait, the worker tries again by itself after growing delays with jitter, besides each
// notification.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "imgTrx/workerContext.h"
#include "imgTrx/workerThread.h"
#include "ossClient/OssClient.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

class CFileDelWorker;
struct StOssServer;

class CUploadWorker final : public CWorkerThread {
  public:
    static constexpr int kNewUploadTask = 2;  // a new pack, or the stop
    static constexpr int kRetryTask = 3;      // the retry delay passed with packs waiting

    // Stores and retries as the context's upload policy says.
    explicit CUploadWorker(WorkerContext context);
    ~CUploadWorker() override;

    // Queues a request: each one, whenever it comes, causes one pass.
    int notify() override;
    // Abandons a running storage transfer (its connection reset; the pack stays waiting), so a
    // release never waits for a slow link; the request that stop queued then causes one more
    // pass, which sends nothing, and the thread ends.
    int stop() override;

    void setFileDelWorker(std::shared_ptr<CFileDelWorker> fileDelWorker);

    // One pass over the given rows; returns the pass result.
    int sendData(const std::list<StFileToUpload>& rows);

  protected:
    int doWork() override;
    // Packs an earlier run left waiting get their first retry planned.
    void onStart() override;
    bool hasWakeRequest() const override;
    // A request stays queued: doWork takes it. A retry that fell due becomes one.
    void onWake() override;
    std::chrono::steady_clock::time_point wakeTime() const override { return m_retryAt; }
    void wakeForStop() override { notify(); }

  private:
    // kStorePass: the failure says nothing can be stored now; the pass ends.
    enum class RowResult { kDone, kFailed, kStorePass };

    // Takes the oldest request; true when it asks for a pass. Logs with the given text.
    bool takeRequest(bool first);
    // Stores, registers and queues one row for deletion. A failure sets result as the pass
    // reports it; kStorePass when the failure says nothing can be stored now.
    RowResult uploadRow(const StFileToUpload& queued, const std::string& fingerprint, int& result);
    int failuresOf(uint32_t fileId) const {
        const auto found = m_failures.find(fileId);
        return found == m_failures.end() ? 0 : found->second;
    }
    // Stores the row's pack under its name, moving it to the next free name while the store
    // holds another object under the current one. The row and objectKey follow the moves.
    oss::PutObjectOutcome storePack(StFileToUpload& row, const StOssServer& server,
                                    std::string& objectKey);
    // After the passes of a wake-up: another pass after the next delay while packs wait.
    void scheduleRetry(bool packsWaiting);

    const WorkerContext m_context;
    std::atomic<bool> m_stopping{false};
    std::deque<int> m_requests;  // guarded by lockState(); pending requests, oldest first
    // When the worker tries again by itself; max: not planned. Guarded by lockState().
    std::chrono::steady_clock::time_point m_retryAt = std::chrono::steady_clock::time_point::max();
    int m_retriesWithoutSuccess = 0;     // the worker's thread only
    std::map<uint32_t, int> m_failures;  // by file_id, this session; the worker's thread only
    std::minstd_rand m_jitter;           // the worker's thread only
    std::shared_ptr<CFileDelWorker> m_fileDelWorker;  // set before start
};

}  // namespace corvane
