// The 1-euro filter (Casiez, Roussel and Vogel, "1 Euro Filter: A Simple Speed-based Low-pass
// Filter for Noisy Input in Interactive Systems", CHI 2012): an exponential low-pass filter
// whose cutoff frequency rises with the filtered speed of the signal. Slow movement gets a low
// cutoff (little jitter), fast movement a high one (little lag). The peer most applications
// use today for gaze and pointer smoothing; here it is the reference the quality comparison
// and the benchmarks measure the optimizer against.
#pragma once

#include <cmath>
#include <cstdint>

namespace smoothing_bench {

class OneEuroFilter1D {
  public:
    OneEuroFilter1D(double minCutoffHz, double beta, double derivativeCutoffHz)
        : minCutoff_(minCutoffHz), beta_(beta), derivativeCutoff_(derivativeCutoffHz) {}

    double filter(double x, double elapsedSeconds) {
        if (!initialised_) {
            initialised_ = true;
            previous_ = x;
            previousDerivative_ = 0.0;
            return x;
        }
        if (!(elapsedSeconds > 0.0)) {
            return previous_;  // no time has passed: nothing new to say
        }
        const double rate = 1.0 / elapsedSeconds;
        const double derivative = (x - previous_) * rate;
        const double smoothedDerivative =
            lowPass(derivative, previousDerivative_, alpha(rate, derivativeCutoff_));
        const double cutoff = minCutoff_ + beta_ * std::fabs(smoothedDerivative);
        const double smoothed = lowPass(x, previous_, alpha(rate, cutoff));
        previous_ = smoothed;
        previousDerivative_ = smoothedDerivative;
        return smoothed;
    }

    void reset() { initialised_ = false; }

  private:
    static constexpr double kPi = 3.14159265358979323846;

    // Smoothing factor of a first-order low-pass filter at the given cutoff and sampling rate.
    static double alpha(double rateHz, double cutoffHz) {
        const double tau = 1.0 / (2.0 * kPi * cutoffHz);
        const double period = 1.0 / rateHz;
        return 1.0 / (1.0 + tau / period);
    }

    static double lowPass(double x, double previous, double a) {
        return a * x + (1.0 - a) * previous;
    }

    double minCutoff_;
    double beta_;
    double derivativeCutoff_;
    bool initialised_ = false;
    double previous_ = 0.0;
    double previousDerivative_ = 0.0;
};

// Both coordinates of a gaze point, with time stamps in microseconds.
class OneEuroFilter2D {
  public:
    OneEuroFilter2D(double minCutoffHz, double beta, double derivativeCutoffHz = 1.0)
        : x_(minCutoffHz, beta, derivativeCutoffHz), y_(minCutoffHz, beta, derivativeCutoffHz) {}

    void filter(float* point, uint64_t timestampMicros) {
        const double elapsed =
            hasTime_ ? static_cast<double>(timestampMicros - lastMicros_) * 1e-6 : 0.0;
        hasTime_ = true;
        lastMicros_ = timestampMicros;
        point[0] = static_cast<float>(x_.filter(point[0], elapsed));
        point[1] = static_cast<float>(y_.filter(point[1], elapsed));
    }

  private:
    OneEuroFilter1D x_;
    OneEuroFilter1D y_;
    bool hasTime_ = false;
    uint64_t lastMicros_ = 0;
};

}  // namespace smoothing_bench
