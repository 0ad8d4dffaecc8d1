// The CRC-64 by folding with carry-less multiplication (PCLMULQDQ), for x86-64 processors that
// have it. Only the functions below are compiled for that instruction (a target attribute, not a
// flag for the whole library), and they run only after CPUID has said it is there, so the
// library still loads and works on any x86-64 processor.
//
// Why it works. Read a block of the message as a polynomial over GF(2), its first bit the highest
// power (the CRC is reflected, so that is bit 0 of the first byte, and a little-endian 128-bit
// load holds the coefficient of x^(127 - k) in bit k). The CRC is the message times x^64 modulo
// the polynomial P, so any part of the message may be replaced by something congruent to it
// modulo P. A 128-bit block A = H x^64 + L that stands d bits ahead of where the data has got to
// counts as A x^d = H x^(64 + d) + L x^d, which is congruent to
//     H (x^(63 + d) mod P) x + L (x^(d - 1) mod P) x,
// two carry-less products of 64 by 64 bits: their 127-bit results, as PCLMULQDQ leaves them in
// reflected order, carry exactly that extra factor x. So each step folds the blocks gathered so
// far onto the blocks that follow, 128 bits stay of the whole prefix, and at the end those 16
// bytes go through the table code like any message bytes.
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>

#include "ossClient/crc64.h"

namespace corvane {
namespace oss {

namespace {

constexpr uint64_t reverseBits(uint64_t value) {
    uint64_t reversed = 0;
    for (int i = 0; i < 64; ++i) {
        reversed = (reversed << 1) | ((value >> i) & 1);
    }
    return reversed;
}

// x^n mod P with its bits in reflected order, as the products want it.
constexpr uint64_t reflectedPowerModP(int n) {
    constexpr uint64_t kPolynomial = reverseBits(kCrc64XzReflectedPolynomial);  // x^64 implied
    uint64_t remainder = 1;  // here bit i holds the coefficient of x^i
    for (int i = 0; i < n; ++i) {
        const bool overflow = (remainder >> 63) != 0;
        remainder <<= 1;
        if (overflow) {
            remainder ^= kPolynomial;
        }
    }
    return reverseBits(remainder);
}

// The pair of factors that moves a 128-bit block d bits ahead: for its first (high-order) half in
// the low lane, for its second half in the high lane.
struct FoldFactors {
    uint64_t first;
    uint64_t second;
};

constexpr FoldFactors foldFactors(int distanceBits) {
    return FoldFactors{reflectedPowerModP(distanceBits + 63), reflectedPowerModP(distanceBits - 1)};
}

constexpr int kLanes = 4;  // blocks folded side by side, to hide the products' latency
constexpr std::size_t kBlockBytes = 16;
constexpr std::size_t kStrideBytes = kLanes * kBlockBytes;

constexpr FoldFactors kAcrossStride = foldFactors(8 * kStrideBytes);
constexpr FoldFactors kAcrossThreeBlocks = foldFactors(3 * 128);
constexpr FoldFactors kAcrossTwoBlocks = foldFactors(2 * 128);
constexpr FoldFactors kAcrossOneBlock = foldFactors(128);

constexpr unsigned kCpuidPclmulqdq = 1u << 1;  // leaf 1, ECX

__attribute__((target("pclmul"))) inline __m128i factors(const FoldFactors& f) {
    return _mm_set_epi64x(static_cast<long long>(f.second), static_cast<long long>(f.first));
}

__attribute__((target("pclmul"))) inline __m128i fold(__m128i block, __m128i factors) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, factors, 0x00),
                         _mm_clmulepi64_si128(block, factors, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i load(const unsigned char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

__attribute__((target("pclmul"))) uint64_t foldingUpdate(uint64_t state, const unsigned char* bytes,
                                                         std::size_t length) {
    // The register joins the message's first 64 bits, as the table code's first step does.
    __m128i lane[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        lane[i] = load(bytes + i * kBlockBytes);
    }
    lane[0] = _mm_xor_si128(lane[0], _mm_cvtsi64_si128(static_cast<long long>(state)));
    bytes += kStrideBytes;
    length -= kStrideBytes;

    const __m128i acrossStride = factors(kAcrossStride);
    while (length >= kStrideBytes) {
        for (int i = 0; i < kLanes; ++i) {
            lane[i] = _mm_xor_si128(fold(lane[i], acrossStride), load(bytes + i * kBlockBytes));
        }
        bytes += kStrideBytes;
        length -= kStrideBytes;
    }

    __m128i folded = _mm_xor_si128(_mm_xor_si128(fold(lane[0], factors(kAcrossThreeBlocks)),
                                                 fold(lane[1], factors(kAcrossTwoBlocks))),
                                   _mm_xor_si128(fold(lane[2], factors(kAcrossOneBlock)), lane[3]));
    const __m128i acrossOneBlock = factors(kAcrossOneBlock);
    while (length >= kBlockBytes) {
        folded = _mm_xor_si128(fold(folded, acrossOneBlock), load(bytes));
        bytes += kBlockBytes;
        length -= kBlockBytes;
    }

    unsigned char rest[kBlockBytes];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), folded);
    return crc64SlicingUpdate(crc64SlicingUpdate(0, rest, sizeof rest), bytes, length);
}

}  // namespace

bool crc64XzFoldingAvailable() {
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & kCpuidPclmulqdq) != 0;
    }();
    return available;
}

uint64_t crc64XzFolding(uint64_t crc, const void* data, std::size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (length < kStrideBytes) {
        return crc64XzSlicing(crc, bytes, length);
    }
    return ~foldingUpdate(~crc, bytes, length);
}

}  // namespace oss
}  // namespace corvane
