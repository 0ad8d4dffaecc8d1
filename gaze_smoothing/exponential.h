// The filters' one exponential: e^x rounded once to the nearest float. Every platform's C library
// has its own exp, and they differ in the last bit now and then (so does rounding one to float);
// this one gives the same bits everywhere, because its result is the correctly rounded value,
// which depends on nothing but x.
#pragma once

namespace smooth {

// The float nearest to e^x: 0 below the float range, +infinity above it, NaN for NaN. Uses only
// IEEE double arithmetic (no contraction, no extended precision) and the platform's exp as a
// first estimate whose rounding is accepted only when no float rounding boundary lies within a
// margin far wider than any C library's error; otherwise e^x is evaluated in double-double.
float exponentialToFloat(double x);

}  // namespace smooth
