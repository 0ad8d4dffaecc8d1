// Reads the BMP subset the simulator writes, checking every header field on the way, as an
// image viewer relies on them; finds the dark pixels of an eye image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace trakora_sim_test {

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows from the top

    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

inline uint16_t le16(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Fails the current test (and returns an empty image) unless `bytes` hold an 8-bit,
// uncompressed, bottom-up BMP with a 40-byte information header, a 256-entry grey palette and
// rows padded to four bytes with zeros.
inline GreyImage parseGreyBmp(const std::vector<uint8_t>& bytes) {
    constexpr size_t kDataOffset = 14 + 40 + 1024;
    if (bytes.size() < kDataOffset) {
        ADD_FAILURE() << "only " << bytes.size() << " bytes";
        return {};
    }
    const auto width = static_cast<int32_t>(le32(bytes, 18));
    const auto height = static_cast<int32_t>(le32(bytes, 22));
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        ADD_FAILURE() << "sides " << width << " x " << height;
        return {};
    }
    const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
    const size_t dataSize = stride * static_cast<size_t>(height);
    struct Field {
        size_t offset;
        int size;
        uint32_t expected;
        const char* name;
    };
    const Field fields[] = {
        {0, 2, 0x4D42, "signature BM"},
        {2, 4, static_cast<uint32_t>(bytes.size()), "file size"},
        {6, 4, 0, "reserved"},
        {10, 4, kDataOffset, "pixel data offset"},
        {14, 4, 40, "information header size"},
        {26, 2, 1, "planes"},
        {28, 2, 8, "bits per pixel"},
        {30, 4, 0, "compression"},
        {34, 4, static_cast<uint32_t>(dataSize), "pixel data size"},
        {46, 4, 256, "palette entries"},
        {50, 4, 0, "important colours"},
    };
    bool good = bytes.size() == kDataOffset + dataSize;
    EXPECT_EQ(bytes.size(), kDataOffset + dataSize) << "file length for the sides";
    for (const Field& field : fields) {
        const uint32_t value =
            field.size == 2 ? le16(bytes, field.offset) : le32(bytes, field.offset);
        EXPECT_EQ(value, field.expected) << field.name;
        good = good && value == field.expected;
    }
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* entry = &bytes[54 + 4 * i];
        const uint8_t expected[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(i), 0};
        if (std::memcmp(entry, expected, 4) != 0) {
            ADD_FAILURE() << "palette entry " << i << " is not grey";
            good = false;
            break;
        }
    }
    if (!good) {
        return {};
    }
    GreyImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        const uint8_t* stored = &bytes[kDataOffset + (height - 1 - row) * stride];
        std::memcpy(&image.pixels[static_cast<size_t>(row) * width], stored, width);
        for (size_t pad = width; pad < stride; ++pad) {
            EXPECT_EQ(stored[pad], 0) << "padding of row " << row;
        }
    }
    return image;
}

// In the simulator's eye images: above the pupil and its noise, below the darkest iris in the
// shade of the upper lid.
constexpr int kPupilBelow = 20;

// The pixels darker than `below` (the pupil, for kPupilBelow): how many, and their centre in
// pixels from the left and top edges.
struct DarkPixels {
    int count = 0;
    double centreX = 0.0;
    double centreY = 0.0;
};

inline DarkPixels darkPixels(const GreyImage& image, int below) {
    DarkPixels dark;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) < below) {
                ++dark.count;
                dark.centreX += x + 0.5;
                dark.centreY += y + 0.5;
            }
        }
    }
    if (dark.count > 0) {
        dark.centreX /= dark.count;
        dark.centreY /= dark.count;
    }
    return dark;
}

}  // namespace trakora_sim_test
