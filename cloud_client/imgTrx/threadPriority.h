// The pipeline's worker threads give way to the caller's frame loop: each one lowers its own CPU
// and I/O priority below normal when it starts, so packing, uploading and removing packs take
// what the gaze path and the frame loop leave.
#pragma once

namespace corvane {

// Moves the calling thread to background priority for the rest of its life: a lower CPU share
// and the lowest I/O priority that still makes progress under load. False, with the thread left
// as it was (or partly lowered), when the system refuses.
bool enterBackgroundPriority();

}  // namespace corvane
