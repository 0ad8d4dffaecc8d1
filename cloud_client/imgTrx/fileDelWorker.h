// CFileDelWorker: removes uploaded and registered image packs from disk, then their rows from
// both queue tables. Every pass reads the table afresh; it keeps no state between passes.
#pragma once

#include <utility>

#include "imgTrx/workerContext.h"
#include "imgTrx/workerThread.h"

namespace corvane {

class CFileDelWorker final : public CWorkerThread {
  public:
    explicit CFileDelWorker(WorkerContext context) : m_context(std::move(context)) {}
    ~CFileDelWorker() override;

    int notify() override;
    int stop() override;

  protected:
    // One deletion pass. A file already gone counts as removed; a file that cannot be removed
    // keeps its rows for the next pass. Logs the result of the last removal (0 with no rows) and
    // always returns 0: no removal failure ends the thread.
    int doWork() override;
    void wakeForStop() override { notify(); }

  private:
    const WorkerContext m_context;
};

}  // namespace corvane
