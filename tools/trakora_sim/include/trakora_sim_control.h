// Test control of the simulated tracking library. Exported only by the simulator, never by a
// shipped library: tests and the demo find these with dlsym on the loaded simulator.
//
// Every entry point of the tracking library that is called is appended to a call log.
#pragma once

#include <stdint.h>

extern "C" {

struct TrakoraSimCall {
    char name[48];            // entry point, e.g. "_Q_CALL_start_tracking"
    int ints[4];              // integer arguments, in order of appearance
    float floats[4];          // float arguments in order; for a calibration point its target x, y
    const void* pointers[4];  // pointer arguments (callbacks, contexts, blocks), in order;
                              // a calibration point's target is in `floats`, not here
    char text[512];           // the folder given to _Q_CALL_init_sdk, else empty
    int intCount, floatCount, pointerCount;
};

enum TrakoraSimPointOrder {
    TRAKORA_SIM_LEFT_FIRST = 0,   // eye 1's point-done callback, then eye 2's, after the delay
    TRAKORA_SIM_RIGHT_FIRST = 1,  // eye 2's, then eye 1's
    TRAKORA_SIM_BEFORE_WAIT = 2,  // each eye's callback runs inside its own start-point call
};

// Forgets the call log and the count of calibrations, ends a running calibration (its later
// points write no images), stops nothing that runs, and restores the settings from the
// environment.
void trakoraSimReset(void);
int trakoraSimCallCount(void);
// Copies call `index` of the log into `out`; returns 0, or -1 when there is no such call.
int trakoraSimGetCall(int index, struct TrakoraSimCall* out);

// Streaming: whether starting the gaze callback starts the library's own delivery thread
// (default on), and its rate in records per second.
void trakoraSimSetStreaming(int enabled);
void trakoraSimSetRateHz(double hz);
// Records handed to the gaze callback so far, by the thread or by injection.
uint64_t trakoraSimDeliveredCount(void);
// Calls the registered gaze callback once on the calling thread with `record` (1408 bytes, or
// null to deliver a null pointer). Returns 0, or -1 when no gaze callback is registered.
int trakoraSimInjectRecord(const void* record);
// Produces the next simulated record into `out` (1408 bytes) without delivering it.
void trakoraSimMakeRecord(void* out);

// Calibration points.
void trakoraSimSetPointDelayMs(int milliseconds);
void trakoraSimSetPointOrder(int order);  // a TrakoraSimPointOrder
// While an eye is held, its point-done callback is not made; releasing makes any pending one.
void trakoraSimHoldPoint(int eye, int held);
// Coefficients _Q_CALL_compute_calibration writes: byte i of eye e's block is
// (uint8_t)(e * 31 + i * 7 + calibrationCount) with calibrationCount starting at 1.
// calibrationCount counts that eye's _Q_CALL_compute_calibration calls since the library was
// loaded or last reset, this one included.

// For a call that takes a coefficient block (_Q_CALL_start_tracking: the block as it was
// handed in; _Q_CALL_compute_calibration: the block as the call left it), copies up to `size`
// bytes of it into `out` and returns the number copied (1028 at most); returns -1 when call
// `index` does not exist or had no block.
int trakoraSimGetCallBlock(int index, void* out, int size);
// Starts the sequence of simulated records afresh from `seed`, which the eye images of later
// calibration points use as well.
void trakoraSimSetSeed(uint64_t seed);
}
