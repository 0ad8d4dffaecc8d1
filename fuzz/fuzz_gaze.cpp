// The gaze-record conversion with arbitrary records: the input's first 1408 bytes (zero-filled
// when shorter) are handed over as the tracking library would, then converted as a host frame
// converts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gaze_exchange.h"
#include "trakora_api.h"

namespace {

constexpr std::size_t kRecordSize = trakora::kGazeRecordSize;
constexpr uint64_t kModuleBits = 0x1f;
constexpr uint64_t kHostBits = 0xA5A5A5A5A5A5A5A0ull;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    unsigned char record[kRecordSize] = {};
    std::memcpy(record, data, size < kRecordSize ? size : kRecordSize);
    tesvion::OnGazeRecord(record, nullptr);

    ViveSR::anipal::Eye::VerboseData sample;
    std::memset(&sample, 0, sizeof sample);
    sample.left.mask = kHostBits;
    sample.right.mask = kHostBits;
    sample.combined.mask = kHostBits;
    unsigned int frame = 0;
    unsigned int time = 0;
    tesvion::processGaze(sample, frame, time);
    // Only bits 0 to 4 of each mask belong to the module; the host's other bits stay.
    for (const auto* block : {&sample.left, &sample.right, &sample.combined}) {
        if ((block->mask & ~kModuleBits) != kHostBits) {
            std::abort();
        }
    }
    return 0;
}
