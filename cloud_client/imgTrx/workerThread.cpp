#include "imgTrx/workerThread.h"

#include "imgTrx/threadPriority.h"
#include "log/LogFile.h"

namespace corvane {

CWorkerThread::~CWorkerThread() {
    stopThread();
}

int CWorkerThread::start() {
    if (m_running) {
        return 0;
    }
    if (m_thread.joinable()) {
        m_thread.join();  // a thread that ended itself after a negative doWork
    }
    onStart();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_running = true;
        m_wakeRequested = false;
    }
    m_thread = std::thread([this] { loop(); });
    return 0;
}

void CWorkerThread::wake() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_wakeRequested = true;
    }
    m_cond.notify_one();
}

void CWorkerThread::wakeLocked(const std::unique_lock<std::mutex>& /*held*/) {
    m_wakeRequested = true;
    m_cond.notify_one();
}

int CWorkerThread::notify() {
    wake();
    return 0;
}

int CWorkerThread::stop() {
    stopThread();
    return 0;
}

void CWorkerThread::stopThread() {
    if (!m_running) {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return;
    }
    {
        // Cleared under the lock, so a thread about to wait cannot miss it.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_running = false;
    }
    wakeForStop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CWorkerThread::loop() {
    // The pipeline is background work: the caller's frame loop comes first.
    if (!enterBackgroundPriority()) {
        LOG_TRACE("worker thread: background priority could not be set");
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (m_running && !hasWakeRequest()) {
                const auto until = wakeTime();
                if (until == std::chrono::steady_clock::time_point::max()) {
                    m_cond.wait(lock);
                } else {
                    m_cond.wait_until(lock, until);
                }
            }
            if (!m_running) {
                return;
            }
            m_wakeRequested = false;
            onWake();
        }
        if (runDoWork() < 0) {
            return;
        }
    }
}

int CWorkerThread::runDoWork() {
    // Nothing may escape the thread; a worker whose work threw waits for its next notification.
    try {
        return doWork();
    } catch (...) {
        try {
            LOG_TRACE("worker thread: the work ended with an exception");
        } catch (...) {
        }
        return 0;
    }
}

}  // namespace corvane
