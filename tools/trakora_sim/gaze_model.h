// Synthetic eye movements written as the tracking library's 1408-byte gaze records.
//
// The model advances by a fixed time step per record, never by the wall clock, so one seed and
// one step always give the same sequence of records. docs/gaze-record.md describes the layout.
#pragma once

#include <cstdint>

#include "trakora_api.h"

namespace trakora_sim {

namespace record_layout {
constexpr int kSize = trakora::kGazeRecordSize;
constexpr int kSequence = 0;   // uint32, 1 for the first record of a model
constexpr int kTimestamp = 4;  // uint64, model time in microseconds
// Gaze blocks of the combined gaze, eye 1 and eye 2; fields relative to a block.
constexpr int kGazeBlock[3] = {0, 200, 400};
constexpr int kGazeStatus = 12;  // bit 0 direction valid, bit 3 origin valid
constexpr int kGazeX = 16;       // tangent-plane coordinates of the gaze direction
constexpr int kGazeY = 20;
constexpr int kOriginX = 52;  // millimetres
constexpr int kOriginY = 56;
constexpr int kOriginZ = 60;
// Pupil blocks of eye 1 and eye 2.
constexpr int kPupilBlock[2] = {600, 764};
constexpr int kPupilStatus = 12;  // bit 0 position valid, bit 3 diameter valid
constexpr int kPupilPositionX = 16;
constexpr int kPupilPositionY = 20;
constexpr int kPupilDiameter = 32;  // millimetres
// Openness blocks of eye 1 and eye 2.
constexpr int kOpennessBlock[2] = {928, 1080};
constexpr int kOpennessStatus = 12;  // bit 1 openness valid
constexpr int kOpenness = 20;        // percent

constexpr uint32_t kGazeValid = (1u << 0) | (1u << 3);
constexpr uint32_t kPupilValid = (1u << 0) | (1u << 3);
constexpr uint32_t kOpennessValid = 1u << 1;

// Every byte no field covers holds this value, so copies and shifted copies stand out.
inline uint8_t fillerByte(int offset) {
    return static_cast<uint8_t>(0xA5 ^ (offset & 0xFF));
}
}  // namespace record_layout

// splitmix64: small, fast and identical on every platform, unlike the standard distributions.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();  // [0, 1)
    double uniform(double low, double high);
    double normal(double sigma);  // mean 0

  private:
    uint64_t state_;
};

// What the eye camera sees of one eye, whether or not tracking holds at the moment.
struct EyeAppearance {
    float pupilX, pupilY;  // pupil centre, normalised to the camera image as in the records
    float pupilDiameter;   // millimetres
    float openness;        // percent
};

class GazeModel {
  public:
    explicit GazeModel(uint64_t seed);

    // Advances the model by `stepSeconds` and writes the resulting record to `out`
    // (record_layout::kSize bytes).
    void next(double stepSeconds, unsigned char* out);
    // Advances the model by `stepSeconds` without making a record.
    void advance(double stepSeconds);
    // Ends any saccade and holds the gaze on (x, y), tangent-plane coordinates, for `seconds`
    // of fixation, as a user looking at a calibration target; drift still moves it a little.
    void fixate(float x, float y, double seconds);
    // Both eyes as the camera sees them now, index 0 for eye 1, with the measurement noise of
    // a record. Draws from the model's random sequence like a record does.
    void appearance(EyeAppearance out[2]);

  private:
    struct EyeState {
        bool valid;
        float gazeX, gazeY;
        float originX, originY, originZ;
        float pupilX, pupilY, pupilDiameter;
        bool opennessValid;
        float openness;
    };

    void advanceEyeMovement(double step);
    void startSaccade();
    double blinkClosure() const;  // 0 open .. 1 closed
    EyeState eye(int index, double closure);
    // The parts of an eye's state that do not depend on tracking, each from one noise draw.
    float openness(int index, double closure);
    float pupilPosition(double gaze, double sign);
    float pupilDiameter(int index);

    Random random_;
    uint32_t sequence_ = 0;
    double time_ = 0.0;

    // Gaze of the head-fixed cyclopean eye, tangent-plane coordinates.
    float gazeX_ = 0.0f, gazeY_ = 0.0f;
    bool inSaccade_ = false;
    double fixationLeft_ = 0.0;
    float fromX_ = 0.0f, fromY_ = 0.0f, toX_ = 0.0f, toY_ = 0.0f;
    double saccadeElapsed_ = 0.0, saccadeDuration_ = 0.0;

    double untilBlink_ = 0.0;
    bool blinking_ = false;
    double blinkElapsed_ = 0.0;

    double dropoutLeft_[2] = {0.0, 0.0};  // seconds of lost tracking left, per eye
    float slip_[3] = {0.0f, 0.0f, 0.0f};  // headset slippage, millimetres
};

}  // namespace trakora_sim
