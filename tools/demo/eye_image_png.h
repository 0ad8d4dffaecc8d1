// The tracker's 8-bit grey BMP eye images turned into small PNGs the report can embed: every
// SVG viewer renders PNG data, not all of them BMP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct GreyImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // top row first
};

// Reads an uncompressed 8-bit palette BMP, checking every field against the file. False with a
// reason for anything else.
bool readGreyBmp(const std::string& path, GreyImage& image, std::string* why);

// Every second pixel of every second row.
GreyImage halve(const GreyImage& image);

// A grey-scale 8-bit PNG of the image (zlib stream, CRC-32 per chunk).
std::string encodeGreyPng(const GreyImage& image);

}  // namespace demo
