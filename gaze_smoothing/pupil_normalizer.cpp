#include "pupil_normalizer.h"

namespace smooth {

namespace {

// Bounds used when the collection holds too few values to say anything about the eye.
constexpr float kFallbackBound = 160.0f;

}  // namespace

bool PupilNormalizer::process(float value, float phase, float& output) {
    if (phase == 1.0f) {
        collect(value);
        return false;
    }
    if (phase != 0.0f) {
        return false;
    }
    if (ready_ == 0) {
        deriveBounds();
        return false;
    }
    output = normalize(value);
    return true;
}

void PupilNormalizer::collect(float value) {
    if (ready_ == 1) {
        // A new collection starts from an empty histogram.
        for (int32_t& bin : bins_) {
            bin = 0;
        }
        ready_ = 0;
    }
    bins_[static_cast<int>(value)] += 1;
}

// low: the last bin whose cumulative share is still below 40 %; high: the first bin whose
// cumulative share exceeds 95 %. The top bin (480) is collected but never enters the bounds.
void PupilNormalizer::deriveBounds() {
    ready_ = 1;
    double total = 0.0;
    for (int i = 0; i < kBins - 1; ++i) {
        total += bins_[i];
    }
    if (total > 10.0) {
        double cumulative = 0.0;
        for (int i = 0; i < kBins - 1; ++i) {
            cumulative += bins_[i];
            const double share = cumulative / total;
            if (share < 0.4) {
                low_ = static_cast<float>(i);
            } else if (share > 0.95) {
                high_ = static_cast<float>(i);
                break;
            }
        }
        if (low_ < 5.0f) {
            low_ = high_;
        }
        // Nearly every value below 1 leaves high at bin 0; dividing by it would make every
        // later output infinite until the next collection. Such a collection says as little
        // as an empty one.
        if (high_ == 0.0f) {
            low_ = kFallbackBound;
            high_ = kFallbackBound;
        }
    } else {
        low_ = kFallbackBound;
        high_ = kFallbackBound;
    }
    previous_ = -1.0f;
}

// Values inside [low, high] count as 1; outside, they are divided by the nearer bound. Small
// changes are held back (dead band) and large ones blended with the previous output.
float PupilNormalizer::normalize(float value) {
    float output;
    if (value < low_) {
        output = value / low_;
    } else if (value > high_) {
        output = value / high_;
    } else {
        output = 1.0f;
    }
    if (previous_ < -0.5f) {
        previous_ = output;
        return output;
    }
    const float difference = previous_ - output;
    const double wideDifference = difference;
    if (wideDifference > 0.1 || wideDifference < -0.1) {
        output = static_cast<float>(0.4 * static_cast<double>(output) +
                                    0.6 * static_cast<double>(previous_));
        previous_ = output;
    } else {
        output = previous_;
    }
    return output;
}

}  // namespace smooth
