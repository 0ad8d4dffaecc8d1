#include "imgTrx/imgTrxMgr.h"

#include <mutex>

#include "resultCodes.h"

namespace corvane {

std::shared_ptr<CImgTrxMgr> CImgTrxMgr::getInstance() {
    static std::mutex creationLock;
    static std::shared_ptr<CImgTrxMgr> instance;
    std::lock_guard<std::mutex> guard(creationLock);
    if (!instance) {
        instance = std::make_shared<CImgTrxMgr>();
    }
    return instance;
}

int CImgTrxMgr::init() {
    return kOk;
}

void CImgTrxMgr::stop() {}

}  // namespace corvane
