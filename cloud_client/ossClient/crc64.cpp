// The table forms of the object store's CRC-64, and the choice of form: the upload computes it
// over every byte it sends, so it has to keep pace with a TLS connection on loopback.
#include "ossClient/crc64.h"

#include "ossClient/OssClient.h"

namespace corvane {
namespace oss {

namespace {

struct Tables {
    uint64_t slice[8][256];
};

// slice[0] is the step of one byte; slice[s] that of a byte followed by s zero bytes, so eight
// bytes combine with one look-up each.
constexpr Tables makeTables() {
    Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        uint64_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kCrc64XzReflectedPolynomial : crc >> 1;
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

uint64_t crc64SlicingUpdate(uint64_t state, const unsigned char* bytes, std::size_t length) {
    const auto& t = kTables.slice;
    while (length >= 8) {
        // Little-endian assembly whatever the machine's byte order; compilers make it one load.
        const uint64_t word = uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 |
                              uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24 |
                              uint64_t(bytes[4]) << 32 | uint64_t(bytes[5]) << 40 |
                              uint64_t(bytes[6]) << 48 | uint64_t(bytes[7]) << 56;
        state ^= word;
        state = t[7][state & 0xFF] ^ t[6][(state >> 8) & 0xFF] ^ t[5][(state >> 16) & 0xFF] ^
                t[4][(state >> 24) & 0xFF] ^ t[3][(state >> 32) & 0xFF] ^
                t[2][(state >> 40) & 0xFF] ^ t[1][(state >> 48) & 0xFF] ^ t[0][state >> 56];
        bytes += 8;
        length -= 8;
    }
    while (length > 0) {
        state = t[0][(state ^ *bytes) & 0xFF] ^ (state >> 8);
        ++bytes;
        --length;
    }
    return state;
}

uint64_t crc64XzSlicing(uint64_t crc, const void* data, std::size_t length) {
    return ~crc64SlicingUpdate(~crc, static_cast<const unsigned char*>(data), length);
}

uint64_t crc64XzBytewise(uint64_t crc, const void* data, std::size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t state = ~crc;
    for (std::size_t i = 0; i < length; ++i) {
        state = kTables.slice[0][(state ^ bytes[i]) & 0xFF] ^ (state >> 8);
    }
    return ~state;
}

uint64_t crc64Xz(uint64_t crc, const void* data, std::size_t length) {
    if (crc64XzFoldingAvailable()) {
        return crc64XzFolding(crc, data, length);
    }
    return crc64XzSlicing(crc, data, length);
}

}  // namespace oss
}  // namespace corvane
