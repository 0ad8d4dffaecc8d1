// Synthetic infrared eye-camera crops and the grey-scale BMP files they are stored in.
//
// renderEyeImage is a pure function: the same parameters always give the same pixels, on any
// thread. It draws what a head-mounted tracker's eye camera sees under its infrared lights: skin
// around the eye, the sclera, a textured iris with a dark pupil, the eyelids with their lashes,
// the corneal reflections of two lights, and the camera's noise.
#pragma once

#include <cstdint>
#include <vector>

namespace trakora_sim {

// Image sides the renderer accepts, in pixels.
constexpr int kMinImageSide = 32;
constexpr int kMaxImageSide = 1024;

struct EyeImageParams {
    int width = 320;  // pixels, kMinImageSide to kMaxImageSide
    int height = 240;
    int eye = 1;  // 1, the left eye, or 2, the right one: their images mirror each other
    // Pupil centre normalised to the image (0 to 1, 0.5 the middle), as gaze records give it.
    float pupilX = 0.5f;
    float pupilY = 0.5f;
    float pupilDiameter = 3.6f;  // millimetres, 1 to 8
    float openness = 92.0f;      // percent: 0 closed, 100 wide open
    // Skin and iris texture: the same value gives the same face, as for one person's eye.
    uint64_t textureSeed = 1;
    // Sensor noise: a new value gives a new frame of the same scene.
    uint64_t noiseSeed = 1;
};

// Where the renderer draws the eye, so a caller can find its parts in the pixels.
struct EyeImageGeometry {
    double pixelsPerMm = 0.0;
    double pupilCentreX = 0.0;  // pixels from the left edge
    double pupilCentreY = 0.0;  // pixels from the top edge
    double pupilRadius = 0.0;   // pixels, across the line of sight
    double irisRadius = 0.0;
};

EyeImageGeometry eyeImageGeometry(const EyeImageParams& params);

// One byte per pixel, 0 black to 255 white, rows from the top, width * height bytes. Values out
// of range are brought into it (sides, diameter and openness clamped, a non-finite position
// taken as the middle).
std::vector<uint8_t> renderEyeImage(const EyeImageParams& params);

// The bytes of an uncompressed 8-bit BMP file with a 256-entry grey palette holding `pixels`
// (rows from the top, as renderEyeImage makes them). Empty when the sides are out of range or
// `pixels` does not hold width * height bytes. docs/eye-image-bmp.md describes the layout.
std::vector<uint8_t> encodeGreyBmp(const std::vector<uint8_t>& pixels, int width, int height);

}  // namespace trakora_sim
