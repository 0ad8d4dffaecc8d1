// Glidemere: gaze smoothing, eye selection and pupil-size normalisation.
//
// An application creates optimizer objects with CreatGazeOptimize, drives them through the
// virtual operations of smooth::GazeOptimizeAPI and hands them back to DestroyGazeOptimize.
// The slot order of the interface and the layouts of the records below are a binary contract
// with existing callers: do not reorder, insert or resize anything.
//
// Ownership: the caller keeps every record and point it passes; results are written into the
// caller's points. Threads: an object takes no locks and must not be used by two threads at
// once; distinct objects are independent. No operation allocates after creation.
#pragma once

#include <cstdint>

#include "glidemere/export.h"

namespace smooth {

// Every point of the library: two 32-bit floats, x then y.
struct Point2f {
    float x;
    float y;
};

// One eye's sample for selectEyes.
struct EyeSample {
    float x, y;         // the eye's gaze point
    int32_t unused[5];  // not read
    float aux;          // outside 0..8 marks the sample as doubtful
    float score;        // -1.1..0.1 means "no score"
    int32_t valid;      // non-zero when the sample holds a point
};

// One pupil-size value for normalizePupil.
struct PupilSample {
    int32_t eye;         // 1 or 2
    float value;         // raw pupil size, 0..480
    int32_t unused0;     // not read
    float output;        // receives the normalised value in the normalising phase
    int32_t unused1[4];  // not read
    float phase;         // 1.0 collecting, 0.0 normalising; other values do nothing
};

// Two candidate points for choosePoint.
struct CandidatePair {
    float x1, y1;
    float x2, y2;
    int32_t count;
};

struct GuideRecord {
    int32_t unused[2];  // not read
    float g1, g2;
};

// The optimizer interface. It has no data members and no virtual destructor: objects are
// destroyed only through DestroyGazeOptimize.
class GLIDEMERE_EXPORT GazeOptimizeAPI {
  public:
    // Slot 0. Sets the filter mode (0 windowed, 1 fixation-hold) and its parameters. The fourth
    // and fifth arguments are ignored. Returns 0, or -1 for an unknown mode (the previous mode
    // stays in force; the selector range, decay and central fraction are still taken over).
    virtual int configure(float scale, float rangeMin, float rangeMax, float, float, float decay,
                          int maxGap, float centralFraction, int windowLength, short mode) = 0;

    // Slot 1. Smooths `point` (mode 0) or `companion` and `point` (mode 1) in place; timestamps
    // are in microseconds. Mode 1 also reports the history weight behind its output through
    // `weightOut`, and with `passThrough` non-zero lets a held jump through. Returns 0, or -1
    // when no mode is configured or a pointer the mode uses is null; nothing is touched then.
    virtual int process(float* companion, float* point, float level, float* weightOut,
                        uint64_t timestamp, int passThrough) = 0;

    // Slot 2. Does nothing; returns 0.
    virtual int reserved() = 0;

    // Slot 3. Chooses between the two eyes' points and writes each eye's usable point
    // (or -1, -1) and the selection (0 none, 1 first eye, 2 second eye). Null samples or
    // outputs make it do nothing.
    virtual void selectEyes(const EyeSample* left, const EyeSample* right, float* outLeft,
                            float* outRight, int* selectionOut) = 0;

    // Slot 4. Picks the first or second candidate, or their midpoint, with hysteresis.
    virtual Point2f choosePoint(const CandidatePair& pair, const GuideRecord& guide) = 0;

    // Slot 5. Collects (phase 1.0) or normalises (phase 0.0) a pupil size of eye 1 or 2.
    // Returns false, changing nothing, for another eye or a value outside 0..480 or NaN.
    virtual bool normalizePupil(PupilSample& sample, float* out) = 0;

  protected:
    ~GazeOptimizeAPI() = default;
};

}  // namespace smooth

extern "C" {

// Creates one optimizer object; returns null only when memory is exhausted.
GLIDEMERE_EXPORT smooth::GazeOptimizeAPI* CreatGazeOptimize();

// Destroys an object from CreatGazeOptimize; null is ignored.
GLIDEMERE_EXPORT void DestroyGazeOptimize(smooth::GazeOptimizeAPI* optimizer);

// The library's version text, "20190102_0_0_0_0"; a constant that lives as long as the library.
GLIDEMERE_EXPORT const char* getVersions();

}  // extern "C"
