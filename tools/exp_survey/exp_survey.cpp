// Surveys Glidemere's exponential against this platform's C library over every float argument of
// the two ways the filters use it, and fingerprints its results, so that two platforms' runs can
// be compared (docs/windows-build.md has the figures).
//
//   exp_survey [--verify] [--threads N]
//
// For each use it prints how many arguments the C library rounds differently from the
// exponential (with the first few), and an FNV-1a hash of the exponential's results in argument
// order: equal hashes on two platforms mean equal bits for every argument.
//   hold filter:   exponentialToFloat(x) against expf(x), every float x in [-104, 89]
//   window filter: exponentialToFloat(e * 0.01) against (float)exp(e * 0.01), every float
//                  e in [-10400, 0] (the exponent is never positive)
// --verify also checks the exponential against a long double evaluation (expl) of the hold
// filter's arguments; an argument whose long double value lies too near a rounding boundary to
// decide is reported as undecided instead.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exponential.h"

namespace {

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Every float in [low, high], low <= 0 <= high, in ascending order, by its bit pattern: the
// negative ones from low up to -0, then +0 up to high.
struct FloatRange {
    float low, high;
    uint64_t size() const {
        return (bitsOf(low) - 0x80000000u + 1) + (static_cast<uint64_t>(bitsOf(high)) + 1);
    }
    float at(uint64_t index) const {
        const uint64_t negatives = bitsOf(low) - 0x80000000u + 1;
        return index < negatives ? floatOf(static_cast<uint32_t>(bitsOf(low) - index))
                                 : floatOf(static_cast<uint32_t>(index - negatives));
    }
};

struct Use {
    const char* name;
    FloatRange range;
    double (*argument)(float);
    float (*cLibrary)(float);  // the C library's exponential of the same argument
};

double holdArgument(float x) {
    return x;
}
float holdLibrary(float x) {
    return std::exp(x);
}
double windowArgument(float e) {
    return static_cast<double>(e) * 0.01;
}
float windowLibrary(float e) {
    return static_cast<float>(std::exp(static_cast<double>(e) * 0.01));
}

// Long double evaluation rounded to float, or NaN when e^x lies within the evaluation's own
// error (a few units of 2^-64) of a point halfway between two floats.
float oracle(float x) {
    const long double value = std::exp(static_cast<long double>(x));
    const float nearest = static_cast<float>(value);
    const float below = static_cast<float>(value * (1.0L - 0x1p-58L));
    const float above = static_cast<float>(value * (1.0L + 0x1p-58L));
    return below == above ? nearest : std::nanf("");
}

constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t fnv(uint64_t hash, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        hash ^= (word >> (8 * i)) & 0xffu;
        hash *= kFnvPrime;
    }
    return hash;
}

struct Chunk {
    uint64_t hash = kFnvOffset;
    uint64_t differences = 0, wrong = 0, undecided = 0;
    std::vector<std::string> examples;
};

void survey(const Use& use, bool verify, int threads) {
    constexpr int kChunks = 256;
    const uint64_t size = use.range.size();
    std::vector<Chunk> chunks(kChunks);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int c = next++; c < kChunks; c = next++) {
            Chunk& chunk = chunks[c];
            const uint64_t begin = size * c / kChunks, end = size * (c + 1) / kChunks;
            for (uint64_t i = begin; i < end; ++i) {
                const float input = use.range.at(i);
                const float ours = smooth::exponentialToFloat(use.argument(input));
                chunk.hash = fnv(chunk.hash, bitsOf(ours));
                const float theirs = use.cLibrary(input);
                if (bitsOf(ours) != bitsOf(theirs)) {
                    ++chunk.differences;
                    if (chunk.examples.size() < 4) {
                        char line[160];
                        std::snprintf(line, sizeof line,
                                      "    %a (0x%08" PRIx32 "): ours %a, C library %a",
                                      static_cast<double>(input), bitsOf(input),
                                      static_cast<double>(ours), static_cast<double>(theirs));
                        chunk.examples.emplace_back(line);
                    }
                }
                if (verify) {
                    const float reference = oracle(input);
                    if (std::isnan(reference)) {
                        ++chunk.undecided;
                    } else if (bitsOf(reference) != bitsOf(ours)) {
                        ++chunk.wrong;
                    }
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    uint64_t hash = kFnvOffset, differences = 0, wrong = 0, undecided = 0;
    std::vector<std::string> examples;
    for (const Chunk& chunk : chunks) {
        hash = fnv(fnv(hash, static_cast<uint32_t>(chunk.hash)),
                   static_cast<uint32_t>(chunk.hash >> 32));
        differences += chunk.differences;
        wrong += chunk.wrong;
        undecided += chunk.undecided;
        for (const std::string& example : chunk.examples) {
            if (examples.size() < 12) {
                examples.push_back(example);
            }
        }
    }
    std::printf("%s: %" PRIu64 " arguments, results hash %016" PRIx64 "\n", use.name, size, hash);
    std::printf("  C library rounds differently: %" PRIu64 "\n", differences);
    for (const std::string& example : examples) {
        std::printf("%s\n", example.c_str());
    }
    if (verify) {
        std::printf("  against long double: %" PRIu64 " wrong, %" PRIu64 " undecided\n", wrong,
                    undecided);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool verify = false;
    int threads = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify") == 0) {
            verify = true;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--verify] [--threads N]\n", argv[0]);
            return 2;
        }
    }
    const Use uses[] = {
        {"hold filter, e^x", {-104.0f, 89.0f}, holdArgument, holdLibrary},
        {"window filter, e^(e * 0.01)", {-10400.0f, 0.0f}, windowArgument, windowLibrary},
    };
    for (const Use& use : uses) {
        survey(use, verify && use.argument == holdArgument, threads < 1 ? 1 : threads);
    }
    return 0;
}
