/*
 * Decides on each call which eye's 2-D point the output follows, from each eye's validity, score,
 * auxiliary value and point. selectEyes keeps the latest scores, a ring of recent usable calls per
 * eye and each eye's last usable point. Once both scores have passed engageLevel_,
 * correctAcrossEyes ties the two points together through reference points, measuring distances
 * against the span given to setRange. choosePoint separately picks between two candidate points
 * and remembers its choice for the next call.
 */
#include "eye_selector.h"

namespace smooth {

namespace {

// A score in -1.1..0.1 means the eye has no score; only such calls leave the state alone.
bool lacksScore(float score) {
    const double wide = score;
    return wide >= -1.1 && wide <= 0.1;
}

// A score that is stored. A NaN is neither: its call still counts as scored, but the eye keeps
// its previous score.
bool hasScore(float score) {
    const double wide = score;
    return wide > 0.1 || wide < -1.1;
}

// A NaN aux is not doubtful, since both comparisons fail.
bool isDoubtful(const EyeSample& sample) {
    return sample.aux > 8.0f || sample.aux < 0.0f;
}

bool isUsable(const EyeSample& sample) {
    // valid must be exactly 1, and -1 in either coordinate marks a missing point: the same marker
    // that is written out when an eye has no usable call left in the ring.
    return sample.valid == 1 && sample.x != -1.0f && sample.y != -1.0f;
}

void writePoint(float* out, Point2f point) {
    out[0] = point.x;
    out[1] = point.y;
}

float squaredDistance(float ax, float ay, float bx, float by) {
    const float dy = ay - by;
    const float dx = ax - bx;
    return dy * dy + dx * dx;
}

}  // namespace

void EyeSelector::setRange(float rangeMin, float rangeMax) {
    rangeMin_ = rangeMin;
    rangeMax_ = rangeMax;
}

void EyeSelector::selectEyes(const EyeSample& left, const EyeSample& right, float* outLeft,
                             float* outRight, int& selectionOut) {
    // Both scores lie in the no-score band. If both eyes are valid, selectionOut ends as 2 because
    // the right eye's write comes last; if neither is valid, the outputs are not written and
    // selectionOut stays 0.
    if (lacksScore(left.score) && lacksScore(right.score)) {
        // Unscored: pass the valid points through, the state stays as it is.
        selectionOut = 0;
        if (left.valid != 0) {
            writePoint(outLeft, Point2f{left.x, left.y});
            selectionOut = 1;
        }
        if (right.valid != 0) {
            writePoint(outRight, Point2f{right.x, right.y});
            selectionOut = 2;
        }
        return;
    }
    if (hasScore(left.score)) {
        scoreLeft_ = left.score;
    }
    if (hasScore(right.score)) {
        scoreRight_ = right.score;
    }
    if (firstCall_) {
        for (int i = 0; i < kRing; ++i) {
            ringLeft_[i] = 0;
            ringRight_[i] = 0;
        }
        firstCall_ = false;
    }
    // Engagement is one-way: nothing here clears engaged_.
    if (!engaged_ && scoreLeft_ > engageLevel_ && scoreRight_ > engageLevel_) {
        engaged_ = true;
    }

    // The index is wrapped before the write, so after the increment it names the oldest slot,
    // which the sum below takes as age 0.
    ringIndex_ %= kRing;
    ringLeft_[ringIndex_] = 0;
    if (isUsable(left)) {
        ringLeft_[ringIndex_] = 1;
        lastLeft_ = Point2f{left.x, left.y};
    }
    ringRight_[ringIndex_] = 0;
    if (isUsable(right)) {
        ringRight_[ringIndex_] = 1;
        lastRight_ = Point2f{right.x, right.y};
    }
    ++ringIndex_;

    // The five oldest calls count once, the five newest twice.
    float usableLeft = 0.0f;
    float usableRight = 0.0f;
    // Example: an eye usable only in the newest call sums to 2. Every weight is at least 1, so a
    // sum below 1 means no usable call in the whole ring.
    for (int age = 0; age < kRing; ++age) {
        const int slot = (ringIndex_ + age) % kRing;
        const float weight = age < kRing / 2 ? 1.0f : 2.0f;
        usableLeft += weight * static_cast<float>(ringLeft_[slot]);
        usableRight += weight * static_cast<float>(ringRight_[slot]);
    }

    const bool leftDoubtful = isDoubtful(left);
    const bool rightDoubtful = isDoubtful(right);
    // The rules are tried in order and the first match wins; when none matches, selection_ keeps
    // its value from the previous call.
    if (rightDoubtful && usableLeft < 1.0f && usableRight > 5.0f && scoreLeft_ > scoreRight_) {
        selection_ = 2;
    } else if (leftDoubtful && usableRight < 1.0f && usableLeft > 5.0f &&
               scoreRight_ >= scoreLeft_) {
        selection_ = 1;
    } else if (leftDoubtful && usableLeft >= 5.0f && scoreLeft_ > scoreRight_) {
        selection_ = 1;
    } else if (rightDoubtful && usableRight >= 5.0f && scoreRight_ >= scoreLeft_) {
        selection_ = 2;
    } else if (usableLeft < 3.0f && usableRight < 3.0f) {
        selection_ = 0;
    }

    // Without any usable call in the ring the held point is dropped; otherwise the last usable
    // point is repeated, even on calls where the eye was not usable.
    if (usableLeft < 1.0f) {
        lastLeft_ = Point2f{-1.0f, -1.0f};
    }
    if (usableRight < 1.0f) {
        lastRight_ = Point2f{-1.0f, -1.0f};
    }
    writePoint(outLeft, lastLeft_);
    writePoint(outRight, lastRight_);
    selectionOut = selection_;

    if (engaged_ && left.valid != 0 && right.valid != 0) {
        correctAcrossEyes(left, right, outLeft, outRight, selectionOut);
    }
}

// Once both eyes have scored high, the eyes' points are tied together at a moment when they lie
// close; when they later drift apart, the eye that moved further from its reference follows the
// other eye's movement instead.
void EyeSelector::correctAcrossEyes(const EyeSample& left, const EyeSample& right, float* outLeft,
                                    float* outRight, int& selectionOut) {
    const float leftDrift = squaredDistance(left.x, left.y, refLeft_.x, refLeft_.y);
    const float rightDrift = squaredDistance(right.x, right.y, refRight_.x, refRight_.y);
    const float apart = squaredDistance(left.x, left.y, right.x, right.y);
    // Twice the span. Example: rangeMin 0 and rangeMax 1 give 2, so the squared distance must be
    // at most 0.02 (about 0.14 apart) to count as close, and at least 2 (about 1.41 apart) to
    // count as drifted apart.
    const float range = ((rangeMax_ - rangeMin_) + rangeMax_) - rangeMin_;
    const bool close = static_cast<double>(apart) <= 0.01 * static_cast<double>(range);

    if (!referenceSet_) {
        if (close) {
            refLeft_ = Point2f{left.x, left.y};
            refRight_ = Point2f{right.x, right.y};
            referenceSet_ = true;
        }
        return;
    }
    // Far apart always returns here; with equal drifts nothing is written and the references stay.
    if (apart >= range) {
        if (rightDrift > leftDrift) {
            const Point2f moved{(left.x - refLeft_.x) + refRight_.x,
                                (left.y - refLeft_.y) + refRight_.y};
            writePoint(outRight, moved);
            refLeft_ = Point2f{left.x, left.y};
            refRight_ = moved;
            selection_ = 2;
            selectionOut = 2;
        } else if (leftDrift > rightDrift) {
            const Point2f moved{(right.x - refRight_.x) + refLeft_.x,
                                (right.y - refRight_.y) + refLeft_.y};
            writePoint(outLeft, moved);
            refLeft_ = moved;
            refRight_ = Point2f{right.x, right.y};
            selection_ = 1;
            selectionOut = 1;
        }
        return;
    }
    // Between close and far apart, the references are refreshed only while the eyes are close.
    if (close) {
        refLeft_ = Point2f{left.x, left.y};
        refRight_ = Point2f{right.x, right.y};
    }
}

Point2f EyeSelector::choosePoint(const CandidatePair& pair, const GuideRecord& guide) {
    const Point2f first{pair.x1, pair.y1};
    const Point2f second{pair.x2, pair.y2};
    const float dx = pair.x2 - pair.x1;
    const float dy = pair.y2 - pair.y1;
    const float separation = dx * dx + dy * dy;
    const double wideSeparation = separation;
    const double wideY1 = pair.y1;
    const float guideDifference = guide.g1 - guide.g2;

    enum class Pick { kFirst, kSecond, kKeep };
    Pick pick = Pick::kKeep;
    // Tried in order. Example: candidates 0.01 apart give a separation of 0.0001, below 0.0004, so
    // the second wins whatever the count or the guide. A NaN guide difference fails its test and
    // falls through.
    if (wideSeparation < 0.0004) {
        pick = Pick::kSecond;
    } else if (pair.count <= 2) {
        pick = Pick::kFirst;
    } else if (wideY1 < 0.45) {
        pick = Pick::kFirst;
    } else if (-4.0f < guideDifference && guideDifference < 4.0f) {
        pick = Pick::kSecond;
    } else if (wideY1 > 0.55) {
        pick = Pick::kSecond;
    } else if (wideSeparation < 0.0008) {
        // Close candidates keep the previous decision.
        if (choice_ == 1) {
            chosen_ = first;
        } else if (choice_ == 3) {
            chosen_ = Point2f{static_cast<float>(static_cast<double>(pair.x1 + pair.x2) * 0.5),
                              static_cast<float>(static_cast<double>(pair.y1 + pair.y2) * 0.5)};
        } else {
            pick = Pick::kSecond;
        }
    } else if (choice_ == 0) {
        // This method never writes 0 to choice_, so this case is reached only before any choice
        // has been recorded.
        pick = Pick::kSecond;
    } else {
        // Hysteresis: stay with whichever of first, second and midpoint lies nearest to the
        // previous result.
        const Point2f previous = chosen_;
        const float toFirst = (previous.x - pair.x1) * (previous.x - pair.x1) +
                              (previous.y - pair.y1) * (previous.y - pair.y1);
        const float toSecond = (pair.x2 - previous.x) * (pair.x2 - previous.x) +
                               (pair.y2 - previous.y) * (pair.y2 - previous.y);
        const float midX = 0.5f * pair.x1 + 0.5f * pair.x2;
        const float midY = 0.5f * pair.y1 + 0.5f * pair.y2;
        const float toMid =
            (midX - previous.x) * (midX - previous.x) + (midY - previous.y) * (midY - previous.y);
        // The comparisons are strict, so ties go to the midpoint. Example: a previous result
        // exactly at the midpoint has toMid 0 and toFirst equal to toSecond, so the midpoint is
        // kept with choice_ 3.
        if (toFirst > toSecond && toMid > toSecond) {
            pick = Pick::kSecond;
        } else if (toSecond > toFirst && toMid > toFirst) {
            pick = Pick::kFirst;
        } else {
            chosen_ = Point2f{(pair.x1 + pair.x2) * 0.5f, (pair.y1 + pair.y2) * 0.5f};
            choice_ = 3;
        }
    }

    // The close-candidate cases for choice_ 1 and 3 and the midpoint case set chosen_ themselves
    // and leave pick at kKeep.
    if (pick == Pick::kFirst) {
        chosen_ = first;
        choice_ = 1;
    } else if (pick == Pick::kSecond) {
        chosen_ = second;
        choice_ = 2;
    }
    return chosen_;
}

}  // namespace smooth
