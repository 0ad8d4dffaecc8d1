// The pipeline's worker threads give way to the caller's frame loop: each one lowers its own CPU
// and I/O priority below normal when it starts, so packing, uploading and removing packs take
// what the gaze path and the frame loop leave.
#pragma once

namespace corvane {

enum class BackgroundLevel {
    // Below normal: short bursts that wait on the network or the disk (upload, removal) still
    // make progress on a busy machine.
    kBelowNormal,
    // Only what no other thread wants: long CPU-bound work (packing), which must never delay a
    // frame however long it runs.
    kIdle,
};

// Moves the calling thread to background priority for the rest of its life: a lower CPU share
// (kIdle: only otherwise idle CPU time, where the system has such a class) and the lowest I/O
// priority that still makes progress under load. False, with the thread left as it was or partly
// lowered, when the system refuses.
bool enterBackgroundPriority(BackgroundLevel level);

}  // namespace corvane
