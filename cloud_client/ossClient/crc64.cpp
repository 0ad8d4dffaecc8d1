// CRC-64/XZ, eight bytes per step ("slicing by 8"): the upload computes it over every byte it
// sends, so it has to keep pace with a TLS connection on loopback.
#include <cstddef>
#include <cstdint>

#include "ossClient/OssClient.h"

namespace corvane {
namespace oss {

namespace {

constexpr uint64_t kReflectedPolynomial = 0xC96C5795D7870F42ULL;

struct Tables {
    uint64_t slice[8][256];
};

constexpr Tables makeTables() {
    Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        uint64_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        }
        tables.slice[0][i] = crc;
    }
    for (unsigned i = 0; i < 256; ++i) {
        for (int s = 1; s < 8; ++s) {
            const uint64_t previous = tables.slice[s - 1][i];
            tables.slice[s][i] = (previous >> 8) ^ tables.slice[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint64_t crc64Xz(uint64_t crc, const void* data, std::size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const auto& t = kTables.slice;
    crc = ~crc;
    while (length >= 8) {
        // Little-endian assembly whatever the machine's byte order; compilers make it one load.
        const uint64_t word = uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 |
                              uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24 |
                              uint64_t(bytes[4]) << 32 | uint64_t(bytes[5]) << 40 |
                              uint64_t(bytes[6]) << 48 | uint64_t(bytes[7]) << 56;
        crc ^= word;
        crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^
              t[4][(crc >> 24) & 0xFF] ^ t[3][(crc >> 32) & 0xFF] ^ t[2][(crc >> 40) & 0xFF] ^
              t[1][(crc >> 48) & 0xFF] ^ t[0][crc >> 56];
        bytes += 8;
        length -= 8;
    }
    while (length > 0) {
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
        ++bytes;
        --length;
    }
    return ~crc;
}

}  // namespace oss
}  // namespace corvane
