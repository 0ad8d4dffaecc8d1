/*
 * Converts an 8-bit palette BMP into a grey PNG held in memory. readGreyBmp checks the headers
 * against the file length, maps each palette entry to the mean of its three colour bytes, and
 * stores the rows top row first in a GreyImage. halve subsamples such an image. encodeGreyPng puts
 * filter byte 0 before each row, deflates the rows with zlib and wraps the result in IHDR, IDAT
 * and IEND chunks. Values are read from the BMP little-endian and written to the PNG big-endian.
 */
#include "eye_image_png.h"

#include <zlib.h>

#include <fstream>
#include <iterator>

namespace demo {

namespace {

// Caps both width and row count, so the pixel buffer is at most 4096 by 4096 bytes.
constexpr int kMaxSide = 4096;

// Little-endian: the bytes 0x34 0x12 give 0x1234. The caller must make sure that at+1 lies inside
// bytes.
uint32_t u16At(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

uint32_t u32At(const std::string& bytes, size_t at) {
    return u16At(bytes, at) | u16At(bytes, at + 2) << 16;
}

// Returns false so that callers can write "return fail(...)". The reason is dropped when why is
// null.
bool fail(std::string* why, const char* reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

// Big-endian, most significant byte first: 13 is appended as 00 00 00 0D.
void putU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The length counts only data, while the CRC-32 covers the four type bytes plus data.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putU32(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    putU32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
}

}  // namespace

bool readGreyBmp(const std::string& path, GreyImage& image, std::string* why) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    // 54 bytes is the 14-byte file header plus the smallest (40-byte) info header that is read
    // below.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        return fail(why, "not a BMP file");
    }
    const uint32_t pixelOffset = u32At(bytes, 10);
    const uint32_t infoSize = u32At(bytes, 14);
    const int32_t width = static_cast<int32_t>(u32At(bytes, 18));
    const int32_t height = static_cast<int32_t>(u32At(bytes, 22));
    const uint32_t bits = u16At(bytes, 28);
    const uint32_t compression = u32At(bytes, 30);
    uint32_t colours = u32At(bytes, 46);
    // A colour count of 0 stands for a full 256-entry palette.
    colours = colours == 0 ? 256 : colours;
    if (bits != 8 || compression != 0 || colours > 256 || infoSize < 40 || infoSize > 1024) {
        return fail(why, "not an uncompressed 8-bit palette BMP");
    }
    const int32_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    if (width <= 0 || width > kMaxSide || rows <= 0 || rows > kMaxSide) {
        return fail(why, "size out of range");
    }
    const uint64_t paletteAt = 14ull + infoSize;
    // Rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8.
    const uint64_t stride = (static_cast<uint64_t>(width) + 3) / 4 * 4;
    // The sums are done in 64 bits so that header values near 2^32 cannot wrap past these checks.
    if (paletteAt + 4ull * colours > pixelOffset ||
        pixelOffset + stride * static_cast<uint64_t>(rows) > bytes.size()) {
        return fail(why, "the file is shorter than its header says");
    }
    // Pixel indices at or above colours map to 0 because of this zero fill.
    uint8_t grey[256] = {};
    for (uint32_t i = 0; i < colours; ++i) {
        const size_t at = static_cast<size_t>(paletteAt + 4ull * i);
        // For example, colour bytes 30, 60 and 90 give the grey value 60.
        grey[i] = static_cast<uint8_t>((static_cast<unsigned char>(bytes[at]) +
                                        static_cast<unsigned char>(bytes[at + 1]) +
                                        static_cast<unsigned char>(bytes[at + 2])) /
                                       3);
    }
    image.width = width;
    image.height = rows;
    image.pixels.assign(static_cast<size_t>(width) * rows, 0);
    for (int32_t y = 0; y < rows; ++y) {
        // Stored bottom-up unless the height is negative.
        const int32_t stored = height < 0 ? y : rows - 1 - y;
        const size_t row = static_cast<size_t>(pixelOffset + stride * stored);
        for (int32_t x = 0; x < width; ++x) {
            image.pixels[static_cast<size_t>(y) * width + x] =
                grey[static_cast<unsigned char>(bytes[row + x])];
        }
    }
    return true;
}

GreyImage halve(const GreyImage& image) {
    GreyImage out;
    // Odd sizes drop their last row or column: a width of 5 keeps columns 0 and 2, and a width of
    // 1 leaves an empty image.
    out.width = image.width / 2;
    out.height = image.height / 2;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                image.pixels[static_cast<size_t>(2 * y) * image.width + 2 * x];
        }
    }
    return out;
}

std::string encodeGreyPng(const GreyImage& image) {
    std::string raw;  // each row after filter type 0 (none)
    // Each row takes one filter byte plus width pixel bytes.
    raw.reserve(static_cast<size_t>(image.width + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(image.pixels.data()) +
                       static_cast<size_t>(y) * image.width,
                   static_cast<size_t>(image.width));
    }
    // compressBound gives the largest possible output size, and compress2 replaces length with the
    // size actually used.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    std::string deflated(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &length,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        // An empty string tells the caller that compression failed.
        return std::string();
    }
    deflated.resize(length);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putU32(header, static_cast<uint32_t>(image.width));
    putU32(header, static_cast<uint32_t>(image.height));
    header +=
        std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", deflated);
    putChunk(png, "IEND", std::string());
    return png;
}

}  // namespace demo
