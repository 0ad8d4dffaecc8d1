// The eye-image renderer and the BMP writer, called directly: where the parts of the eye land,
// how they follow the parameters, and what the files look like to a reader and to deflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "eye_image.h"
#include "grey_bmp.h"

namespace {

using trakora_sim::EyeImageGeometry;
using trakora_sim::EyeImageParams;
using trakora_sim::renderEyeImage;
using trakora_sim_test::DarkPixels;
using trakora_sim_test::GreyImage;

// Above the pupil and its noise, below the darkest iris in the shade of the upper lid.
constexpr int kDark = trakora_sim_test::kPupilBelow;
// Only the corneal reflections come this close to white.
constexpr int kGlint = 250;

GreyImage render(const EyeImageParams& params) {
    return trakora_sim_test::parseGreyBmp(
        trakora_sim::encodeGreyBmp(renderEyeImage(params), params.width, params.height));
}

// Mean of the 5 x 5 pixels around (x, y).
double meanAround(const GreyImage& image, double x, double y) {
    const int cx = static_cast<int>(x), cy = static_cast<int>(y);
    double sum = 0.0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            sum += image.at(cx + dx, cy + dy);
        }
    }
    return sum / 25.0;
}

DarkPixels darkPixels(const GreyImage& image) {
    return trakora_sim_test::darkPixels(image, kDark);
}

int glintPixels(const GreyImage& image) {
    int count = 0;
    for (uint8_t value : image.pixels) {
        count += value >= kGlint;
    }
    return count;
}

EyeImageParams scene(int width, int height, int eye, float pupilX, float pupilY) {
    EyeImageParams params;
    params.width = width;
    params.height = height;
    params.eye = eye;
    params.pupilX = pupilX;
    params.pupilY = pupilY;
    return params;
}

TEST(EyeImageBmpTest, HeaderPaletteAndBottomUpPaddedRows) {
    // 33 columns: each row carries three bytes of padding.
    const int width = 33, height = 32;
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7);
    }
    const std::vector<uint8_t> bytes = trakora_sim::encodeGreyBmp(pixels, width, height);
    const GreyImage image = trakora_sim_test::parseGreyBmp(bytes);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.pixels, pixels);
    EXPECT_EQ(bytes[1078], pixels[(height - 1) * width]) << "the bottom row is stored first";

    EXPECT_TRUE(trakora_sim::encodeGreyBmp(pixels, width, height + 1).empty());
    EXPECT_TRUE(trakora_sim::encodeGreyBmp(std::vector<uint8_t>(31 * 32), 31, 32).empty());
    EXPECT_TRUE(trakora_sim::encodeGreyBmp(std::vector<uint8_t>(1025 * 32), 1025, 32).empty());
}

// The pupil sits where the parameters put it and the parts of the eye order by brightness as
// under infrared light: pupil, then iris, then sclera.
TEST(EyeImageSceneTest, PartsOfTheEyeSitWhereTheyShouldInTheirOrderOfBrightness) {
    const EyeImageParams scenes[] = {
        scene(320, 240, 1, 0.5f, 0.5f),   scene(320, 240, 2, 0.5f, 0.5f),
        scene(320, 240, 1, 0.57f, 0.46f), scene(320, 240, 2, 0.43f, 0.55f),
        scene(640, 480, 1, 0.45f, 0.52f), scene(200, 240, 2, 0.52f, 0.5f),
    };
    for (const EyeImageParams& params : scenes) {
        SCOPED_TRACE(std::to_string(params.width) + "x" + std::to_string(params.height) + " eye " +
                     std::to_string(params.eye) + " at " + std::to_string(params.pupilX) + ", " +
                     std::to_string(params.pupilY));
        const GreyImage image = render(params);
        ASSERT_EQ(image.width, params.width);
        const EyeImageGeometry geometry = trakora_sim::eyeImageGeometry(params);
        const DarkPixels dark = darkPixels(image);
        // Within a quarter millimetre: a reflection may cover an edge of the pupil.
        const double tolerance = 0.25 * geometry.pixelsPerMm;
        EXPECT_NEAR(dark.centreX, geometry.pupilCentreX, tolerance);
        EXPECT_NEAR(dark.centreY, geometry.pupilCentreY, tolerance);

        // Sideways from the pupil, away from the reflections: the middle of the iris ring, and
        // the sclera 2 mm beyond the iris on the side with more room.
        const double side = geometry.pupilCentreX < params.width / 2.0 ? 1.0 : -1.0;
        const double y = geometry.pupilCentreY;
        const double pupil = meanAround(image, geometry.pupilCentreX, y);
        const double iris = meanAround(
            image,
            geometry.pupilCentreX + side * 0.5 * (geometry.pupilRadius + geometry.irisRadius), y);
        const double sclera = meanAround(
            image, geometry.pupilCentreX + side * (geometry.irisRadius + 2 * geometry.pixelsPerMm),
            y);
        EXPECT_LT(pupil + 25, iris);
        EXPECT_LT(iris + 15, sclera);
        EXPECT_GT(glintPixels(image), 0) << "no corneal reflection";
    }
}

TEST(EyeImageSceneTest, ALargerPupilDarkensMorePixels) {
    const float diameters[] = {2.0f, 3.0f, 4.5f, 6.0f};
    int previous = 0;
    for (float diameter : diameters) {
        SCOPED_TRACE(diameter);
        EyeImageParams params;
        params.pupilDiameter = diameter;
        const int count = darkPixels(render(params)).count;
        EXPECT_GT(count, previous);
        // The whole pupil shows, a little flattened by the camera's view from below.
        const double radius = trakora_sim::eyeImageGeometry(params).pupilRadius;
        const double circle = 3.14159265 * radius * radius;
        EXPECT_GT(count, 0.8 * circle);
        EXPECT_LT(count, 1.05 * circle);
        previous = count;
    }
}

// Closed lids hide the pupil and the cornea with its reflections, wherever the eye looks.
TEST(EyeImageSceneTest, ClosedLidsHideThePupilAndTheReflections) {
    struct Case {
        float openness;
        float pupilX, pupilY;
        bool pupilShows;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f, false}, {0.0f, 0.6f, 0.4f, false}, {0.0f, 0.4f, 0.6f, false},
        {3.0f, 0.5f, 0.5f, false}, {60.0f, 0.5f, 0.5f, true}, {100.0f, 0.5f, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("openness " + std::to_string(c.openness));
        EyeImageParams params = scene(320, 240, 1, c.pupilX, c.pupilY);
        params.openness = c.openness;
        const GreyImage image = render(params);
        EXPECT_EQ(darkPixels(image).count > 0, c.pupilShows);
        EXPECT_EQ(glintPixels(image) > 0, c.pupilShows);
    }
}

TEST(EyeImageSceneTest, SeedsChangeTheNoiseAndTheTextureOnly) {
    EyeImageParams params;
    const std::vector<uint8_t> first = renderEyeImage(params);
    EXPECT_EQ(renderEyeImage(params), first);
    for (uint64_t EyeImageParams::*seed :
         {&EyeImageParams::noiseSeed, &EyeImageParams::textureSeed}) {
        EyeImageParams other = params;
        other.*seed += 1;
        const GreyImage image = render(other);
        EXPECT_NE(image.pixels, first);
        const DarkPixels dark = darkPixels(image);
        EXPECT_NEAR(dark.centreX, 160.0, 1.0);
        EXPECT_NEAR(dark.centreY, 120.0, 1.0);
    }
}

TEST(EyeImageSceneTest, ParametersOutOfRangeAreBroughtIntoIt) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EyeImageParams params = scene(8, 100000, 7, nan, std::numeric_limits<float>::infinity());
    params.pupilDiameter = nan;
    params.openness = 1e9f;
    const std::vector<uint8_t> pixels = renderEyeImage(params);
    EXPECT_EQ(pixels.size(), static_cast<size_t>(trakora_sim::kMinImageSide) *
                                 static_cast<size_t>(trakora_sim::kMaxImageSide));
}

// The pack that collects these images deflates each file: a typical image has to compress like
// a real infrared eye crop (about 1.5 to 3 times), neither barely nor like a drawing.
TEST(EyeImageSceneTest, ATypicalImageDeflatesLikeACameraImage) {
    EyeImageParams params = scene(320, 240, 1, 0.53f, 0.47f);
    const std::vector<uint8_t> bmp =
        trakora_sim::encodeGreyBmp(renderEyeImage(params), params.width, params.height);
    uLongf packedSize = compressBound(bmp.size());
    std::vector<Bytef> packed(packedSize);
    ASSERT_EQ(compress(packed.data(), &packedSize, bmp.data(), bmp.size()), Z_OK);
    const double ratio = static_cast<double>(bmp.size()) / static_cast<double>(packedSize);
    std::printf("zlib compression ratio of a 320x240 eye image: %.2f\n", ratio);
    EXPECT_GT(ratio, 1.5);
    EXPECT_LT(ratio, 3.0);
}

}  // namespace
