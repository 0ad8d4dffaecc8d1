#include "eye_image.h"

#include <algorithm>
#include <cmath>

#include "gaze_model.h"

namespace trakora_sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The camera's field at the eye: a 320 x 240 image covers 36 x 27 mm, about the eye opening
// with some skin around it. Other sizes keep the scale of whichever side is tighter.
constexpr double kFieldWidth = 36.0;  // millimetres, as every length below
constexpr double kFieldHeight = 27.0;

constexpr double kIrisRadius = 5.9;
constexpr double kMinPupilDiameter = 1.0;
constexpr double kMaxPupilDiameter = 8.0;
// Distance from the eye's centre of rotation to the iris plane: a pupil seen this far off the
// middle is turned away from the camera and looks narrower along that direction.
constexpr double kRotationRadius = 11.0;
// The camera looks up at the eye from below the lens, which flattens circles a little.
constexpr double kCameraTilt = 0.93;
// Radius of the visible eyeball, for the shading of the sclera towards the corners.
constexpr double kEyeballRadius = 13.0;

// The lid opening spans the corners of the eye; the lids meet on the closed line when shut.
// y grows downwards, from the middle of the image.
constexpr double kFissureHalfWidth = 14.5;
constexpr double kNasalCornerY = 1.2;
constexpr double kTemporalCornerY = -0.4;
constexpr double kClosedLine = 2.8;
constexpr double kUpperLidOpen = -5.6;   // apex of the upper lid at 100 % openness
constexpr double kLowerLidOpen = 4.6;    // apex of the lower lid at 100 % openness
constexpr double kCreaseAboveLid = 3.2;  // the lid crease, above the open upper lid
constexpr double kLashSpacing = 0.3;
constexpr double kLashWidth = 0.09;
constexpr double kLashLength = 1.8;

// Two infrared lights below the lens, left and right of it. Their reflections on the cornea
// move about half as far as the pupil when the eye turns.
constexpr double kGlintOffsetX = 1.7;
constexpr double kGlintOffsetY = 1.4;
constexpr double kGlintShare = 0.45;
constexpr double kGlintSigma = 0.2;

// Grey levels under the infrared lights: skin and sclera reflect well, the iris less, the pupil
// almost nothing (a dark-pupil tracker: the lights sit off the camera's axis).
constexpr double kSkin = 148.0;
constexpr double kSclera = 186.0;
constexpr double kIris = 120.0;
constexpr double kPupil = 10.0;
constexpr double kLash = 80.0;

// The camera exposes briefly, to freeze the eye's fast movements, so its images are dim; the
// lights reach the corners of the field less well.
constexpr double kExposure = 0.6;
constexpr double kVignetting = 0.45;  // share of the brightness lost in the corners
// Sensor noise: read noise plus shot noise whose variance grows with the brightness.
constexpr double kReadNoise = 1.2;
constexpr double kShotNoise = 0.01;  // variance per grey level

double clampd(double value, double low, double high) {
    return std::min(high, std::max(low, value));
}

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

double smoothStep(double edge0, double edge1, double x) {
    const double t = clampd((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double mix(double a, double b, double weight) {
    return a + (b - a) * weight;
}

double square(double x) {
    return x * x;
}

uint64_t mixBits(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Smooth noise in -1 to 1 with features about one unit apart: random values on the integer
// lattice, blended between neighbours.
class ValueNoise {
  public:
    explicit ValueNoise(uint64_t seed) : seed_(mixBits(seed + 0x9E3779B97F4A7C15ull)) {}

    double at(double x, double y) const {
        const double fx = std::floor(x), fy = std::floor(y);
        const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
        const double tx = x - fx, ty = y - fy;
        const double wx = tx * tx * (3.0 - 2.0 * tx), wy = ty * ty * (3.0 - 2.0 * ty);
        const double top = mix(lattice(ix, iy), lattice(ix + 1, iy), wx);
        const double bottom = mix(lattice(ix, iy + 1), lattice(ix + 1, iy + 1), wx);
        return mix(top, bottom, wy);
    }

  private:
    double lattice(int64_t ix, int64_t iy) const {
        const uint64_t h = mixBits(seed_ ^ (static_cast<uint64_t>(ix) * 0x9E3779B97F4A7C15ull) ^
                                   (static_cast<uint64_t>(iy) * 0xC2B2AE3D27D4EB4Full));
        return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

    uint64_t seed_;
};

struct Sides {
    int width, height;
};

Sides sidesOf(const EyeImageParams& params) {
    return {std::clamp(params.width, kMinImageSide, kMaxImageSide),
            std::clamp(params.height, kMinImageSide, kMaxImageSide)};
}

double pixelsPerMm(Sides sides) {
    return std::min(sides.width / kFieldWidth, sides.height / kFieldHeight);
}

// The scene in millimetres from the middle of the image, x to the right, y downwards, with the
// parameters brought into range and everything that does not change from pixel to pixel.
class Scene {
  public:
    explicit Scene(const EyeImageParams& params)
        : sides_(sidesOf(params)),
          scale_(pixelsPerMm(sides_)),
          nasal_(params.eye == 2 ? -1.0 : 1.0),
          pupilRadius_(0.5 * clampd(finiteOr(params.pupilDiameter, 3.6), kMinPupilDiameter,
                                    kMaxPupilDiameter)),
          open_(clampd(finiteOr(params.openness, 0.0), 0.0, 100.0) / 100.0),
          upperApex_(mix(kClosedLine, kUpperLidOpen, open_)),
          lowerApex_(mix(kClosedLine, kLowerLidOpen, open_)),
          skin_(params.textureSeed * 4 + 1),
          eye_(params.textureSeed * 4 + 2),
          iris_(params.textureSeed * 4 + 3),
          lashSeed_(mixBits(params.textureSeed * 4 + 4)) {
        const double pupilX = clampd(finiteOr(params.pupilX, 0.5), 0.0, 1.0);
        const double pupilY = clampd(finiteOr(params.pupilY, 0.5), 0.0, 1.0);
        pupilX_ = (pupilX - 0.5) * sides_.width / scale_;
        pupilY_ = (pupilY - 0.5) * sides_.height / scale_;
        // The pupil off the middle means the eye turned that way: its circles narrow along
        // that direction by the cosine of the turn.
        const double offX = pupilX_, offY = pupilY_ / kCameraTilt;
        const double off = std::hypot(offX, offY);
        if (off > 1e-6) {
            dirX_ = offX / off;
            dirY_ = offY / off;
        }
        const double turn = std::min(off / kRotationRadius, 0.9);
        narrowing_ = std::sqrt(1.0 - turn * turn);
        // The iris pattern of this eye: a few radial streaks at fixed angular frequencies.
        Random random(params.textureSeed ^ 0x5851F42D4C957F2Dull);
        for (Streak& streak : streaks_) {
            streak.phase = random.uniform(0.0, 2.0 * kPi);
            streak.twist = random.uniform(-0.8, 0.8);
        }
    }

    Sides sides() const { return sides_; }
    double scale() const { return scale_; }

    // Brightness at (x, y) before vignetting and sensor noise.
    double shade(double x, double y) const {
        const double pixel = 1.0 / scale_;
        // Towards the nose is +t for either eye, so both eyes share one shape, mirrored.
        const double t = clampd(x * nasal_ / kFissureHalfWidth, -1.5, 1.5);
        const double inner = std::max(0.0, 1.0 - t * t);
        const double shape = std::pow(inner, 0.7);
        const double cornerY = mix(kTemporalCornerY, kNasalCornerY, clampd(0.5 + 0.5 * t, 0, 1));
        const double cornerMid = 0.5 * (kTemporalCornerY + kNasalCornerY);
        const double upper = cornerY + (upperApex_ - cornerMid) * shape;
        const double lower = cornerY + (lowerApex_ - cornerMid) * shape;
        // Closed lids coincide, so no part of the eye shows between them.
        const double opening =
            smoothStep(0.0, pixel, y - upper) * smoothStep(0.0, pixel, lower - y);

        double value = 0.0;
        if (opening < 1.0) {
            value = skin(x, y, t, cornerY, cornerMid);
        }
        if (opening > 0.0) {
            value = mix(value, eyeball(x, y, upper, lower), opening);
        }
        // The lid margins: a dark rim along each lid between the corners, lashes along the
        // upper one.
        const double corners = smoothStep(1.1, 0.9, std::fabs(t));
        value *= 1.0 - corners * 0.15 * std::exp(-square((y - upper) / 0.35));
        value *= 1.0 - corners * 0.1 * std::exp(-square((y - lower) / 0.3));
        const double aboveLid = upper - y;
        if (aboveLid > -0.3 && aboveLid < kLashLength && std::fabs(t) < 1.0) {
            value =
                mix(value, kLash, lash(x * nasal_, aboveLid) * smoothStep(1.0, 0.8, std::fabs(t)));
        }
        return value;
    }

  private:
    struct Streak {
        double phase = 0.0;
        double twist = 0.0;
    };

    // How much of a lash covers the point `along` the lid, `aboveLid` above its margin: thin
    // strands slanting towards the temple, each of its own length and darkness.
    double lash(double along, double aboveLid) const {
        const double slanted = along / kLashSpacing + 0.45 * aboveLid;
        const double cell = std::floor(slanted);
        const uint64_t bits =
            mixBits(lashSeed_ ^ static_cast<uint64_t>(static_cast<int64_t>(cell)));
        const double offset = 0.25 + 0.5 * static_cast<double>(bits & 0xFFFF) / 65535.0;
        const double length =
            kLashLength * (0.5 + 0.5 * static_cast<double>((bits >> 16) & 0xFFFF) / 65535.0);
        const double strength = 0.5 + 0.45 * static_cast<double>((bits >> 32) & 0xFFFF) / 65535.0;
        const double distance = std::fabs(slanted - cell - offset) * kLashSpacing;
        return strength * smoothStep(kLashWidth, 0.0, distance) * smoothStep(-0.3, 0.0, aboveLid) *
               smoothStep(length, 0.6 * length, aboveLid);
    }

    double skin(double x, double y, double t, double cornerY, double cornerMid) const {
        double value = kSkin + 14.0 * skin_.at(x / 3.0, y / 3.0) +
                       6.0 * skin_.at(x / 0.7, y / 0.7) + 4.0 * skin_.at(x / 0.18, y / 0.18);
        value += 10.0 * y / kFieldHeight;  // the cheek below catches more light than the brow
        // The crease above the upper lid stays where it is when the lid closes.
        const double crease = cornerY + (kUpperLidOpen - kCreaseAboveLid - cornerMid) *
                                            std::pow(std::max(0.0, 1.0 - t * t), 0.7);
        value -= 26.0 * std::exp(-square((y - crease) / 1.1)) * smoothStep(1.1, 0.7, std::fabs(t));
        return value;
    }

    double eyeball(double x, double y, double upper, double lower) const {
        const double pixel = 1.0 / scale_;
        const double fromCentre = (x * x + y * y) / (kEyeballRadius * kEyeballRadius);
        double value = kSclera - 60.0 * fromCentre + 5.0 * eye_.at(x / 1.5, y / 1.5);

        // Position in the iris plane, where the iris and the pupil are circles.
        const double qx = x - pupilX_, qy = (y - pupilY_) / kCameraTilt;
        const double along = (qx * dirX_ + qy * dirY_) / narrowing_;
        const double across = -qx * dirY_ + qy * dirX_;
        const double radius = std::hypot(along, across);
        if (radius < kIrisRadius + 2.0 * pixel) {
            const double iris = irisAt(along, across, radius);
            value = mix(value, iris, smoothStep(kIrisRadius + pixel, kIrisRadius - pixel, radius));
            const double pupil = kPupil + 3.0 * iris_.at(along / 0.5, across / 0.5);
            value = mix(value, pupil,
                        smoothStep(pupilRadius_ + 0.7 * pixel, pupilRadius_ - 0.7 * pixel, radius));
            // The cornea over the iris mirrors the two lights.
            const double cornea = smoothStep(kIrisRadius, kIrisRadius - 0.5, radius);
            for (double side : {-1.0, 1.0}) {
                const double gx = kGlintShare * pupilX_ + side * kGlintOffsetX;
                const double gy = kGlintShare * pupilY_ + kGlintOffsetY;
                const double distance2 = square(x - gx) + square(y - gy);
                value += cornea * (450.0 * std::exp(-distance2 / (2.0 * square(kGlintSigma))) +
                                   40.0 * std::exp(-distance2 / (2.0 * square(3.0 * kGlintSigma))));
            }
        }
        // The upper lid shades the eye just below it, the lower lid a little.
        value *= 1.0 - 0.3 * std::exp(-std::max(0.0, y - upper) / 0.9);
        value *= 1.0 - 0.15 * std::exp(-std::max(0.0, lower - y) / 0.4);
        return value;
    }

    double irisAt(double along, double across, double radius) const {
        const double angle = std::atan2(across, along);
        double value = kIris + 7.0 * iris_.at(along / 0.35, across / 0.35);
        const int frequencies[3] = {19, 31, 47};
        const double amplitudes[3] = {6.0, 4.0, 3.0};
        for (int i = 0; i < 3; ++i) {
            value += amplitudes[i] * std::sin(frequencies[i] * angle + streaks_[i].phase +
                                              streaks_[i].twist * radius);
        }
        value += 12.0 * std::exp(-square((radius - pupilRadius_ - 1.4) / 0.45));  // collarette
        value -= 10.0 * std::exp(-square((radius - pupilRadius_ - 0.15) / 0.2));  // pupil rim
        value -= 25.0 * smoothStep(kIrisRadius - 1.3, kIrisRadius, radius);       // limbus
        return value;
    }

    Sides sides_;
    double scale_;  // pixels per millimetre
    double nasal_;  // +1 when the nose is to the right of the image, -1 when to the left
    double pupilRadius_;
    double open_;  // 0 closed to 1 wide open
    double upperApex_, lowerApex_;
    double pupilX_ = 0.0, pupilY_ = 0.0;  // pupil centre
    double dirX_ = 1.0, dirY_ = 0.0;      // direction the eye turned, unit length
    double narrowing_ = 1.0;
    Streak streaks_[3];
    ValueNoise skin_, eye_, iris_;
    uint64_t lashSeed_;
};

// Roughly normal noise with standard deviation 1, from one draw: the sum of four 16-bit
// uniforms.
double sensorNoise(Random& random) {
    const uint64_t bits = random.next();
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<double>((bits >> (16 * i)) & 0xFFFF) / 65535.0;
    }
    return (sum - 2.0) * 1.7320508075688772;  // the sum's deviation is sqrt(4 / 12)
}

void putU16(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    out[offset] = static_cast<uint8_t>(value);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void putU32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

EyeImageGeometry eyeImageGeometry(const EyeImageParams& params) {
    const Sides sides = sidesOf(params);
    EyeImageGeometry geometry;
    geometry.pixelsPerMm = pixelsPerMm(sides);
    geometry.pupilCentreX = clampd(finiteOr(params.pupilX, 0.5), 0.0, 1.0) * sides.width;
    geometry.pupilCentreY = clampd(finiteOr(params.pupilY, 0.5), 0.0, 1.0) * sides.height;
    geometry.pupilRadius =
        0.5 * clampd(finiteOr(params.pupilDiameter, 3.6), kMinPupilDiameter, kMaxPupilDiameter) *
        geometry.pixelsPerMm;
    geometry.irisRadius = kIrisRadius * geometry.pixelsPerMm;
    return geometry;
}

std::vector<uint8_t> renderEyeImage(const EyeImageParams& params) {
    const Scene scene(params);
    const Sides sides = scene.sides();
    const double scale = scene.scale();
    const double halfDiagonal2 = 0.25 * (square(sides.width) + square(sides.height));
    std::vector<uint8_t> pixels(static_cast<size_t>(sides.width) * sides.height);
    Random random(params.noiseSeed);
    for (int row = 0; row < sides.height; ++row) {
        const double py = row + 0.5 - 0.5 * sides.height;
        for (int column = 0; column < sides.width; ++column) {
            const double px = column + 0.5 - 0.5 * sides.width;
            double value = scene.shade(px / scale, py / scale);
            value *= kExposure * (1.0 - kVignetting * (px * px + py * py) / halfDiagonal2);
            const double sigma =
                std::sqrt(kReadNoise * kReadNoise + kShotNoise * std::max(0.0, value));
            value += sigma * sensorNoise(random);
            pixels[static_cast<size_t>(row) * sides.width + column] =
                static_cast<uint8_t>(std::lround(clampd(value, 0.0, 255.0)));
        }
    }
    return pixels;
}

std::vector<uint8_t> encodeGreyBmp(const std::vector<uint8_t>& pixels, int width, int height) {
    if (width < kMinImageSide || width > kMaxImageSide || height < kMinImageSide ||
        height > kMaxImageSide ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return {};
    }
    constexpr size_t kFileHeader = 14, kInfoHeader = 40, kPalette = 256 * 4;
    constexpr size_t kDataOffset = kFileHeader + kInfoHeader + kPalette;
    const size_t stride = (static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    const size_t dataSize = stride * static_cast<size_t>(height);
    std::vector<uint8_t> out(kDataOffset + dataSize, 0);

    out[0] = 'B';
    out[1] = 'M';
    putU32(out, 2, static_cast<uint32_t>(out.size()));
    putU32(out, 10, static_cast<uint32_t>(kDataOffset));
    putU32(out, 14, static_cast<uint32_t>(kInfoHeader));
    putU32(out, 18, static_cast<uint32_t>(width));
    putU32(out, 22, static_cast<uint32_t>(height));  // positive: the bottom row comes first
    putU16(out, 26, 1);                              // planes
    putU16(out, 28, 8);                              // bits per pixel
    putU32(out, 30, 0);                              // no compression
    putU32(out, 34, static_cast<uint32_t>(dataSize));
    putU32(out, 38, 2835);  // 72 dots per inch, in pixels per metre
    putU32(out, 42, 2835);
    putU32(out, 46, 256);  // palette entries
    putU32(out, 50, 0);    // all of them matter
    for (size_t i = 0; i < 256; ++i) {
        const auto grey = static_cast<uint8_t>(i);
        out[kFileHeader + kInfoHeader + 4 * i] = grey;  // blue, green, red, reserved
        out[kFileHeader + kInfoHeader + 4 * i + 1] = grey;
        out[kFileHeader + kInfoHeader + 4 * i + 2] = grey;
    }
    for (int row = 0; row < height; ++row) {
        const uint8_t* source = pixels.data() + static_cast<size_t>(height - 1 - row) * width;
        std::copy(source, source + width, out.begin() + kDataOffset + row * stride);
    }
    return out;
}

}  // namespace trakora_sim
