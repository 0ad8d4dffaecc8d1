// Long random streams through both filter modes, compared bit for bit with a plain reference
// model of the same arithmetic kept here. The model is written for reading, not speed: every
// exponential evaluated where the rule names it, every distance formed up front, modulo for
// ring positions. It guards the library's faster formulations (shared exponentials, window
// weights looked up in a table by age, lazily formed distances) against any change of result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "glidemere_library.h"

namespace glidemere_test {
namespace {

using smooth::Point2f;

// Compares the stored bits, not the values. So +0 and -0 count as different, and a NaN matches
// only a NaN with the same bits. The test needs this, because == would let such differences
// through.
bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Returns the operand that is not NaN when the other is NaN, otherwise the smaller one. This is
// the NaN rule of std::fmin. With both NaN it returns b, and with equal operands it also returns
// b.
float fminLike(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : (a < b ? a : b);
}

// ---- mode 0 ----------------------------------------------------------------------------------

struct WindowModel {
    Point2f points[200] = {};
    uint64_t times[200] = {};
    // count is the number of entries in use, at most n. index is the slot of the newest entry: -1
    // after configure, so the first process call increments it to 0.
    int count = 0, index = -1;
    Point2f lastOutput = {0, 0};
    // threshold is the range times scale. k holds the decay with its sign forced negative, so
    // decay 2 and decay -2 both give k = -2.
    float threshold = 0, k = 0;
    int maxGap = 0, n = 1;

    // Clamps the window length to 1..199 (500 gives 199, 0 or -5 gives 1) and clears the ring.
    // lastOutput is kept, which matches a reconfigured object still damping against its previous
    // output.
    void configure(float scale, float rangeMin, float rangeMax, float decay, int gap, int length) {
        threshold = (rangeMax - rangeMin) * scale;
        k = decay > 0 ? -decay : decay;
        maxGap = gap;
        n = length <= 1 ? 1 : (length < 199 ? length : 199);
        index = -1;
        count = 0;
        for (int i = 0; i < 200; ++i) {
            points[i] = {0, 0};
            times[i] = 0;
        }
    }

    void process(Point2f& p, uint64_t timestamp, float level) {
        index = index + 1;
        // Time is kept in whole milliseconds, truncated: 1000999 µs becomes 1000 ms.
        const uint64_t t = timestamp / 1000;
        // Only the first call after configure has count 0. After a restart count is already 1
        // again by the next call.
        if (count < 1) {
            index = index % n;
            points[index] = p;
        } else {
            // index has already been incremented, so the previous slot is one step back modulo n.
            // For example, with n = 3 and index now 3, previous is (2 + 3) % 3 = 2.
            const int previous = (index - 1 + n) % n;
            // The comparison is unsigned. maxGap -1 becomes the largest uint64_t, so the window
            // never restarts. A time stamp that goes backwards wraps to a huge age and restarts
            // the window. With maxGap 100, ages of 20 ms and 120 ms give 100 (kept), while 121 ms
            // gives 101 (restart).
            if (t - times[previous] > static_cast<uint64_t>(static_cast<int64_t>(maxGap))) {
                count = 0;
                index = 0;
                points[0] = p;
            } else {
                index = index % n;
                // r is the entry about to be overwritten, not the previous output. Before the
                // window fills, it is a zeroed slot or one left from before a restart.
                const Point2f r = points[index];
                const float d = std::sqrt((r.y - p.y) * (r.y - p.y) + (r.x - p.x) * (r.x - p.x));
                // The comparison is strict, so a point exactly at the threshold is stored
                // unchanged.
                if (d > threshold) {
                    // level is compared in double. 0.1f lies just above 0.1, so it takes the tenth
                    // blend. A NaN level fails both tests and takes the half blend.
                    if (0.1 <= static_cast<double>(level) && static_cast<double>(level) <= 1.0) {
                        points[index] = {0.1f * p.x + 0.9f * lastOutput.x,
                                         0.1f * p.y + 0.9f * lastOutput.y};
                    } else {
                        points[index] = {0.5f * (p.x + lastOutput.x), 0.5f * (p.y + lastOutput.y)};
                    }
                } else {
                    points[index] = p;
                }
            }
        }
        times[index] = t;
        count = count + 1;
        float sw = 0, sx = 0, sy = 0;
        int last;
        bool full = false;
        // Once the ring is full, all n slots are weighed in slot order, and the newest entry gets
        // weight 1 inside the loop. Before that, the loop covers the older slots 0..index-1 and
        // the newest entry is added after them. The order of the sums decides the result bits.
        if (count > n) {
            count = n;
            full = true;
            last = n;
        } else {
            last = index;
        }
        for (int i = 0; i < last; ++i) {
            float w = 1.0f;
            // No decay means weight 1, also for entries stamped after t (whose squared age
            // would overflow, and infinity times 0 is NaN).
            if (i != index && k != 0.0f) {
                // The age is unsigned. An entry stamped after t wraps to nearly 2^64, its float
                // square is infinity, and with k < 0 its weight becomes exp(-inf) = 0.
                const float delta = static_cast<float>(t - times[i]);
                // The product delta·delta·k is formed in float, then widened to double, scaled by
                // 0.01, passed to exp in double and rounded to float. For age 10 ms with k = -1,
                // the exponent is -1 and the weight is about 0.368.
                w = static_cast<float>(std::exp(static_cast<double>(delta * delta * k) * 0.01));
            }
            sw += w;
            sx += w * points[i].x;
            sy += w * points[i].y;
        }
        if (!full) {
            sw += 1.0f;
            sx += points[index].x;
            sy += points[index].y;
        }
        // The mean becomes both the output and the damping reference. The ring itself keeps the
        // raw or damped point, not the mean.
        p = {sx / sw, sy / sw};
        lastOutput = p;
    }
};

// ---- mode 1 ----------------------------------------------------------------------------------

struct HoldModel {
    // primary
    float thr = 0, weight = 0, holding = 0;
    // last is the blended anchor the output settles on. cand is the point stored while a jump is
    // being held.
    Point2f last = {0, 0}, cand = {0, 0};
    // held counts the milliseconds since holding began. It is set to v when a hold starts and
    // grows by v while the anchor is kept.
    int held = 0;
    // Milliseconds from a call whose point was refused as an outlier. They are added to the next
    // call's step, then cleared.
    float carried = 0;
    // This is the raw microsecond stamp of the last processed call. configure sets it to 0, which
    // restarts the time base.
    uint64_t lastStamp = 0;
    bool outside = false;
    // companion
    float cThr = 0, cWeight = 0, cHolding = 0;
    Point2f cLast = {0, 0}, cCand = {0, 0};
    int cHeld = 0;
    // parameters
    float base = 0, cBase = 0, k = 0, rMin = 0, rMax = 0, central = 0;
    int gap = 0;

    // Only the parameters, the thresholds and the time base are reset. Weights, hold state and
    // anchors of both channels carry over, as the test rounds need.
    void configure(float scale, float rangeMin, float rangeMax, float decay, int maxGap,
                   float centralFraction) {
        k = decay > 0 ? -decay : decay;
        central = centralFraction;
        gap = maxGap;
        rMin = rangeMin;
        rMax = rangeMax;
        lastStamp = 0;
        outside = false;
        base = thr = cThr = (rangeMax - rangeMin) * scale;
        // The companion threshold base is computed in double: scale 0.03 gives 0.03·500·0.25 =
        // 3.75. The 500 matches the pixel scale StreamMaker gives the companion.
        cBase = static_cast<float>(static_cast<double>(scale * 500) * 0.25);
    }

    static float dist(Point2f a, Point2f b) {
        return std::sqrt((a.y - b.y) * (a.y - b.y) + (a.x - b.x) * (a.x - b.x));
    }
    // Decays a weight by exp(k·dt) in float. Past the gap the history drops to weight 0.
    float dec(float w, int dt) const { return dt > gap ? 0.0f : w * std::exp(k * (float)dt); }

    void process(Point2f& c, Point2f& q, float& weightOut, uint64_t timestamp, int pass) {
        // A stamp equal to or earlier than the last is ignored. Point, companion and weightOut are
        // left untouched, and the time base does not advance.
        if (timestamp <= lastStamp) {
            return;
        }
        const uint64_t delta = timestamp - lastStamp;
        // m is the step in whole milliseconds. Steps over 100 s are capped at 100001, which keeps
        // the int conversion in range. A step of 4500 µs gives m = 4.
        const int m = delta > 100000000 ? 100001 : static_cast<int>(delta / 1000);

        // The central square has a half-side of span·0.4. With range 0..1 and central 0.5 it spans
        // [0.3, 0.7] on both axes. A span of 0 turns the test off.
        const float span = (rMax - rMin) * central;
        if (span > 0) {
            const float centre = (rMin + rMax) * 0.5f;
            const double half = (double)span * 0.8 * 0.5;
            const float lo = (float)(centre - half), hi = (float)(centre + half);
            outside = q.x < lo || q.x > hi || q.y < lo || q.y > hi;
        } else {
            outside = false;
        }

        // companion
        int verdict;
        // The companion starts each call from the primary's weight and threshold of the previous
        // call. The threshold is rescaled by cBase/base.
        cWeight = weight;
        cThr = thr / base * cBase;
        if (cHolding == 0)
            cHeld = 0;
        const float ca = std::exp((float)(cHeld + m) * k) * cWeight;
        const float ce = std::exp((float)m * k);
        const float cg = ce * cHolding;
        // On a reset the companion passes unchanged and gives verdict 1. Verdict 0 only follows a
        // plain blend, and it lets the primary accept a jump of up to 5 times its threshold.
        if (m > gap || (double)(ce * cWeight) < 0.1) {
            cWeight = 1;
            cHolding = 0;
            cLast = c;
            verdict = 1;
        } else {
            // All four distances are formed before any branch, so they refer to the anchor and
            // candidate as they stood on entry.
            const float H = dist(c, cLast), L = dist(c, cCand), O = dist(cLast, cCand), T = cThr;
            // This is a weighted mean: history weighs w and the new point weighs 1. For example, w
            // = 3, cLast.x = 0 and c.x = 4 give 1. The threshold moves by the same weights towards
            // min(3d, cBase).
            auto blendC = [&](float d) {
                const float w = cWeight;
                c = {(cLast.x * w + c.x) / (w + 1), (cLast.y * w + c.y) / (w + 1)};
                cThr = (fminLike(3 * d, cBase) + w * cThr) / (w + 1);
                cWeight = w + 1;
                cLast = c;
            };
            if (cHolding == 0) {
                if ((outside && 1.5 * (double)T > (double)H) || T > H) {
                    cWeight = ce * cWeight;
                    blendC(L);
                    verdict = 0;
                } else {
                    cHolding = 1;
                    cThr = cBase;
                    cCand = c;
                    cHeld = m;
                    if (ca > 1)
                        c = cLast;
                    verdict = 1;
                }
            } else {
                verdict = 1;
                // The new point is near both the anchor and the candidate. The candidate is folded
                // into the anchor with a weight decayed over the hold, then the new point with a
                // weight decayed over m.
                if ((T > H && T > O) ||
                    (1.5 * (double)T > (double)H && 1.5 * (double)T > (double)O && outside)) {
                    float w = dec(cWeight, cHeld);
                    cCand = {(cLast.x * w + cCand.x) / (w + 1), (cLast.y * w + cCand.y) / (w + 1)};
                    cWeight = w + 1;
                    cLast = cCand;
                    w = dec(cWeight, m);
                    c = {(cLast.x * w + c.x) / (w + 1), (cLast.y * w + c.y) / (w + 1)};
                    cWeight = w + 1;
                    cLast = c;
                    cHolding = 0;
                } else if (T > H && L >= H) {
                    cWeight = dec(cWeight, cHeld + m);
                    blendC(H);
                    cHolding = 0;
                } else if (1.4 * (double)T > (double)L && H >= L) {
                    cLast = cCand;
                    cWeight = dec(cHolding, m);
                    blendC(L);
                    cHolding = 0;
                } else {
                    // No resolution was found, so holding continues. If the decayed history
                    // outweighs the hold, the anchor stays and the output repeats it. Otherwise
                    // the candidate becomes the anchor with weight 1.
                    cThr = cBase;
                    if (ca > cg) {
                        cHeld = cHeld + m;
                        cCand = c;
                        c = cLast;
                    } else {
                        cHeld = m;
                        cLast = cCand;
                        cCand = c;
                        cWeight = 1;
                    }
                    cHolding = 1;
                }
            }
        }

        // primary
        weightOut = 0;
        lastStamp = timestamp;
        // The step includes time carried from a refused point. The float sum is truncated back to
        // whole milliseconds.
        const int v = (int)((float)m + carried);
        carried = 0;
        if (holding == 0)
            held = 0;
        const float a = std::exp((float)(held + v) * k) * weight;
        const float g = std::exp((float)v * k) * holding;
        // On a reset the point passes unchanged, the weight is 1 and the candidate is cleared.
        if (v > gap || (double)a < 0.1) {
            weight = 1;
            holding = 0;
            last = q;
            cand = {0, 0};
            weightOut = 1;
            return;
        }
        const float H = dist(q, last), L = dist(q, cand), O = dist(last, cand);
        auto blendP = [&](float d) {
            const float w = weight;
            q = {(last.x * w + q.x) / (w + 1), (last.y * w + q.y) / (w + 1)};
            thr = (fminLike(3 * d, base) + w * thr) / (w + 1);
            weight = w + 1;
            last = q;
        };
        if (holding == 0) {
            const float T = thr;
            if (T > H || (5 * T > H && verdict == 0) || (1.5 * (double)T > (double)H && outside)) {
                cand = q;
                weight = dec(weight, v);
                blendP(L);
                weightOut = weight;
            } else if (verdict == 1) {
                // The threshold rises by 2%, capped at base, compared in double under fminLike's
                // NaN rule.
                const double a1 = (double)T * 1.02, b1 = (double)base;
                thr = (float)(std::isnan(a1) ? b1 : std::isnan(b1) ? a1 : (a1 < b1 ? a1 : b1));
                holding = 1;
                cand = q;
                held = v;
                // A nonzero pass lets the raw point out while the hold starts.
                if (a > 1 && pass == 0)
                    q = last;
                weightOut = (weight + 1) * 0.5f;
            } else {
                // Reached only with verdict 0 and a primary jump of at least 5T: the companion
                // stayed still, so the point is treated as an outlier. Its time is carried into
                // the next call.
                if (a > 1) {
                    q = last;
                    weight = (float)((double)weight * 0.85);
                } else {
                    last = q;
                    weight = 1;
                }
                weightOut = 1;
                carried = (float)v;
            }
            return;
        }
        // Each pass retries the three resolutions with the threshold set by the pass before. A
        // first threshold below 0.3·base gives up to three passes, at thr, 0.4·base and base. With
        // base 0.03 and thr 0.006, these are 0.006, 0.012 and 0.03. Otherwise there are two
        // passes, at thr and base.
        double firstT = 0;
        for (int passNo = 1;; ++passNo) {
            const float T = thr;
            if (passNo == 1)
                firstT = T;
            if ((T > H && T > O) ||
                (1.5 * (double)T > (double)H && 1.5 * (double)T > (double)O && outside)) {
                float w = dec(weight, held);
                cand = {(last.x * w + cand.x) / (w + 1), (last.y * w + cand.y) / (w + 1)};
                weight = w + 1;
                last = cand;
                cand = q;
                w = dec(weight, v);
                q = {(last.x * w + q.x) / (w + 1), (last.y * w + q.y) / (w + 1)};
                weight = w + 1;
                last = q;
                holding = 0;
                weightOut = weight;
                return;
            }
            if ((T > H && L >= H) || (1.5 * (double)T > (double)H && L >= H && outside)) {
                cand = q;
                weight = dec(weight, held + v);
                blendP(H);
                holding = 0;
                weightOut = weight;
                return;
            }
            if (1.4 * (double)T > (double)L && H >= L) {
                last = cand;
                cand = q;
                weight = dec(holding, v);
                blendP(L);
                holding = 0;
                weightOut = weight;
                return;
            }
            const bool lowStart = firstT < 0.3 * (double)base;
            if (passNo == 1) {
                thr = lowStart ? (float)(0.4 * (double)base) : base;
            } else if (passNo == 2 && lowStart) {
                thr = base;
            } else {
                break;
            }
        }
        thr = base;
        if (a > g) {
            held = held + v;
            cand = q;
            if (pass == 0)
                q = last;
        } else {
            held = v;
            last = cand;
            cand = q;
            weight = 1;
        }
        holding = 1;
        weightOut = 1;
    }
};

// ---- random streams ----------------------------------------------------------------------------

struct StreamMaker {
    // The standard distributions need not give the same values on every library. Exact values do
    // not matter here, because the library and the model see the same stream.
    std::mt19937 random;
    float x = 0.5f, y = 0.5f;
    uint64_t now = 1000000;

    explicit StreamMaker(uint32_t seed) : random(seed) {}
    float uniform(float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }

    // A gaze sample: fixation noise, occasional jumps and outliers, irregular time steps with
    // pauses, repeats and steps back.
    void next(Point2f& point, Point2f& companion) {
        if (chance(0.03)) {
            x = uniform(0.0f, 1.0f);
            y = uniform(0.0f, 1.0f);
        }
        const float noise = chance(0.5) ? 0.003f : 0.02f;
        point = {x + uniform(-noise, noise), y + uniform(-noise, noise)};
        companion = {x * 500 + uniform(-1, 1), y * 500 + uniform(-1, 1)};
        if (chance(0.02)) {
            point.x += uniform(-0.4f, 0.4f);  // outlier the companion does not see
        }
        if (chance(0.01)) {
            companion.x += uniform(-100, 100);  // companion glitch
        }
        // Of the steps, 1% are blinks, 1% repeat the stamp, 0.5% go back 3 ms, and the rest
        // advance 4 to 13 ms.
        const double step = uniform(0, 1);
        if (step < 0.01) {
            now += 150000 + static_cast<uint64_t>(uniform(0, 200000));  // blink
        } else if (step < 0.02) {
            // same time stamp again
        } else if (step < 0.025) {
            now -= 3000;  // a step back
        } else {
            now += 4000 + static_cast<uint64_t>(uniform(0, 9000));
        }
    }
};

TEST(ReferenceModel, WindowFilterMatchesBitForBit) {
    struct Setup {
        float scale, decay;
        int maxGap, window;
    };
    // The setups include window 1, window 200 (clamped to 199), no decay, and a negative maxGap
    // that never restarts.
    const Setup setups[] = {{0.05f, 0.01f, 100, 10}, {0.02f, 0.002f, 60, 50},
                            {0.2f, 0.0f, 1000, 199}, {0.01f, 1.0f, -1, 7},
                            {0.05f, 0.01f, 100, 1},  {0.1f, 0.05f, 30, 200},
                            {0.05f, 0.0f, -1, 20}};
    uint32_t seed = 1;
    for (const Setup& setup : setups) {
        SCOPED_TRACE(::testing::Message() << "window " << setup.window << " decay " << setup.decay);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        WindowModel model;
        StreamMaker stream(seed++);
        // Three rounds share one object, model and stream, so reconfiguring mid-stream is checked
        // as well.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(optimizer->configure(setup.scale, 0.0f, 1.0f, 0, 0, setup.decay, setup.maxGap,
                                           0.0f, setup.window, 0),
                      0);
            model.configure(setup.scale, 0.0f, 1.0f, setup.decay, setup.maxGap, setup.window);
            for (int i = 0; i < 1500; ++i) {
                Point2f point, companion;
                stream.next(point, companion);
                // Level 0.5 picks the tenth blend and level 0 the half blend.
                const float level = stream.chance(0.5) ? 0.5f : 0.0f;
                float xy[2] = {point.x, point.y};
                ASSERT_EQ(optimizer->process(nullptr, xy, level, nullptr, stream.now, 0), 0);
                model.process(point, stream.now, level);
                ASSERT_TRUE(sameBits(xy[0], point.x) && sameBits(xy[1], point.y))
                    << "sample " << i << " of round " << round << ": " << xy[0] << ", " << xy[1]
                    << " against " << point.x << ", " << point.y;
            }
        }
    }
}

TEST(ReferenceModel, HoldFilterMatchesBitForBit) {
    struct Setup {
        float scale, decay;
        int maxGap;
        float centralFraction;
    };
    // A central fraction of 0 disables the outside test. Gap 100000 keeps histories across pauses
    // of up to 100 s.
    const Setup setups[] = {{0.03f, 0.01f, 100, 0.0f}, {0.03f, 0.01f, 100, 0.5f},
                            {0.05f, 0.0f, 1000, 0.3f}, {0.02f, 0.05f, 50, 0.0f},
                            {0.1f, 0.002f, 250, 0.8f}, {0.01f, 0.02f, 100000, 0.0f}};
    uint32_t seed = 100;
    for (const Setup& setup : setups) {
        SCOPED_TRACE(::testing::Message() << "scale " << setup.scale << " decay " << setup.decay
                                          << " central " << setup.centralFraction);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        HoldModel model;
        StreamMaker stream(seed++);
        // Reconfiguring keeps the channels' state and restarts the time base.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(optimizer->configure(setup.scale, 0.0f, 1.0f, 0, 0, setup.decay, setup.maxGap,
                                           setup.centralFraction, 5, 1),
                      0);
            model.configure(setup.scale, 0.0f, 1.0f, setup.decay, setup.maxGap,
                            setup.centralFraction);
            for (int i = 0; i < 3000; ++i) {
                Point2f point, companion;
                stream.next(point, companion);
                // Pass-through is turned on in about 20% of the calls.
                const int pass = stream.chance(0.2) ? 1 : 0;
                float c[2] = {companion.x, companion.y};
                float q[2] = {point.x, point.y};
                // Both weights start from the same sentinel, so an ignored call that leaves the
                // weight unwritten is compared too.
                float weight = -5.0f;
                float modelWeight = -5.0f;
                ASSERT_EQ(optimizer->process(c, q, 0.0f, &weight, stream.now, pass), 0);
                model.process(companion, point, modelWeight, stream.now, pass);
                ASSERT_TRUE(sameBits(q[0], point.x) && sameBits(q[1], point.y) &&
                            sameBits(c[0], companion.x) && sameBits(c[1], companion.y) &&
                            sameBits(weight, modelWeight))
                    << "sample " << i << " of round " << round << ": point " << q[0] << ", " << q[1]
                    << " weight " << weight << " against " << point.x << ", " << point.y
                    << " weight " << modelWeight;
            }
        }
    }
}

}  // namespace
}  // namespace glidemere_test
