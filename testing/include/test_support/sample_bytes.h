// Sample contents for files the tests and benchmarks write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

// Bytes that compress in parts and not in others, like an image pack: runs of text-like bytes
// between pseudo-random ones. The same size and seed give the same bytes.
inline std::string mixedBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u + seed;
    for (std::size_t i = 0; i < size; ++i) {
        if ((i / 4096) % 3 == 0) {
            bytes[i] = static_cast<char>("eye image row "[i % 14]);
        } else {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes[i] = static_cast<char>(state);
        }
    }
    return bytes;
}

}  // namespace test_support
