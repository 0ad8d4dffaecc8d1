// The filters' exponential against e^x rounded to the nearest float, worked out independently in
// decimal arithmetic of 80 digits. The arguments include the float range's edges (the largest
// finite result, the smallest subnormal, zero) and arguments for which C libraries round
// differently: C libraries on different platforms disagree on these, the exponential must not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "exponential.h"

namespace glidemere_test {
namespace {

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(Exponential, CorrectlyRoundedToFloat) {
    struct Case {
        double x;
        uint32_t expected;
    };
    const Case cases[] = {
        {0.0, 0x3f800000},
        {1.0, 0x402df854},
        {-1.0, 0x3ebc5ab2},
        {0.5, 0x3fd3094c},
        {-0.3, 0x3f3da643},
        {-2.5, 0x3da81c2e},
        {10.0, 0x46ac14ee},
        {-10.0, 0x383e6bce},
        {-0x1.47ae147ae147bp-7, 0x3f7d73e8},  // -0.01 as the window filter forms it
        {0x1p-30, 0x3f800000},
        {-0x1p-30, 0x3f800000},
        // The largest finite result, and the first argument that rounds to infinity.
        {0x1.62e42ep+6, 0x7f7fff84},
        {0x1.62e43p+6, 0x7f800000},
        // The smallest normal result's neighbourhood, subnormal results down to the smallest,
        // and the first argument that rounds to zero.
        {-0x1.5d58ap+6, 0x007fffe6},
        {-100.0, 0x0000001b},
        {-0x1.9d1d9ep+6, 0x00000001},
        {-0x1.9fe368p+6, 0x00000001},
        {-0x1.9fe36ap+6, 0x00000000},
        // glibc's expf rounds these the other way (e^x lies within 0.002 ulp of a midpoint).
        {-0x1.708b98p+6, 0x00010dbb},
        {-0x1.94f184p+5, 0x1afb631a},
        {-0x1.89f42p+4, 0x2db241dd},
        {-0x1.89dbf8p+4, 0x2db34fc9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hexfloat << c.x);
        EXPECT_EQ(bitsOf(smooth::exponentialToFloat(c.x)), c.expected);
    }
}

TEST(Exponential, InfinitiesAndNaN) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(bitsOf(smooth::exponentialToFloat(-infinity)), 0u);
    EXPECT_EQ(bitsOf(smooth::exponentialToFloat(infinity)), 0x7f800000u);
    EXPECT_EQ(bitsOf(smooth::exponentialToFloat(-1000.0)), 0u);
    EXPECT_EQ(bitsOf(smooth::exponentialToFloat(1000.0)), 0x7f800000u);
    EXPECT_TRUE(std::isnan(smooth::exponentialToFloat(std::nan(""))));
}

}  // namespace
}  // namespace glidemere_test
