// CWorkerThread: the one thread pattern the pipeline's three workers share. A worker sleeps until
// it is woken, then runs doWork outside its lock; a wake-up that arrives while doWork runs makes
// the loop run it once more, and several such wake-ups give one further run. A negative doWork
// result ends the thread until the next start.
//
// Each worker's thread runs at background priority (enterBackgroundPriority), below the caller's.
//
// Threads: start, notify and stop are called from other threads (the caller's, another worker's);
// doWork runs only on the worker's own thread. No code path holds two workers' locks at once: a
// worker notifies another only while holding none of its own locks.
//
// The thread, the running flag, the lock, the condition and the common wake-up request belong to
// this class; a worker reaches them only through the operations below.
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

    // Does nothing while the thread runs. Otherwise joins a thread that ended by itself, lets the
    // worker prepare (onStart), sets the running flag, clears the wake-up request and starts the
    // thread. Always 0.
    int start();
    // Wakes the thread for one more doWork (wake). Always 0.
    virtual int notify();
    // Clears the running flag, wakes the thread (wakeForStop) and waits for it to end; a running
    // doWork is finished, never interrupted. Returns at once when the worker is not running.
    // Always 0.
    virtual int stop();

    bool isRunning() const { return m_running; }

  protected:
    // One unit of work on the worker's own thread; a negative result ends the thread.
    virtual int doWork() = 0;

    // Sets the common wake-up request and wakes the thread.
    void wake();
    // The same for a caller that holds lockState().
    void wakeLocked(const std::unique_lock<std::mutex>& held);
    // Wakes the thread without a request: for a wait condition of the worker's own that it has
    // just changed under lockState().
    void signal() { m_cond.notify_one(); }
    // The worker's lock: it guards the wake-up request and whatever the worker marks as guarded.
    std::unique_lock<std::mutex> lockState() { return std::unique_lock<std::mutex>(m_mutex); }
    // Ends and joins the thread: the common part of stop().
    void stopThread();

    // Prepares a start, after a thread that ended by itself has been joined and before the new
    // one runs. Nothing by default.
    virtual void onStart() {}
    // The wait condition besides "stopped". Called with the lock held.
    virtual bool hasWakeRequest() const { return m_wakeRequested; }
    // Called with the lock held once the thread has woken for work and the common request has
    // been cleared. Nothing by default.
    virtual void onWake() {}
    // When the thread wakes by itself if nothing else wakes it first: for work that is due
    // later (a retry), hasWakeRequest() then telling it is due. Never by default. Called with
    // the lock held.
    virtual std::chrono::steady_clock::time_point wakeTime() const {
        return std::chrono::steady_clock::time_point::max();
    }
    // Wakes the thread during stop(), after the running flag was cleared. Signals by default.
    virtual void wakeForStop() { m_cond.notify_all(); }

  private:
    void loop();
    int runDoWork();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;  // guards m_wakeRequested and whatever a derived worker marks as guarded
    std::condition_variable m_cond;
    bool m_wakeRequested = false;  // guarded by m_mutex
};

}  // namespace corvane
