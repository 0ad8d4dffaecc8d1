// The object store's CRC-64/XZ (ECMA-182 polynomial, reflected, all-ones start and final XOR) in
// each of the forms the client has; crc64Xz (OssClient.h) picks the fastest the processor allows.
// All give the same value for the same bytes, and each continues from a previous value (0 to
// start), so a stream can be checked piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {
namespace oss {

// The polynomial with its bits in reflected order (bit i holds the coefficient of x^(63 - i)).
constexpr uint64_t kCrc64XzReflectedPolynomial = 0xC96C5795D7870F42ULL;

// One byte at a time from one table: the plain form, which the others are checked against.
uint64_t crc64XzBytewise(uint64_t crc, const void* data, std::size_t length);

// Eight bytes per step from eight tables ("slicing by 8"): any processor.
uint64_t crc64XzSlicing(uint64_t crc, const void* data, std::size_t length);

// Folding 64 bytes per step with carry-less multiplication (PCLMULQDQ). Only where
// crc64XzFoldingAvailable() says the processor has it; pieces under 64 bytes, and the last
// bytes of a piece, go through the tables.
bool crc64XzFoldingAvailable();
uint64_t crc64XzFolding(uint64_t crc, const void* data, std::size_t length);

// The slicing form's register step, without the start and final XOR: the folding form's tail.
uint64_t crc64SlicingUpdate(uint64_t state, const unsigned char* bytes, std::size_t length);

}  // namespace oss
}  // namespace corvane
