#include "hold_filter.h"

#include <cmath>

#include "exponential.h"

namespace smooth {

// The exponentials of one call. The same argument recurs (both channels' elapsed time, a
// decay over the interval the history weight was just formed with), so each distinct argument
// is evaluated once; the results are the same values exponentialToFloat gives.
class ExpMemo {
  public:
    float operator()(float x) {
        for (int i = 0; i < size_; ++i) {
            if (arguments_[i] == x) {
                return values_[i];
            }
        }
        const float value = exponentialToFloat(x);
        const int slot = next_;
        next_ = (next_ + 1) % kSlots;
        if (size_ < kSlots) {
            ++size_;
        }
        arguments_[slot] = x;
        values_[slot] = value;
        return value;
    }

  private:
    static constexpr int kSlots = 4;
    float arguments_[kSlots];
    float values_[kSlots];
    int size_ = 0;
    int next_ = 0;
};

namespace {

// Weight w after `elapsed` more time units: none at all beyond the longest gap.
float decay(float weight, int elapsed, float k, int maxGap, ExpMemo& exps) {
    if (elapsed > maxGap) {
        return 0.0f;
    }
    return weight * exps(k * static_cast<float>(elapsed));
}

constexpr uint64_t kLongestStep = 100000000;  // longer steps count as kLongStepUnits
constexpr int kLongStepUnits = 100001;

// The smaller operand; when one is NaN, the other (as fmin, without the library call).
template <typename Real>
Real minOf(Real a, Real b) {
    if (std::isnan(a)) {
        return b;
    }
    if (std::isnan(b)) {
        return a;
    }
    return b < a ? b : a;
}

float distance(Point2f a, Point2f b) {
    const float dy = a.y - b.y;
    const float dx = a.x - b.x;
    return std::sqrt(dy * dy + dx * dx);
}

// (a * w + b) / (w + 1) per coordinate: b pulled towards a by the weight of a's history.
Point2f weightedTowards(Point2f a, float w, Point2f b) {
    return Point2f{(a.x * w + b.x) / (w + 1.0f), (a.y * w + b.y) / (w + 1.0f)};
}

// 1.5 * t > d, with the product formed in double.
bool withinWide(float t, float d) {
    return 1.5 * static_cast<double>(t) > static_cast<double>(d);
}

}  // namespace

void HoldFilter::configure(float threshold, float companionThreshold, float decay, int maxGap,
                           float rangeMin, float rangeMax) {
    maxGap_ = maxGap;
    decay_ = decay;
    companionMaxGap_ = maxGap;
    companionDecay_ = decay;
    rangeMin_ = rangeMin;
    rangeMax_ = rangeMax;
    lastStamp_ = 0;
    outsideCentre_ = false;
    base_ = threshold;
    primary_.threshold = threshold;
    companion_.threshold = threshold;
    companionBase_ = companionThreshold;
}

// Smoothing step of a following channel: the point moves towards the channel's last output by
// the history weight, the threshold drifts towards three times the observed distance (capped),
// and the history grows by one sample.
void HoldFilter::blend(Channel& channel, Point2f& point, Point2f reference, float distance,
                       float cap) {
    const float w = channel.weight;
    point = weightedTowards(reference, w, point);
    channel.threshold = (minOf(3.0f * distance, cap) + w * channel.threshold) / (w + 1.0f);
    channel.weight = w + 1.0f;
    channel.last = point;
}

// A held jump whose point came back to the old fixation: the candidate joins the fixation
// with the weight left after the hold, then the point joins with the weight left after
// `elapsed`. The channel follows the fixation again.
void HoldFilter::mergeHeld(Channel& channel, Point2f& point, int elapsed, float k, int maxGap,
                           ExpMemo& exps) {
    float w = decay(channel.weight, channel.heldTime, k, maxGap, exps);
    channel.candidate = weightedTowards(channel.last, w, channel.candidate);
    channel.weight = w + 1.0f;
    channel.last = channel.candidate;
    w = decay(channel.weight, elapsed, k, maxGap, exps);
    point = weightedTowards(channel.last, w, point);
    channel.weight = w + 1.0f;
    channel.last = point;
    channel.holding = 0.0f;
}

// Restarts the hold with the new point as candidate. While the fixation's history still
// outweighs the hold, the hold goes on (and the point shown is the fixation when
// `showFixation`); otherwise the old candidate becomes the fixation and a new hold starts.
void HoldFilter::restartHold(Channel& channel, Point2f& point, float threshold,
                             bool fixationOutweighsHold, int elapsed, bool showFixation) {
    channel.threshold = threshold;
    if (fixationOutweighsHold) {
        channel.heldTime = channel.heldTime + elapsed;
        channel.candidate = point;
        if (showFixation) {
            point = channel.last;
        }
    } else {
        channel.heldTime = elapsed;
        channel.last = channel.candidate;
        channel.candidate = point;
        channel.weight = 1.0f;
    }
    channel.holding = 1.0f;
}

bool HoldFilter::outsideCentralSquare(Point2f point) const {
    const float span = (rangeMax_ - rangeMin_) * centralFraction_;
    if (!(span > 0.0f)) {
        return false;
    }
    const float centre = (rangeMin_ + rangeMax_) * 0.5f;
    const double half = static_cast<double>(span) * 0.8 * 0.5;
    const float low = static_cast<float>(static_cast<double>(centre) - half);
    const float high = static_cast<float>(static_cast<double>(centre) + half);
    return point.x < low || point.x > high || point.y < low || point.y > high;
}

void HoldFilter::process(Point2f& companion, Point2f& point, float& weightOut, uint64_t timestamp,
                         bool passThrough) {
    if (timestamp <= lastStamp_) {
        return;
    }
    const uint64_t step = timestamp - lastStamp_;
    const int elapsed = step > kLongestStep ? kLongStepUnits : static_cast<int>(step / 1000);

    outsideCentre_ = outsideCentralSquare(point);
    ExpMemo exps;
    const bool companionJumped = processCompanion(companion, elapsed, exps);
    lastStamp_ = timestamp;
    processPrimary(point, weightOut, elapsed, companionJumped, passThrough, exps);
}

bool HoldFilter::processCompanion(Point2f& c, int m, ExpMemo& exps) {
    Channel& ch = companion_;
    const float k = companionDecay_;
    const int maxGap = companionMaxGap_;

    // The companion borrows the primary channel's history weight and scales its threshold.
    ch.weight = primary_.weight;
    ch.threshold = primary_.threshold / base_ * companionBase_;
    if (ch.holding == 0.0f) {
        ch.heldTime = 0;
    }
    const float a = exps(static_cast<float>(ch.heldTime + m) * k) * ch.weight;
    const float e = exps(static_cast<float>(m) * k);
    const float g = e * ch.holding;

    if (m > maxGap || static_cast<double>(e * ch.weight) < 0.1) {
        ch.weight = 1.0f;
        ch.holding = 0.0f;
        ch.last = c;
        return true;
    }

    const float toLast = distance(c, ch.last);
    const float toCandidate = distance(c, ch.candidate);
    const float t = ch.threshold;

    if (ch.holding == 0.0f) {
        if ((outsideCentre_ && withinWide(t, toLast)) || t > toLast) {
            ch.weight = e * ch.weight;
            blend(ch, c, ch.last, toCandidate, companionBase_);
            return false;
        }
        ch.holding = 1.0f;
        ch.threshold = companionBase_;
        ch.candidate = c;
        ch.heldTime = m;
        if (a > 1.0f) {
            c = ch.last;
        }
        return true;
    }

    // Only a held jump needs the distance between the fixation and the candidate.
    const float lastToCandidate = distance(ch.last, ch.candidate);
    if ((t > toLast && t > lastToCandidate) ||
        (withinWide(t, toLast) && withinWide(t, lastToCandidate) && outsideCentre_)) {
        // Merge: the point came back to the old fixation.
        mergeHeld(ch, c, m, k, maxGap, exps);
    } else if (t > toLast && toCandidate >= toLast) {
        // Back: near the old fixation rather than the candidate.
        ch.weight = decay(ch.weight, ch.heldTime + m, k, maxGap, exps);
        blend(ch, c, ch.last, toLast, companionBase_);
        ch.holding = 0.0f;
    } else if (1.4 * static_cast<double>(t) > static_cast<double>(toCandidate) &&
               toLast >= toCandidate) {
        // Confirm: the candidate becomes the new fixation.
        ch.last = ch.candidate;
        ch.weight = decay(ch.holding, m, k, maxGap, exps);
        blend(ch, c, ch.last, toCandidate, companionBase_);
        ch.holding = 0.0f;
    } else {
        restartHold(ch, c, companionBase_, a > g, m, true);
    }
    return true;
}

void HoldFilter::processPrimary(Point2f& q, float& weightOut, int m, bool companionJumped,
                                bool passThrough, ExpMemo& exps) {
    Channel& ch = primary_;
    const float k = decay_;
    const int maxGap = maxGap_;

    weightOut = 0.0f;
    // An outlier dropped by the previous call hands its elapsed time on to this one.
    const int v = static_cast<int>(static_cast<float>(m) + carriedTime_);
    carriedTime_ = 0.0f;

    if (ch.holding == 0.0f) {
        ch.heldTime = 0;
    }
    const float a = exps(static_cast<float>(ch.heldTime + v) * k) * ch.weight;
    const float g = exps(static_cast<float>(v) * k) * ch.holding;

    if (v > maxGap || static_cast<double>(a) < 0.1) {
        ch.weight = 1.0f;
        ch.holding = 0.0f;
        ch.last = q;
        ch.candidate = Point2f{0.0f, 0.0f};
        weightOut = 1.0f;
        return;
    }

    const float toLast = distance(q, ch.last);
    const float toCandidate = distance(q, ch.candidate);

    if (ch.holding == 0.0f) {
        const float t = ch.threshold;
        if (t > toLast || (5.0f * t > toLast && !companionJumped) ||
            (withinWide(t, toLast) && outsideCentre_)) {
            // Follow the fixation.
            ch.candidate = q;
            ch.weight = decay(ch.weight, v, k, maxGap, exps);
            blend(ch, q, ch.last, toCandidate, base_);
            weightOut = ch.weight;
        } else if (companionJumped) {
            // Both channels jumped: hold the jump until the next samples confirm it.
            ch.threshold = static_cast<float>(
                minOf(static_cast<double>(t) * 1.02, static_cast<double>(base_)));
            ch.holding = 1.0f;
            ch.candidate = q;
            ch.heldTime = v;
            if (a > 1.0f && !passThrough) {
                q = ch.last;
            }
            weightOut = (ch.weight + 1.0f) * 0.5f;
        } else {
            // Only the primary jumped: a single outlier. Drop it while there is history to fall
            // back on, and carry its time into the next call.
            if (a > 1.0f) {
                q = ch.last;
                ch.weight = static_cast<float>(static_cast<double>(ch.weight) * 0.85);
            } else {
                ch.last = q;
                ch.weight = 1.0f;
            }
            weightOut = 1.0f;
            carriedTime_ = static_cast<float>(v);
        }
        return;
    }

    // Holding: a failed pass widens the threshold and tries again, at most three passes.
    const float lastToCandidate = distance(ch.last, ch.candidate);
    bool lowStart = false;
    for (int pass = 0;; ++pass) {
        const float t = ch.threshold;
        if ((t > toLast && t > lastToCandidate) ||
            (withinWide(t, toLast) && withinWide(t, lastToCandidate) && outsideCentre_)) {
            // Merge: the point came back; candidate and point join the old fixation, and the
            // new sample stays as the candidate.
            const Point2f sample = q;
            mergeHeld(ch, q, v, k, maxGap, exps);
            ch.candidate = sample;
            weightOut = ch.weight;
            return;
        }
        if ((t > toLast && toCandidate >= toLast) ||
            (withinWide(t, toLast) && toCandidate >= toLast && outsideCentre_)) {
            // Back: near the old fixation rather than the candidate.
            ch.candidate = q;
            ch.weight = decay(ch.weight, ch.heldTime + v, k, maxGap, exps);
            blend(ch, q, ch.last, toLast, base_);
            ch.holding = 0.0f;
            weightOut = ch.weight;
            return;
        }
        if (1.4 * static_cast<double>(t) > static_cast<double>(toCandidate) &&
            toLast >= toCandidate) {
            // Confirm: the candidate becomes the new fixation.
            ch.last = ch.candidate;
            ch.candidate = q;
            ch.weight = decay(ch.holding, v, k, maxGap, exps);
            blend(ch, q, ch.last, toCandidate, base_);
            ch.holding = 0.0f;
            weightOut = ch.weight;
            return;
        }
        // The pass failed.
        bool anotherPass = false;
        if (pass == 0) {
            lowStart = static_cast<double>(t) < 0.3 * static_cast<double>(base_);
            if (lowStart) {
                ch.threshold = static_cast<float>(0.4 * static_cast<double>(base_));
            } else {
                ch.threshold = base_;
            }
            anotherPass = true;
        } else if (pass == 1 && lowStart) {
            ch.threshold = base_;
            anotherPass = true;
        }
        if (!anotherPass) {
            break;
        }
    }

    restartHold(ch, q, base_, a > g, v, !passThrough);
    weightOut = 1.0f;
}

}  // namespace smooth
