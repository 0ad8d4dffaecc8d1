/*
 * Simulates one viewer's eyes in fixed time steps and packs each step into a gaze record. advance
 * moves a shared cyclopean gaze through drifting fixations and eased saccades, and runs the blink
 * timer, the per-eye dropouts and the headset slip. next then samples both eyes from that state
 * with fresh noise and writes them, and their mean as the combined gaze, at the record_layout
 * offsets. Every random value comes from one splitmix64 Random in a fixed call order, so adding,
 * removing or reordering a draw changes every later record for a given seed.
 */
#include "gaze_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trakora_sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Fixations hold the gaze for a while, then a saccade moves it to a new point in this box.
constexpr double kGazeRangeX = 0.35;
constexpr double kGazeRangeY = 0.25;
constexpr double kFixationMin = 0.15, kFixationMax = 0.60;  // seconds
constexpr double kDriftSigma = 0.0004;                      // per record, tangent units
constexpr double kNoiseSigma = 0.002;                       // measurement noise per eye
constexpr float kVergenceX[2] = {0.008f, -0.008f};

// A blink closes the lids in 70 ms, keeps them shut for 40 ms and opens them in 140 ms.
// Gaze and pupil are lost while the lids are more than half closed.
constexpr double kBlinkClose = 0.07, kBlinkShut = 0.04, kBlinkOpen = 0.14;
constexpr double kBlinkIntervalMin = 2.0, kBlinkIntervalMax = 6.0;

// Now and then one eye's tracking drops out for a short while.
constexpr double kDropoutsPerSecond = 0.15;
constexpr double kDropoutMin = 0.03, kDropoutMax = 0.15;

// Eye positions in the headset's frame, millimetres: 63 mm apart, behind the lens plane.
constexpr float kOriginX[2] = {-31.5f, 31.5f};
constexpr float kOriginY = 1.2f;
constexpr float kOriginZ = -14.0f;

// Writes little-endian, least significant byte first at `offset`, whatever the host byte order.
void putU32(unsigned char* out, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void putU64(unsigned char* out, int offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// memcpy copies the float's bit pattern into an integer without a type-punning cast, then it is
// stored like any uint32.
void putF32(unsigned char* out, int offset, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(out, offset, bits);
}

// Clamps in double and narrows afterwards, so callers can pass double intermediates directly.
float clampf(double value, double low, double high) {
    return static_cast<float>(std::min(high, std::max(low, value)));
}

}  // namespace

// Each call adds a fixed odd increment to the state and mixes the sum, so the output depends only
// on the seed and the number of calls made.
uint64_t Random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::uniform() {
    // Keeps the top 53 bits and scales by 2^-53, so results are multiples of 2^-53 in [0, 1) and
    // 1.0 is never returned.
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

double Random::uniform(double low, double high) {
    return low + (high - low) * uniform();
}

double Random::normal(double sigma) {
    // Box-Muller; 1 - uniform() lies in (0, 1], so the logarithm is finite.
    double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    // Each call uses two uniform draws and returns only the cosine sample; the paired sine sample
    // is dropped.
    return sigma * radius * std::cos(2.0 * kPi * uniform());
}

GazeModel::GazeModel(uint64_t seed) : random_(seed) {
    // The first fixation is drawn before the first blink. The first blink comes 0.5 to 6 s in,
    // which can be sooner than the 2 s minimum of later intervals.
    fixationLeft_ = random_.uniform(kFixationMin, kFixationMax);
    untilBlink_ = random_.uniform(0.5, kBlinkIntervalMax);
}

void GazeModel::startSaccade() {
    inSaccade_ = true;
    saccadeElapsed_ = 0.0;
    fromX_ = gazeX_;
    fromY_ = gazeY_;
    toX_ = static_cast<float>(random_.uniform(-kGazeRangeX, kGazeRangeX));
    toY_ = static_cast<float>(random_.uniform(-kGazeRangeY, kGazeRangeY));
    // Duration grows with amplitude: about 21 ms plus 2.2 ms per degree.
    double amplitude = std::atan(std::hypot(toX_ - fromX_, toY_ - fromY_)) * 180.0 / kPi;
    saccadeDuration_ = 0.021 + 0.0022 * amplitude;
}

void GazeModel::advanceEyeMovement(double step) {
    if (!inSaccade_) {
        // Drift applies only during fixations and stays clamped to the target box.
        gazeX_ = clampf(gazeX_ + random_.normal(kDriftSigma), -kGazeRangeX, kGazeRangeX);
        gazeY_ = clampf(gazeY_ + random_.normal(kDriftSigma), -kGazeRangeY, kGazeRangeY);
        fixationLeft_ -= step;
        // The saccade starts from this step's drifted position; its first movement happens on the
        // next call.
        if (fixationLeft_ <= 0.0) {
            startSaccade();
        }
        return;
    }
    saccadeElapsed_ += step;
    // Capping at 1 makes the last step land exactly on the target even when the step overshoots
    // the duration.
    double progress = std::min(1.0, saccadeElapsed_ / saccadeDuration_);
    // Raised cosine: speed is zero at both ends and highest midway. Progress 0.5 gives eased 0.5.
    double eased = 0.5 - 0.5 * std::cos(kPi * progress);
    gazeX_ = static_cast<float>(fromX_ + (toX_ - fromX_) * eased);
    gazeY_ = static_cast<float>(fromY_ + (toY_ - fromY_) * eased);
    if (progress >= 1.0) {
        inSaccade_ = false;
        fixationLeft_ = random_.uniform(kFixationMin, kFixationMax);
    }
}

double GazeModel::blinkClosure() const {
    if (!blinking_) {
        return 0.0;
    }
    double t = blinkElapsed_;
    if (t < kBlinkClose) {
        return t / kBlinkClose;
    }
    t -= kBlinkClose;
    if (t < kBlinkShut) {
        return 1.0;
    }
    t -= kBlinkShut;
    return std::max(0.0, 1.0 - t / kBlinkOpen);
}

float GazeModel::openness(int index, double closure) {
    // 92 percent swings by 4 over an 11 s period, phase-shifted by `index` radians so the eyes
    // differ. Closure scales it towards 0, e.g. closure 0.5 turns about 92 into about 46.
    double open = 92.0 + 4.0 * std::sin(2.0 * kPi * time_ / 11.0 + index) + random_.normal(0.8);
    return clampf(open * (1.0 - closure), 0.0, 100.0);
}

// The camera sees the pupil move with the gaze; positions are normalised to the image, and
// image y grows downwards while gaze y grows upwards.
float GazeModel::pupilPosition(double gaze, double sign) {
    // Example: gaze 0.1 gives 0.555 with sign 1 and 0.445 with sign -1, noise aside.
    return clampf(0.5 + sign * 0.55 * gaze + random_.normal(0.002), 0.0, 1.0);
}

float GazeModel::pupilDiameter(int index) {
    // Two slow sines with periods of 7.3 s and 2.1 s, plus 0.07 mm more for eye 2, clamped to 2 to
    // 8 mm.
    double diameter = 3.6 + 0.35 * std::sin(2.0 * kPi * time_ / 7.3) +
                      0.15 * std::sin(2.0 * kPi * time_ / 2.1 + 1.0) + 0.07 * index +
                      random_.normal(0.015);
    return clampf(diameter, 2.0, 8.0);
}

GazeModel::EyeState GazeModel::eye(int index, double closure) {
    EyeState state{};
    // dropoutLeft_ counts down past zero, so an eye is tracked again once its remainder reaches 0
    // or below.
    bool tracked = dropoutLeft_[index] <= 0.0;
    // Openness is reported even while the lids are more than half closed, so it follows a blink
    // down to 0 while gaze is lost.
    state.valid = tracked && closure < 0.5;
    state.opennessValid = tracked;
    if (state.opennessValid) {
        state.openness = openness(index, closure);
    }
    // An invalid eye keeps the zeros from EyeState{} and draws no further noise, so a blink or
    // dropout also shifts the random values of later records.
    if (!state.valid) {
        return state;
    }
    state.gazeX = static_cast<float>(gazeX_ + kVergenceX[index] + random_.normal(kNoiseSigma));
    state.gazeY = static_cast<float>(gazeY_ + random_.normal(kNoiseSigma));
    // Origin is the fixed eye position plus the shared slip plus 0.05 mm noise per axis.
    state.originX = static_cast<float>(kOriginX[index] + slip_[0] + random_.normal(0.05));
    state.originY = static_cast<float>(kOriginY + slip_[1] + random_.normal(0.05));
    state.originZ = static_cast<float>(kOriginZ + slip_[2] + random_.normal(0.05));
    // The pupil follows the noisy per-eye gaze, so pupil and gaze noise move together.
    state.pupilX = pupilPosition(state.gazeX, 1.0);
    state.pupilY = pupilPosition(state.gazeY, -1.0);
    state.pupilDiameter = pupilDiameter(index);
    return state;
}

// Ignores dropouts and the half-closed threshold and always draws for both eyes. Calling it
// between records therefore changes the values of later records.
void GazeModel::appearance(EyeAppearance out[2]) {
    const double closure = blinkClosure();
    for (int index = 0; index < 2; ++index) {
        EyeAppearance& eye = out[index];
        eye.openness = openness(index, closure);
        double gazeX = gazeX_ + kVergenceX[index] + random_.normal(kNoiseSigma);
        double gazeY = gazeY_ + random_.normal(kNoiseSigma);
        eye.pupilX = pupilPosition(gazeX, 1.0);
        eye.pupilY = pupilPosition(gazeY, -1.0);
        eye.pupilDiameter = pupilDiameter(index);
    }
}

// Blink, dropout and slip carry on. A saccade begins once `seconds` runs out in
// advanceEyeMovement.
void GazeModel::fixate(float x, float y, double seconds) {
    inSaccade_ = false;
    gazeX_ = clampf(x, -kGazeRangeX, kGazeRangeX);
    gazeY_ = clampf(y, -kGazeRangeY, kGazeRangeY);
    fixationLeft_ = seconds;
}

void GazeModel::advance(double stepSeconds) {
    time_ += stepSeconds;
    advanceEyeMovement(stepSeconds);
    // A blink lasts 0.25 s in all; the next interval of 2 to 6 s is counted from its end.
    if (blinking_) {
        blinkElapsed_ += stepSeconds;
        if (blinkElapsed_ >= kBlinkClose + kBlinkShut + kBlinkOpen) {
            blinking_ = false;
            untilBlink_ = random_.uniform(kBlinkIntervalMin, kBlinkIntervalMax);
        }
    } else {
        untilBlink_ -= stepSeconds;
        if (untilBlink_ <= 0.0) {
            blinking_ = true;
            blinkElapsed_ = 0.0;
        }
    }
    // The chance of a dropout per step is 0.15 * step, e.g. 0.00125 per eye at 120 Hz. It is drawn
    // only while the eye is not already dropped.
    for (double& left : dropoutLeft_) {
        if (left > 0.0) {
            left -= stepSeconds;
        } else if (random_.uniform() < kDropoutsPerSecond * stepSeconds) {
            left = random_.uniform(kDropoutMin, kDropoutMax);
        }
    }
    // Independent random walk per axis, kept within 1 mm of the nominal position.
    for (float& slip : slip_) {
        slip = clampf(slip + random_.normal(0.002), -1.0, 1.0);
    }
}

void GazeModel::next(double stepSeconds, unsigned char* out) {
    namespace L = record_layout;
    // Incremented before writing, so a model's first record carries sequence 1.
    ++sequence_;
    // Advancing before sampling makes the first record's timestamp one step, not zero.
    advance(stepSeconds);

    double closure = blinkClosure();
    EyeState eyes[2] = {eye(0, closure), eye(1, closure)};

    // Filler goes in first; the fields written below overwrite their bytes.
    for (int offset = 0; offset < L::kSize; ++offset) {
        out[offset] = L::fillerByte(offset);
    }
    putU32(out, L::kSequence, sequence_);
    // Rounding removes float error: three steps of 1/120 s give 25000 µs.
    putU64(out, L::kTimestamp, static_cast<uint64_t>(std::llround(time_ * 1e6)));

    auto writeGaze = [out](int block, bool valid, float x, float y, float ox, float oy, float oz) {
        putU32(out, block + L::kGazeStatus, valid ? L::kGazeValid : 0u);
        putF32(out, block + L::kGazeX, x);
        putF32(out, block + L::kGazeY, y);
        putF32(out, block + L::kOriginX, ox);
        putF32(out, block + L::kOriginY, oy);
        putF32(out, block + L::kOriginZ, oz);
    };

    int validEyes = 0;
    float sum[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        const EyeState& e = eyes[i];
        // Eye i uses gaze block i + 1 because block 0 holds the combined gaze.
        writeGaze(L::kGazeBlock[i + 1], e.valid, e.gazeX, e.gazeY, e.originX, e.originY, e.originZ);
        int pupil = L::kPupilBlock[i];
        // Pupil status follows the eye's gaze validity; there is no separate pupil dropout.
        putU32(out, pupil + L::kPupilStatus, e.valid ? L::kPupilValid : 0u);
        putF32(out, pupil + L::kPupilPositionX, e.pupilX);
        putF32(out, pupil + L::kPupilPositionY, e.pupilY);
        putF32(out, pupil + L::kPupilDiameter, e.pupilDiameter);
        int openness = L::kOpennessBlock[i];
        putU32(out, openness + L::kOpennessStatus, e.opennessValid ? L::kOpennessValid : 0u);
        putF32(out, openness + L::kOpenness, e.openness);
        if (e.valid) {
            ++validEyes;
            sum[0] += e.gazeX;
            sum[1] += e.gazeY;
            sum[2] += e.originX;
            sum[3] += e.originY;
            sum[4] += e.originZ;
        }
    }
    // Combined gaze: the mean of the eyes that are tracked, from their mean origin.
    float share = validEyes > 0 ? 1.0f / static_cast<float>(validEyes) : 0.0f;
    writeGaze(L::kGazeBlock[0], validEyes > 0, sum[0] * share, sum[1] * share, sum[2] * share,
              sum[3] * share, sum[4] * share);
}

}  // namespace trakora_sim
