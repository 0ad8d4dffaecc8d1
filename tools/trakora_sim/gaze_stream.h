// Delivery of gaze records to the registered gaze callback, on a thread of the library's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gaze_model.h"
#include "trakora_api.h"

namespace trakora_sim {

class GazeStream {
  public:
    GazeStream(uint64_t seed, double rateHz, bool streaming);
    ~GazeStream();  // stops and joins the delivery thread
    GazeStream(const GazeStream&) = delete;
    GazeStream& operator=(const GazeStream&) = delete;

    // Registers the callback (replacing any earlier one) and, when streaming is on, starts the
    // delivery thread. Returns false for a null callback or a thread that could not start.
    bool start(TrakoraGaze callback, void* context);
    // Stops delivery and forgets the callback. Once it returns, the callback is not called
    // again, except when called from the callback itself: then the thread ends as soon as the
    // callback returns.
    void stop();

    // Takes effect at once: off stops a running delivery thread, on starts one for a
    // registered callback.
    void setStreaming(bool enabled);
    // Only decides whether the next start runs the thread; a running thread is left alone.
    void setStreamingForNextStart(bool enabled);
    void setRateHz(double hz);
    // Starts the record sequence afresh from `seed`.
    void reseed(uint64_t seed);

    // Calls the registered callback on the calling thread; false when none is registered.
    bool inject(const void* record);
    void makeRecord(unsigned char* out);
    uint64_t delivered() const { return delivered_.load(); }
    void resetDelivered() { delivered_.store(0); }

  private:
    void run();
    bool onDeliveryThread() const { return std::this_thread::get_id() == threadId_.load(); }
    // Both called with lifecycle_ held and mutex_ not held, never on the delivery thread.
    void joinThread();
    bool startThread();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_:
    TrakoraGaze callback_ = nullptr;
    void* context_ = nullptr;
    GazeModel model_;
    double rateHz_;
    bool streaming_;
    bool stopRequested_ = false;  // the delivery thread leaves its loop when it sees this
    std::thread thread_;          // joinable from start until joined, even after it stopped

    // Serialises the operations that start or join the thread, so only one caller joins it.
    // Never taken by the delivery thread, which only sets flags when it calls in from the
    // callback.
    std::mutex lifecycle_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<uint64_t> delivered_{0};
};

}  // namespace trakora_sim
