// Hand-over of gaze records from the tracking library's thread to the host's, and conversion of
// a record into the host's verbose gaze data.
//
// One shared record guarded by one mutex that both sides only ever try: neither the library's
// thread nor the host's ever waits for the other. A record that arrives while the host copies is
// dropped; a host frame that meets a record being stored repeats the previous sample.
#pragma once

#include <cstdint>

#include "tesvion.h"
#include "trakora_api.h"

namespace tesvion {

// The gaze callback handed to the library. `record` points to one 1408-byte gaze record, or is
// null, which stores an all-zero record. Never blocks, never allocates.
void OnGazeRecord(const void* record, void* context) noexcept;

// Takes the latest record if the shared record is free, converts the host's copy into `data` and
// reports the sample counter and time. Never blocks, never allocates.
void processGaze(ViveSR::anipal::Eye::VerboseData& data, unsigned int& frame,
                 unsigned int& time) noexcept;

}  // namespace tesvion
