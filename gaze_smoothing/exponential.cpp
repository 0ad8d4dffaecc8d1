#include "exponential.h"

#include <cmath>
#include <limits>

namespace smooth {

namespace {

// A value as the unevaluated sum hi + lo, |lo| at most half an ulp of hi: about 106 bits.
struct DoubleDouble {
    double hi;
    double lo;
};

// Error-free sums and products (Knuth, Dekker): the rounded result and its exact error.
DoubleDouble twoSum(double a, double b) {
    const double sum = a + b;
    const double bPart = sum - a;
    return {sum, (a - (sum - bPart)) + (b - bPart)};
}

// The same for |a| >= |b|.
DoubleDouble quickTwoSum(double a, double b) {
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

// a = hi + lo, each half of the significand, so that products of halves are exact.
void split(double a, double& hi, double& lo) {
    const double scaled = 134217729.0 * a;  // 2^27 + 1
    hi = scaled - (scaled - a);
    lo = a - hi;
}

DoubleDouble twoProduct(double a, double b) {
    const double product = a * b;
    double aHi, aLo, bHi, bLo;
    split(a, aHi, aLo);
    split(b, bHi, bLo);
    return {product, ((aHi * bHi - product) + aHi * bLo + aLo * bHi) + aLo * bLo};
}

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble sum = twoSum(a.hi, b.hi);
    const DoubleDouble low = twoSum(a.lo, b.lo);
    sum.lo += low.hi;
    sum = quickTwoSum(sum.hi, sum.lo);
    sum.lo += low.lo;
    return quickTwoSum(sum.hi, sum.lo);
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    DoubleDouble product = twoProduct(a.hi, b.hi);
    product.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(product.hi, product.lo);
}

DoubleDouble divide(DoubleDouble a, double b) {
    const double first = a.hi / b;
    const DoubleDouble back = twoProduct(first, b);
    const DoubleDouble rest = add(a, {-back.hi, -back.lo});
    return quickTwoSum(first, rest.hi / b);
}

// ln 2 in three parts: the first with 42 significant bits, so that n * part for |n| < 2^8 is
// exact; together they carry ln 2 to about 2^-150.
constexpr double kLn2First = 0x1.62e42fefa3800p-1;
constexpr double kLn2Second = 0x1.ef35793c76730p-45;
constexpr double kLn2Third = 0x1.f97b57a079a19p-103;
constexpr double kInverseLn2 = 0x1.71547652b82fep+0;

// e^x = 2^n * e^r, |r| <= ln2 / 2, and e^r = (e^(r / 256))^256 with e^(r / 256) from eleven
// Taylor terms (the twelfth is below 2^-130). The result is within about 2^-95 of e^x.
DoubleDouble accurateExponential(double x, int& exponent) {
    const double n = std::floor(x * kInverseLn2 + 0.5);
    exponent = static_cast<int>(n);
    DoubleDouble r = twoSum(x, -(n * kLn2First));
    const DoubleDouble second = twoProduct(n, kLn2Second);
    r = add(r, {-second.hi, -second.lo});
    r = add(r, {-(n * kLn2Third), 0.0});
    const DoubleDouble s = {r.hi * 0x1p-8, r.lo * 0x1p-8};

    DoubleDouble sum = {1.0, 0.0};
    DoubleDouble term = {1.0, 0.0};
    for (int k = 1; k <= 11; ++k) {
        term = divide(multiply(term, s), static_cast<double>(k));
        sum = add(sum, term);
    }
    for (int i = 0; i < 8; ++i) {
        sum = multiply(sum, sum);
    }
    return sum;
}

// A float as the double it equals, with +infinity standing for 2^128 (where rounding to nearest
// puts the boundary between the largest float and infinity).
double asDouble(float value) {
    return std::isinf(value) ? 0x1p128 : static_cast<double>(value);
}

// hi + lo rounded once to the nearest float. Converting hi alone rounds it correctly unless hi is
// exactly halfway between two floats: every such midpoint is a double, so hi + lo lies on the same
// side of it as hi, and only at the midpoint itself does lo decide.
float roundToFloat(double hi, double lo) {
    const float nearest = static_cast<float>(hi);
    const double nearestValue = asDouble(nearest);
    if (nearestValue == hi) {
        return nearest;
    }
    const bool hiAbove = hi > nearestValue;
    const float other =
        std::nextafter(nearest, hiAbove ? std::numeric_limits<float>::infinity() : 0.0f);
    const double otherValue = asDouble(other);
    if (hi != (nearestValue + otherValue) * 0.5 || lo == 0.0) {
        return nearest;
    }
    return (lo > 0.0) == hiAbove ? other : nearest;
}

// e^x is below half the smallest float for x below this, and above the largest float beyond
// kOverflow; between them both paths handle the boundaries themselves.
constexpr double kUnderflow = -104.0;
constexpr double kOverflow = 89.0;

// Far wider than any C library's exp error (glibc's is below 2^-52 of the value, other libraries'
// within a few ulps), and wide enough to cover the two roundings of the margin test itself.
constexpr double kEstimateMargin = 0x1p-46;

}  // namespace

float exponentialToFloat(double x) {
    if (std::isnan(x)) {
        return static_cast<float>(x);
    }
    if (x < kUnderflow) {
        return 0.0f;
    }
    if (x > kOverflow) {
        return std::numeric_limits<float>::infinity();
    }
    // The platform's estimate settles the result whenever the whole interval it guarantees rounds
    // to one float: then that float is the correctly rounded e^x, whichever library estimated.
    const double estimate = std::exp(x);
    const double margin = estimate * kEstimateMargin;
    const float below = static_cast<float>(estimate - margin);
    const float above = static_cast<float>(estimate + margin);
    if (below == above) {
        return below;
    }
    int exponent = 0;
    const DoubleDouble value = accurateExponential(x, exponent);
    return roundToFloat(std::ldexp(value.hi, exponent), std::ldexp(value.lo, exponent));
}

}  // namespace smooth
