// Completion of calibration points: each eye's point-done callback is made after a delay, on a
// thread of the library's own, in a configurable order of the two eyes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "trakora_api.h"

namespace trakora_sim {

class PointScheduler {
  public:
    PointScheduler(int delayMs, int order);
    ~PointScheduler();  // drops what is pending and joins the worker
    PointScheduler(const PointScheduler&) = delete;
    PointScheduler& operator=(const PointScheduler&) = delete;

    // Starts `eye`'s point (eye 1 or 2), replacing one still pending for that eye. When the
    // point finishes, `finish` (if any) runs and then the callback, on the same thread; the
    // callback gets (context, 0, data) with data pointing to two ints, the eye and the point
    // number, valid during the call. A point that is cancelled or dropped runs neither. In the
    // before-wait order an eye that is not held is finished inside this call. Returns false for
    // another eye or when no worker could start.
    bool start(int eye, int pointNumber, TrakoraNotify done, void* context,
               std::function<void()> finish = {});
    void cancel(int eye);
    // A held eye's callback waits until the hold ends; in left-first or right-first order, a
    // held first eye no longer holds back the second.
    void hold(int eye, bool held);
    void setDelayMs(int milliseconds);
    void setOrder(int order);
    void releaseHolds();
    // Forgets every pending point and ends the worker. The callbacks of those points are never
    // made. From a point-done callback, the worker ends after the callback returns.
    void shutdown();

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        bool active = false;
        int pointNumber = 0;
        TrakoraNotify done = nullptr;
        void* context = nullptr;
        std::function<void()> finish;
        Clock::time_point due;
    };

    void run();
    bool onWorker() const { return std::this_thread::get_id() == workerId_.load(); }
    bool eligibleLocked(int index, Clock::time_point now) const;
    bool ensureWorker();  // with lifecycle_ held

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_; index 0 is eye 1, index 1 eye 2.
    Pending pending_[2];
    bool held_[2] = {false, false};
    // Point number the first eye of the order finished last, until the second eye follows.
    int firstDone_ = 0;
    int delayMs_;
    int order_;
    bool stopRequested_ = false;
    std::thread worker_;

    std::mutex lifecycle_;  // serialises starting and joining the worker; never taken by it
    std::atomic<std::thread::id> workerId_{};
};

}  // namespace trakora_sim
