// CUploadWorker: sends every waiting image pack to object storage with temporary credentials from
// the cloud service, registers it, queues it for deletion and wakes the file delete worker. A
// pass stops at the first pack that fails; the rest waits for the next notification.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <string>

#include "imgTrx/workerThread.h"
#include "sqliteDB/DBTools.h"

namespace corvane {

class CFileDelWorker;

class CUploadWorker final : public CWorkerThread {
  public:
    static constexpr int kNewUploadTask = 2;  // the only request code

    CUploadWorker() = default;
    ~CUploadWorker() override;

    // Queues a request: each one, whenever it comes, causes one pass.
    int notify() override;
    // After a running pass the request that stop queued causes one more pass, then the thread
    // ends.
    int stop() override;

    void setFileDelWorker(std::shared_ptr<CFileDelWorker> fileDelWorker);

    // One pass over the given rows; returns the pass result.
    int sendData(const std::list<StFileToUpload>& rows);

  protected:
    int doWork() override;
    bool hasWakeRequest() const override { return !m_requests.empty(); }
    // The request stays queued: doWork takes it.
    void takeWakeRequest() override {}
    void wakeForStop() override { notify(); }

  private:
    // Takes the oldest request; true when it asks for a pass. Logs with the given text.
    bool takeRequest(bool first);
    // Stores, registers and queues one row for deletion; true when the pass goes on. A failure
    // sets result as the pass reports it.
    bool uploadRow(const StFileToUpload& row, const std::string& fingerprint, int& result);

    std::deque<int> m_requests;  // guarded by m_mutex; pending requests, oldest first
    std::shared_ptr<CFileDelWorker> m_fileDelWorker;  // set before start
};

}  // namespace corvane
