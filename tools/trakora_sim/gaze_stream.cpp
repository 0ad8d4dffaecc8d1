#include "gaze_stream.h"

#include <chrono>
#include <system_error>

#include "sim_settings.h"

namespace trakora_sim {

using Clock = std::chrono::steady_clock;

GazeStream::GazeStream(uint64_t seed, double rateHz, bool streaming)
    : model_(seed), rateHz_(rateHz), streaming_(streaming) {}

GazeStream::~GazeStream() {
    stop();
    // A thread that stopped itself from its callback is still to be joined.
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    joinThread();
}

void GazeStream::joinThread() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        finished = std::move(thread_);
    }
    wake_.notify_all();
    if (finished.joinable()) {
        finished.join();
    }
}

bool GazeStream::startThread() {
    joinThread();
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback_ == nullptr || !streaming_) {
        return true;
    }
    stopRequested_ = false;
    try {
        thread_ = std::thread(&GazeStream::run, this);
    } catch (const std::system_error&) {
        stopRequested_ = true;
        return false;
    }
    return true;
}

bool GazeStream::start(TrakoraGaze callback, void* context) {
    if (callback == nullptr) {
        return false;
    }
    if (onDeliveryThread()) {
        // From inside the callback: swap the callback and keep the running thread.
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = callback;
        context_ = context;
        stopRequested_ = !streaming_;
        return true;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    joinThread();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = callback;
        context_ = context;
    }
    return startThread();
}

void GazeStream::stop() {
    if (onDeliveryThread()) {
        // The thread cannot join itself: it leaves its loop when the callback returns and is
        // joined by the next start, stop or the destructor.
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        callback_ = nullptr;
        context_ = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    joinThread();
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
    context_ = nullptr;
}

void GazeStream::setStreaming(bool enabled) {
    if (onDeliveryThread()) {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = enabled;
        stopRequested_ = !enabled || callback_ == nullptr;
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    bool running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = enabled;
        running = thread_.joinable() && !stopRequested_;
    }
    if (!enabled) {
        joinThread();
    } else if (!running) {
        startThread();
    }
}

void GazeStream::setStreamingForNextStart(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = enabled;
}

void GazeStream::setRateHz(double hz) {
    if (!(hz >= kMinRateHz && hz <= kMaxRateHz)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rateHz_ = hz;
    }
    wake_.notify_all();
}

void GazeStream::reseed(uint64_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_ = GazeModel(seed);
}

bool GazeStream::inject(const void* record) {
    TrakoraGaze callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callback_;
        context = context_;
    }
    if (callback == nullptr) {
        return false;
    }
    callback(record, context);
    delivered_.fetch_add(1);
    return true;
}

void GazeStream::makeRecord(unsigned char* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.next(1.0 / rateHz_, out);
}

void GazeStream::run() {
    threadId_.store(std::this_thread::get_id());
    unsigned char record[record_layout::kSize];
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point due = Clock::now();
    while (!stopRequested_) {
        const double rate = rateHz_;
        auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        due += period;
        if (wake_.wait_until(lock, due, [&] { return stopRequested_ || rateHz_ != rate; })) {
            // Stopping, or a new rate: the next record comes one new period from now.
            due = Clock::now();
            continue;
        }
        // After a stall (a loaded machine, a slow callback) carry on at the rate from now
        // rather than delivering the missed records in a burst.
        Clock::time_point now = Clock::now();
        if (now - due > 2 * period) {
            due = now;
        }
        model_.next(1.0 / rateHz_, record);
        TrakoraGaze callback = callback_;
        void* context = context_;
        lock.unlock();
        callback(record, context);
        delivered_.fetch_add(1);
        lock.lock();
    }
    threadId_.store(std::thread::id());
}

}  // namespace trakora_sim
