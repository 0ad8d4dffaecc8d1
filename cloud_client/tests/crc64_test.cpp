// The object store's CRC-64 in each of its forms, against the check value and against the plain
// byte-at-a-time form: every length where one form hands over to another, every alignment of a
// 16-byte load, continued from a previous value, and random pieces of random buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ossClient/OssClient.h"
#include "ossClient/crc64.h"

namespace {

using corvane::oss::crc64Xz;
using corvane::oss::crc64XzBytewise;
using corvane::oss::crc64XzFolding;
using corvane::oss::crc64XzFoldingAvailable;
using corvane::oss::crc64XzSlicing;

struct Form {
    const char* name;
    uint64_t (*crc)(uint64_t, const void*, std::size_t);
};

// The forms this processor can run; crc64Xz is the one the upload uses.
std::vector<Form> forms() {
    std::vector<Form> all = {{"slicing by 8", crc64XzSlicing}, {"chosen", crc64Xz}};
    if (crc64XzFoldingAvailable()) {
        all.push_back({"folding", crc64XzFolding});
    } else {
        std::printf("this processor has no carry-less multiplication: folding not tested\n");
    }
    return all;
}

// A buffer whose data starts on a 64-byte boundary, so that offsets give every alignment.
class AlignedBytes {
  public:
    AlignedBytes(std::size_t size, uint32_t seed) : storage_(size + 64) {
        std::mt19937 random(seed);
        for (unsigned char& byte : storage_) {
            byte = static_cast<unsigned char>(random());
        }
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        start_ = storage_.data() + (64 - address % 64) % 64;
    }
    const unsigned char* at(std::size_t offset) const { return start_ + offset; }

  private:
    std::vector<unsigned char> storage_;
    unsigned char* start_;
};

TEST(Crc64Xz, EveryFormGivesTheCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc64XzBytewise(0, check.data(), check.size()), 0x995DC9BBDF1939FAULL);
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.name);
        EXPECT_EQ(form.crc(0, check.data(), check.size()), 0x995DC9BBDF1939FAULL);
        EXPECT_EQ(form.crc(0, nullptr, 0), 0u);
        EXPECT_EQ(form.crc(0x0123456789ABCDEFULL, nullptr, 0), 0x0123456789ABCDEFULL);
    }
}

TEST(Crc64Xz, EveryLengthAndAlignmentAgreesWithTheBytewiseForm) {
    const std::size_t lengths[] = {0,  1,  7,  8,   15,  16,  63,   64,
                                   65, 79, 80, 127, 128, 129, 4095, (1u << 20) + 3};
    const std::size_t offsets[] = {0, 1, 3, 7, 8, 15};
    const uint64_t starts[] = {0, 0x0123456789ABCDEFULL};
    const AlignedBytes bytes((1u << 20) + 3 + 16, 20241217);
    for (const Form& form : forms()) {
        for (std::size_t length : lengths) {
            for (std::size_t offset : offsets) {
                for (uint64_t start : starts) {
                    const uint64_t expected = crc64XzBytewise(start, bytes.at(offset), length);
                    EXPECT_EQ(form.crc(start, bytes.at(offset), length), expected)
                        << form.name << ", length " << length << ", offset " << offset << ", start "
                        << start;
                }
            }
        }
    }
}

// Pieces of every size, each continuing from the last, add up to the CRC of the whole.
TEST(Crc64Xz, RandomPiecesOfRandomBuffersAgreeWithTheBytewiseForm) {
    std::mt19937 random(15);
    const AlignedBytes bytes(1u << 16, 4);
    for (const Form& form : forms()) {
        for (int round = 0; round < 200; ++round) {
            const std::size_t offset = random() % 64;
            const std::size_t length = random() % ((1u << 16) - 64);
            const uint64_t expected = crc64XzBytewise(0, bytes.at(offset), length);
            uint64_t crc = 0;
            for (std::size_t at = 0; at < length;) {
                const std::size_t piece = std::min<std::size_t>(random() % 3000, length - at);
                crc = form.crc(crc, bytes.at(offset + at), piece);
                at += piece;
            }
            ASSERT_EQ(crc, expected) << form.name << ", offset " << offset << ", length " << length;
        }
    }
}

}  // namespace
