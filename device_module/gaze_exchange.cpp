#include "gaze_exchange.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "sample_clock.h"

namespace tesvion {

namespace {

using ViveSR::anipal::Eye::EyeBlock;
using ViveSR::anipal::Eye::VerboseData;

// Field offsets in the library's gaze record (little-endian; status words are 32-bit unsigned,
// everything else 32-bit floats). Gaze blocks repeat at a stride of 200 bytes (combined, eye 1,
// eye 2), pupil blocks at 164 and openness blocks at 152 (eye 1, eye 2).
struct GazeOffsets {
    int status;  // bit 3: origin valid, bit 0: direction valid
    int x, y;    // gaze on the plane one unit ahead of the eye
    int origin;  // three floats
};
struct EyeOffsets {
    GazeOffsets gaze;
    int pupilStatus;  // bit 3: diameter valid, bit 0: position valid
    int pupilPosition;
    int pupilDiameter;
    int opennessStatus;  // bit 1: openness valid
    int openness;        // percent
};

constexpr GazeOffsets kCombined = {12, 16, 20, 52};
constexpr EyeOffsets kEye1 = {{212, 216, 220, 252}, 612, 616, 632, 940, 948};
constexpr EyeOffsets kEye2 = {{412, 416, 420, 452}, 776, 780, 796, 1092, 1100};

constexpr uint64_t kModuleBits = 0x1f;

// Module-wide exchange state, zero when the module is loaded.
struct GazeExchange {
    std::mutex lock;
    alignas(64) unsigned char shared[trakora::kGazeRecordSize] = {};    // guarded by lock
    alignas(64) unsigned char snapshot[trakora::kGazeRecordSize] = {};  // host's thread only
    // Written under the lock, read by the host without it.
    std::atomic<uint32_t> counter{0};
    std::atomic<uint32_t> time{0};
};

GazeExchange g_exchange;

float readFloat(const unsigned char* record, int offset) {
    float value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

uint32_t readStatus(const unsigned char* record, int offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

uint64_t bit(uint32_t status, int index, uint64_t maskBit) {
    return ((status >> index) & 1u) != 0 ? maskBit : 0;
}

inline void gazeDirection(const unsigned char* record, const GazeOffsets& offsets, float* out) {
    const float x = readFloat(record, offsets.x);
    const float y = readFloat(record, offsets.y);
    const float r = 1.0f / std::sqrt((x * x + y * y) + 1.0f);
    out[0] = -(r * x);
    out[1] = r * y;
    out[2] = r;
}

// Origin and gaze status of one gaze block, with its direction computed beforehand; returns the
// block's mask bits 0 and 1.
inline uint64_t storeGaze(const unsigned char* record, const GazeOffsets& offsets,
                          const float* direction, EyeBlock& block) {
    using namespace ViveSR::anipal::Eye;
    for (int i = 0; i < 3; ++i) {
        block.origin[i] = readFloat(record, offsets.origin + 4 * i);
        block.direction[i] = direction[i];
    }
    const uint32_t status = readStatus(record, offsets.status);
    return bit(status, 3, kOriginValid) | bit(status, 0, kDirectionValid);
}

inline void storeEye(const unsigned char* record, const EyeOffsets& offsets, const float* direction,
                     float openness, EyeBlock& block) {
    using namespace ViveSR::anipal::Eye;
    uint64_t bits = storeGaze(record, offsets.gaze, direction, block);
    block.pupilDiameter = readFloat(record, offsets.pupilDiameter);
    block.openness = openness;
    block.pupilPosition[0] = readFloat(record, offsets.pupilPosition);
    block.pupilPosition[1] = readFloat(record, offsets.pupilPosition + 4);
    const uint32_t pupil = readStatus(record, offsets.pupilStatus);
    const uint32_t opennessStatus = readStatus(record, offsets.opennessStatus);
    bits |= bit(pupil, 3, kPupilDiameterValid) | bit(opennessStatus, 1, kOpennessValid) |
            bit(pupil, 0, kPupilPositionValid);
    block.mask = (block.mask & ~kModuleBits) | bits;
}

// Converts one gaze record into the left, right and combined blocks of `data`. Writes only the
// fields the record provides and bits 0 to 4 of each mask.
void convertGazeRecord(const unsigned char* record, VerboseData& data) noexcept {
    using namespace ViveSR::anipal::Eye;
    // The gaze point on the plane z = 1 becomes a unit direction with z towards the scene and x
    // mirrored into the host's convention: r = 1 / sqrt((x*x + y*y) + 1), (-(r*x), r*y, r), in
    // single precision.
    float direction[3][3];
    gazeDirection(record, kEye1.gaze, direction[0]);
    gazeDirection(record, kEye2.gaze, direction[1]);
    gazeDirection(record, kCombined, direction[2]);
    // Openness arrives in percent.
    const float openness1 = static_cast<float>(readFloat(record, kEye1.openness) / 100.0);
    const float openness2 = static_cast<float>(readFloat(record, kEye2.openness) / 100.0);

    storeEye(record, kEye1, direction[0], openness1, data.left);
    storeEye(record, kEye2, direction[1], openness2, data.right);
    // The combined block has no pupil or openness of its own; those bits are always set and its
    // fields are left as the host had them.
    const uint64_t bits = storeGaze(record, kCombined, direction[2], data.combined) |
                          kPupilDiameterValid | kOpennessValid | kPupilPositionValid;
    data.combined.mask = (data.combined.mask & ~kModuleBits) | bits;
}

}  // namespace

// try_lock reports only success or failure, so every failure counts as "busy": the record is
// dropped (or the previous sample repeated) and nothing is thrown into the library's thread.
void OnGazeRecord(const void* record, void* /*context*/) noexcept {
    const uint32_t now = platform::sampleClock();
    if (!g_exchange.lock.try_lock()) {
        return;
    }
    if (record != nullptr) {
        std::memcpy(g_exchange.shared, record, sizeof g_exchange.shared);
    } else {
        std::memset(g_exchange.shared, 0, sizeof g_exchange.shared);
    }
    // Writers are serialised by the lock, so a plain increment suffices; the atomic store lets
    // Process read the counter without the lock.
    g_exchange.counter.store(g_exchange.counter.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
    g_exchange.time.store(now, std::memory_order_relaxed);
    g_exchange.lock.unlock();
}

void processGaze(VerboseData& data, unsigned int& frame, unsigned int& time) noexcept {
    if (g_exchange.lock.try_lock()) {
        std::memcpy(g_exchange.snapshot, g_exchange.shared, sizeof g_exchange.snapshot);
        g_exchange.lock.unlock();
    }
    convertGazeRecord(g_exchange.snapshot, data);
    frame = g_exchange.counter.load(std::memory_order_relaxed);
    time = g_exchange.time.load(std::memory_order_relaxed);
}

}  // namespace tesvion
