#include "imgTrx/imgTrxMgr.h"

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
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = true;
    return kOk;
}

void CImgTrxMgr::stop() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_started = false;
}

}  // namespace corvane
