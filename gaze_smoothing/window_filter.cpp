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

// The weight of a point `age` milliseconds old: exp(k * age^2 / 100), the argument formed in
// float and widened to double before the division by 100.
float weightAt(uint64_t age, float k) {
    if (k == 0.0f) {
        // Without decay every weight is exp(0) = 1. Forming it would go wrong for an entry
        // stamped after now (a negative maxGap lets time run backwards): its squared age
        // overflows to infinity, and infinity times 0 is NaN.
        return 1.0f;
    }
    const float delta = static_cast<float>(age);
    const float exponent = delta * delta * k;
    return exponentialToFloat(static_cast<double>(exponent) * 0.01);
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
    tabled_ = 0;  // the weights belong to the old decay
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
// before the window is full it is the last position in use. The three sums are kept exactly in
// this order: any other order would change the last bits of the output.
Point2f WindowFilter::weightedMean(uint64_t now, bool full) {
    float sumWeight = 0.0f;
    float sumX = 0.0f;
    float sumY = 0.0f;
    const auto addFaded = [&](int begin, int end) {
        uint64_t tabled = tabled_;  // in a register, not reread from the object at every point
        // Each sum is a chain of dependent adds, which sets the pace; unrolled, the loop's own
        // instructions keep out of their way. The order of the adds stays as written.
#pragma GCC unroll 4
        for (int i = begin; i < end; ++i) {
            const uint64_t age = now - times_[i];
            float weight;
            if (age < tabled) {
                weight = weights_[age];
            } else {
                weight = weightBeyondTable(age);
                tabled = tabled_;
            }
            sumWeight += weight;
            sumX += weight * points_[i].x;
            sumY += weight * points_[i].y;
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

// A weight depends on nothing but the age and the decay, and the decay is fixed from one
// configure to the next, so the table holds weightAt(age, decay_) for each age it has met: the
// same function of the same inputs, whose result is the correctly rounded exponential and so
// does not depend on when or how often it is evaluated. A looked-up weight has the bits the
// filter would have computed. Ages run from the oldest point to the newest, so the table is
// filled up to the age asked for; older ages (and the huge ones of points stamped after now)
// are computed each time.
float WindowFilter::weightBeyondTable(uint64_t age) {
    if (age >= static_cast<uint64_t>(kTabledAges)) {
        return weightAt(age, decay_);
    }
    for (; tabled_ <= age; ++tabled_) {
        weights_[tabled_] = weightAt(tabled_, decay_);
    }
    return weights_[age];
}

}  // namespace smooth
