// Eye images of calibration points, written where the host's eye-image collector looks for
// them: one folder per calibration below the image folder, one file per eye and point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "eye_image.h"

namespace trakora_sim {

// Points outside 1 to kMaxImagePoint get no image: their number would not fit the file name.
constexpr int kMaxImagePoint = 999;
constexpr int kMaxCalibrationFolder = 9999;

// What one eye's image of one calibration point needs; a copy travels to the thread that
// completes the point, so writing it shares nothing.
struct PointCapture {
    std::filesystem::path folder;  // the calibration's folder
    uint64_t seed = 1;             // the simulator's seed
    int calibration = 1;           // counts calibrations since the library was loaded or reset
    int eye = 1;                   // 1 or 2
    int point = 1;                 // 1 to kMaxImagePoint
    float targetX = 0.0f;          // the calibration target the user looks at
    float targetY = 0.0f;
    int width = 320;
    int height = 240;
};

// Replaces the earlier calibrations' folders below `root` with the next one: removes every
// "calib_NNNN" folder there and creates the folder one past the highest number found ("calib_0001"
// after "calib_9999"), and `root` itself if need be. Other entries of `root` stay. Returns the new
// folder's path, or an empty path (reported on standard error) when no folder could be made.
std::filesystem::path newCalibrationFolder(const std::filesystem::path& root);

// "left_p001.bmp" for eye 1 and point 1, "right_p012.bmp" for eye 2 and point 12.
std::string imageFileName(int eye, int point);

// The picture of a capture: the simulated eyes of the calibration's gaze model, seeded by the
// seed and the calibration, looking at the target at the point's moment of the calibration.
// The same capture always gives the same parameters.
EyeImageParams captureParams(const PointCapture& capture);

// Renders the capture's image and writes it into its folder under a temporary name, then
// renames it into place, so the file never shows under its own name half written. Returns
// false, after a note on standard error, when it could not; never throws.
bool writePointImage(const PointCapture& capture) noexcept;

}  // namespace trakora_sim
