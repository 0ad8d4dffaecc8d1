/*
 * Delivers calibration point-done callbacks for eyes 1 and 2 after a delay, either on a worker
 * thread in a chosen eye order or, in before-wait order, at once inside start. mutex_ guards the
 * per-eye pending slots, holds, firstDone_ and stopRequested_. lifecycle_ serialises starting and
 * joining the worker. Callbacks run with no lock held, so they may call start, cancel or shutdown.
 * From the worker those calls only set flags, and the thread is joined later by ensureWorker or
 * the destructor.
 */
#include "point_scheduler.h"

#include <optional>
#include <system_error>

#include "trakora_sim_control.h"

namespace trakora_sim {

PointScheduler::PointScheduler(int delayMs, int order) : delayMs_(delayMs), order_(order) {}

PointScheduler::~PointScheduler() {
    shutdown();
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool PointScheduler::ensureWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A live worker that is not stopping is reused.
    if (worker_.joinable() && !stopRequested_) {
        return true;
    }
    if (worker_.joinable()) {
        // A worker that was told to end from inside a callback: join it before starting anew.
        std::thread finished = std::move(worker_);
        lock.unlock();
        // Joined without mutex_ held, because the worker must lock it to see stopRequested_ and
        // leave its loop.
        finished.join();
        lock.lock();
    }
    stopRequested_ = false;
    try {
        worker_ = std::thread(&PointScheduler::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool PointScheduler::start(int eye, int pointNumber, TrakoraNotify done, void* context,
                           std::function<void()> finish) {
    if (eye != 1 && eye != 2) {
        return false;
    }
    int index = eye - 1;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Unheld before-wait points complete synchronously on the caller's thread, finish before
        // done. A held eye falls through to a pending slot with the normal delay.
        if (order_ == TRAKORA_SIM_BEFORE_WAIT && !held_[index]) {
            pending_[index].active = false;
            pending_[index].finish = nullptr;
            lock.unlock();
            if (finish) {
                finish();
            }
            if (done != nullptr) {
                int info[2] = {eye, pointNumber};
                done(context, 0, info);
            }
            return true;
        }
        Pending& pending = pending_[index];
        pending.active = true;
        pending.pointNumber = pointNumber;
        pending.done = done;
        pending.context = context;
        pending.finish = std::move(finish);
        // The due time is fixed here; a later setDelayMs does not move it.
        pending.due = Clock::now() + std::chrono::milliseconds(delayMs_);
    }
    wake_.notify_all();
    // From a callback the worker is already running. ensureWorker there could find stopRequested_
    // set and try to join its own thread.
    if (onWorker()) {
        return true;  // called from a point-done callback: the worker is alive
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    return ensureWorker();
}

void PointScheduler::cancel(int eye) {
    if (eye != 1 && eye != 2) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[eye - 1].active = false;
    pending_[eye - 1].finish = nullptr;
}

void PointScheduler::hold(int eye, bool held) {
    if (eye != 1 && eye != 2) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_[eye - 1] = held;
    }
    wake_.notify_all();
}

void PointScheduler::setDelayMs(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = milliseconds;
}

void PointScheduler::setOrder(int order) {
    if (order < TRAKORA_SIM_LEFT_FIRST || order > TRAKORA_SIM_BEFORE_WAIT) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        order_ = order;
        // Cleared so that under the new order the second eye waits for a fresh first-eye point.
        firstDone_ = 0;
    }
    wake_.notify_all();
}

void PointScheduler::releaseHolds() {
    hold(1, false);
    hold(2, false);
}

void PointScheduler::shutdown() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Pending& pending : pending_) {
            pending.active = false;
            pending.finish = nullptr;
        }
        firstDone_ = 0;
        stopRequested_ = true;
    }
    wake_.notify_all();
    // The worker cannot join itself; it leaves when the callback returns.
    if (onWorker()) {
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished = std::move(worker_);
    }
    if (finished.joinable()) {
        finished.join();
    }
}

bool PointScheduler::eligibleLocked(int index, Clock::time_point now) const {
    const Pending& pending = pending_[index];
    if (!pending.active || held_[index] || now < pending.due) {
        return false;
    }
    if (order_ == TRAKORA_SIM_BEFORE_WAIT) {
        return true;
    }
    int first = order_ == TRAKORA_SIM_RIGHT_FIRST ? 1 : 0;
    if (index == first) {
        return true;
    }
    // The second eye follows the first eye's point of the same number, unless a test holds
    // the first eye back on purpose.
    return firstDone_ == pending.pointNumber || held_[first];
}

void PointScheduler::run() {
    workerId_.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested_) {
        Clock::time_point now = Clock::now();
        int first = order_ == TRAKORA_SIM_RIGHT_FIRST ? 1 : 0;
        int fire = -1;
        std::optional<Clock::time_point> wakeAt;
        // The first eye is checked first, so when both are eligible the first one fires.
        for (int index : {first, 1 - first}) {
            if (eligibleLocked(index, now)) {
                fire = index;
                break;
            }
            const Pending& pending = pending_[index];
            if (pending.active && !held_[index] && now < pending.due &&
                (!wakeAt || pending.due < *wakeAt)) {
                wakeAt = pending.due;
            }
        }
        if (fire < 0) {
            if (wakeAt) {
                wake_.wait_until(lock, *wakeAt);
            } else {
                wake_.wait(lock);
            }
            continue;
        }
        // The slot is emptied before unlocking, so a start from inside the callback can refill it
        // without being overwritten.
        Pending pending = std::move(pending_[fire]);
        pending_[fire].active = false;
        pending_[fire].finish = nullptr;
        if (order_ != TRAKORA_SIM_BEFORE_WAIT) {
            firstDone_ = fire == first ? pending.pointNumber : 0;
        }
        lock.unlock();
        if (pending.finish) {
            pending.finish();
        }
        if (pending.done != nullptr) {
            int info[2] = {fire + 1, pending.pointNumber};
            pending.done(pending.context, 0, info);
        }
        lock.lock();
    }
    workerId_.store(std::thread::id());
}

}  // namespace trakora_sim
