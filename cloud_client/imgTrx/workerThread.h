// CWorkerThread: the one thread pattern the pipeline's three workers share. A worker sleeps until
// it is notified, then runs doWork outside its lock; a notification that arrives while doWork runs
// makes the loop run it once more, and several such notifications give one further run. A
// negative doWork result ends the thread until the next start.
//
// Each worker's thread runs at background priority (enterBackgroundPriority), below the caller's.
//
// Threads: start, notify and stop are called from other threads (the caller's, another worker's);
// doWork runs only on the worker's own thread. No code path holds two workers' m_mutex at once: a
// worker notifies another only while holding none of its own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane {

class CWorkerThread {
  public:
    CWorkerThread() = default;
    // Stops a thread that still runs. A derived worker must call stop() in its own destructor,
    // while its doWork can still be called.
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Sets m_running, clears the wake-up request and starts the thread. Does nothing while the
    // thread runs. Always 0.
    virtual int start();
    // Sets the wake-up request and wakes the thread. Always 0.
    virtual int notify();
    // Clears m_running, wakes the thread and waits for it to end; a running doWork is finished,
    // never interrupted. Returns at once when the worker is not running. Always 0.
    virtual int stop();

    bool isRunning() const { return m_running; }

  protected:
    // One unit of work on the worker's thread; a negative result ends the thread.
    virtual int doWork() = 0;

    // The wait condition besides "stopped". Called with m_mutex held.
    virtual bool hasWakeRequest() const { return m_wakeRequested; }
    // Takes the request once the thread has woken for it. Called with m_mutex held.
    virtual void takeWakeRequest() { m_wakeRequested = false; }
    // When the thread wakes by itself if nothing else wakes it first: for work that is due
    // later (a retry), hasWakeRequest() then telling it is due. Never by default. Called with
    // m_mutex held.
    virtual std::chrono::steady_clock::time_point wakeTime() const {
        return std::chrono::steady_clock::time_point::max();
    }
    // Wakes the thread during stop(), after m_running was cleared. Signals m_cond by default.
    virtual void wakeForStop() { m_cond.notify_all(); }
    // Sets the common wake-up request and wakes the thread (the common part of notify).
    void requestWake();
    // Ends and joins the thread: the common part of stop().
    void stopThread();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;  // guards m_wakeRequested and whatever a derived worker marks as guarded
    std::condition_variable m_cond;
    bool m_wakeRequested = false;  // guarded by m_mutex

  private:
    void loop();
    int runDoWork();
};

}  // namespace corvane
