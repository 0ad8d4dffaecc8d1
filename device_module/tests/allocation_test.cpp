// Neither the gaze callback nor Process allocates. The test program replaces the C library's
// allocation functions with counting forwarders; only threads that opt in are counted, so the
// simulator's own thread streaming in the background does not disturb the count.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "sim_host.h"
#include "test_support/allocation_counter.h"
#include "trakora_api.h"

namespace {

using test_support::countedAllocations;
using test_support::CountingAllocations;
using ViveSR::anipal::Eye::VerboseData;

class AllocationTest : public testhost::SimulatorTest {};

TEST_F(AllocationTest, CountingSeesAnAllocation) {
    CountingAllocations counting;
    const long before = countedAllocations();
    void* volatile pointer = std::malloc(16);
    std::free(pointer);
    int* volatile object = new int(3);
    delete object;
    EXPECT_EQ(before + 2, countedAllocations());
}

TEST_F(AllocationTest, GazeCallbackAndProcessDoNotAllocate) {
    ASSERT_TRUE(sim_.loaded());
    ASSERT_NE(nullptr, device_);
    sim_.setRateHz(2000);
    sim_.setStreaming(1);  // the simulator's own thread streams meanwhile
    ASSERT_EQ(0, device_->Initial());
    ASSERT_EQ(0, device_->Start());

    TrakoraGaze callback = nullptr;
    void* context = nullptr;
    for (const TrakoraSimCall& call : sim_.calls()) {
        if (std::strcmp(call.name, "_Q_CALL_start_eye_gaze_callback_ex") == 0) {
            callback = reinterpret_cast<TrakoraGaze>(const_cast<void*>(call.pointers[0]));
            context = const_cast<void*>(call.pointers[1]);
        }
    }
    ASSERT_NE(nullptr, callback);
    unsigned char record[trakora::kGazeRecordSize];
    sim_.makeRecord(record);
    // The first record comes within a millisecond on an idle machine; the bound only keeps a
    // broken simulator from hanging the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sim_.deliveredCount() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(sim_.deliveredCount(), 0u) << "the simulator is not streaming";

    const long before = countedAllocations();
    std::atomic<bool> stop{false};
    std::thread library([&] {
        CountingAllocations counting;
        for (int i = 0; !stop.load(); ++i) {
            callback(i % 50 == 0 ? nullptr : record, context);
        }
    });
    {
        CountingAllocations counting;
        VerboseData data{};
        unsigned frame = 0, time = 0;
        for (int i = 0; i < 20000; ++i) {
            device_->Process({1280, 720}, data, nullptr, frame, time);
        }
    }
    stop.store(true);
    library.join();
    EXPECT_EQ(before, countedAllocations());
}

}  // namespace
