// CFileDelWorker: removes uploaded and registered image packs from disk, then their rows from
// both queue tables. Every pass reads the table afresh; it keeps no state between passes.
#pragma once

#include "imgTrx/workerThread.h"

namespace corvane {

class CFileDelWorker final : public CWorkerThread {
  public:
    CFileDelWorker() = default;
    ~CFileDelWorker() override;

    int notify() override;
    int stop() override;

  protected:
    // One deletion pass; the result of the last removal (0 with no rows), so a last removal
    // that failed (-1) ends the thread until the next start.
    int doWork() override;
    void wakeForStop() override { notify(); }
};

}  // namespace corvane
