#include "window_filter.h"

#include <cmath>

#include "exponential.h"

namespace smooth {

namespace {

// value mod n for the window's ring positions, which stay within 0..n after one step, without
// paying for a division on every call.
int wrap(int value, int n) {
    if (value >= 0 && value < n) {
        return value;
    }
    if (value >= n && value < 2 * n) {
        return value - n;
    }
    return value % n;
}

}  // namespace

void WindowFilter::configure(float threshold, float decay, int maxGap, int windowLength) {
    threshold_ = threshold;
    decay_ = decay;
    maxGap_ = maxGap;
    if (windowLength <= 1) {
        windowLength_ = 1;
    } else {
        windowLength_ = windowLength < kMaxWindow ? windowLength : kMaxWindow;
    }
    index_ = -1;
    count_ = 0;
    for (int i = 0; i < kCapacity; ++i) {
        points_[i] = Point2f{0.0f, 0.0f};
        times_[i] = 0;
    }
}

// A point far from the entry it overwrites is pulled towards the previous output, so a single
// wild sample cannot drag the mean.
Point2f WindowFilter::storedPoint(Point2f point, int slot, float level) const {
    const Point2f replaced = points_[slot];
    const float dy = replaced.y - point.y;
    const float dx = replaced.x - point.x;
    const float distance = std::sqrt(dy * dy + dx * dx);
    if (!(distance > threshold_)) {
        return point;
    }
    const double wideLevel = level;
    if (0.1 <= wideLevel && wideLevel <= 1.0) {
        return Point2f{0.1f * point.x + 0.9f * lastOutput_.x,
                       0.1f * point.y + 0.9f * lastOutput_.y};
    }
    return Point2f{0.5f * (point.x + lastOutput_.x), 0.5f * (point.y + lastOutput_.y)};
}

void WindowFilter::process(Point2f& point, uint64_t timestamp, float level) {
    const int n = windowLength_;
    ++index_;
    const uint64_t now = timestamp / 1000;

    if (count_ < 1) {
        index_ = wrap(index_, n);
        points_[index_] = point;
    } else {
        const int previous = wrap(index_ - 1 + n, n);
        // maxGap is sign-extended and compared unsigned: a negative gap never restarts, while a
        // time stamp that goes backwards looks like an enormous gap and does.
        const uint64_t gapLimit = static_cast<uint64_t>(static_cast<int64_t>(maxGap_));
        if (now - times_[previous] > gapLimit) {
            count_ = 0;
            index_ = 0;
            points_[0] = point;
        } else {
            index_ = wrap(index_, n);
            points_[index_] = storedPoint(point, index_, level);
        }
    }
    times_[index_] = now;
    ++count_;
    const bool full = count_ > n;
    if (full) {
        count_ = n;
    }

    const Point2f output = weightedMean(now, full);
    point = output;
    lastOutput_ = output;
}

// Each older point weighs exp(decay * age^2 / 100), age in milliseconds; the newest weighs 1.
// Sums run in ascending ring position, the newest point (weight 1) in its place among them:
// before the window is full it is the last position in use.
Point2f WindowFilter::weightedMean(uint64_t now, bool full) const {
    float sumWeight = 0.0f;
    float sumX = 0.0f;
    float sumY = 0.0f;
    const float k = decay_;
    // Weights are formed a few at a time and then summed, so that no partial sum has to be kept
    // across the calls to exp; the sums still run in ascending order.
    const auto addFaded = [&](int begin, int end) {
        constexpr int kBlock = 16;
        float weights[kBlock];
        for (int blockStart = begin; blockStart < end; blockStart += kBlock) {
            const int blockEnd = blockStart + kBlock < end ? blockStart + kBlock : end;
            if (k == 0.0f) {
                // Without decay every weight is exp(0) = 1. Forming it would go wrong for an
                // entry stamped after now (a negative maxGap lets time run backwards): its squared
                // age overflows to infinity, and infinity times 0 is NaN.
                for (int i = blockStart; i < blockEnd; ++i) {
                    weights[i - blockStart] = 1.0f;
                }
            } else {
                for (int i = blockStart; i < blockEnd; ++i) {
                    const float age = static_cast<float>(now - times_[i]);
                    const float exponent = age * age * k;
                    weights[i - blockStart] =
                        exponentialToFloat(static_cast<double>(exponent) * 0.01);
                }
            }
            for (int i = blockStart; i < blockEnd; ++i) {
                const float weight = weights[i - blockStart];
                sumWeight += weight;
                sumX += weight * points_[i].x;
                sumY += weight * points_[i].y;
            }
        }
    };
    addFaded(0, index_);
    sumWeight += 1.0f;
    sumX += points_[index_].x;
    sumY += points_[index_].y;
    if (full) {
        addFaded(index_ + 1, windowLength_);
    }
    return Point2f{sumX / sumWeight, sumY / sumWeight};
}

}  // namespace smooth
