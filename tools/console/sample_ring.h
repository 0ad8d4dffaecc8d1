// A fixed ring between exactly one producer thread and one consumer thread, without locks and
// without allocation: the gaze thread hands samples to the page server through it, so a slow
// server (or browser) can never make the gaze thread wait. A full ring drops the new item and
// counts it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace console {

template <typename Item, size_t Capacity>
class SampleRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

  public:
    // Producer thread only. False (and counted) when the consumer has fallen a whole ring behind.
    bool push(const Item& item) {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[head & (Capacity - 1)] = item;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread only: moves up to `max` items, oldest first, into `out`; returns how many.
    size_t pop(Item* out, size_t max) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        size_t count = 0;
        for (; count < max && tail + count != head; ++count) {
            out[count] = slots_[(tail + count) & (Capacity - 1)];
        }
        tail_.store(tail + count, std::memory_order_release);
        return count;
    }

    // Any thread.
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::array<Item, Capacity> slots_{};
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace console
