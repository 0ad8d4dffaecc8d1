// Parks the tracking library's thread inside the module's copy of a gaze record: the second page
// of the record's memory is made unreadable, so the copy faults, and the fault handler waits on
// the faulting thread until the test lets it go, then makes the page readable again and the copy
// goes on. The module holds its lock all the while. How a fault is caught is the platform's
// (parked_copy_posix.cpp, parked_copy_win.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

namespace testhost {

class ParkedCopy {
  public:
    // Memory for a record of `size` bytes that straddles two pages. One instance at a time.
    explicit ParkedCopy(size_t size);
    ~ParkedCopy();
    ParkedCopy(const ParkedCopy&) = delete;
    ParkedCopy& operator=(const ParkedCopy&) = delete;

    unsigned char* record() { return record_; }
    // Makes the record's second part unreadable: the next read of it parks the reader.
    void arm();
    // Whether a reader parked. The fault comes as soon as the library's thread runs; the bound
    // only keeps a broken build from hanging, so it is far beyond any scheduling delay of a
    // loaded machine under a sanitizer.
    bool waitUntilParked() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!parked_.load() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return parked_.load();
    }
    void letGo() { go_.store(true); }

    // For the platform's fault handler, on the faulting thread: false when `address` is not in
    // the armed page (a real fault); otherwise parks until letGo, disarms and returns true.
    static bool parkFaultAt(const void* address) {
        ParkedCopy* self = instance_;
        const unsigned char* byte = static_cast<const unsigned char*>(address);
        if (self == nullptr || byte < self->memory_ + self->page_ ||
            byte >= self->memory_ + 2 * self->page_) {
            return false;
        }
        self->parked_.store(true);
        while (!self->go_.load()) {
            std::this_thread::yield();
        }
        self->disarm();
        return true;
    }

  private:
    void disarm();

    struct Platform;
    static ParkedCopy* instance_;
    std::unique_ptr<Platform> platform_;
    size_t page_ = 0;
    unsigned char* memory_ = nullptr;
    unsigned char* record_ = nullptr;
    std::atomic<bool> parked_{false};
    std::atomic<bool> go_{false};
};

}  // namespace testhost
