// CImgTrxMgr: owner of the eye-image pipeline's workers. The workers themselves come with the
// pipeline; until then the manager starts and stops nothing.
#pragma once

#include <memory>

namespace corvane {

class CImgTrxMgr {
  public:
    // The single manager, created on first use; lives while the library is loaded.
    static std::shared_ptr<CImgTrxMgr> getInstance();

    // Opens the upload queue and starts the workers; a second call while they run leaves them
    // running. Returns a result code.
    int init();
    // Stops and joins the workers; nothing for a pipeline that was never started.
    void stop();
};

}  // namespace corvane
