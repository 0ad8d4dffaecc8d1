#include "eye_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "gaze_model.h"

namespace trakora_sim {
namespace {

namespace fs = std::filesystem;

constexpr char kFolderPrefix[] = "calib_";
constexpr int kFolderDigits = 4;

// The calibration's time line: the user reaches point n at n times this, looks at its target
// for kSettleSeconds, and the camera takes the picture. Points past kTimedPoints share the last
// moment, so a large point number costs no more than that.
constexpr double kPointSeconds = 1.5;
constexpr double kSettleSeconds = 0.3;
constexpr int kTimedPoints = 100;
constexpr double kModelStep = 1.0 / 120.0;

uint64_t mixSeed(uint64_t seed, uint64_t value) {
    return Random(seed ^ (value * 0xD1B54A32D192ED03ull)).next();
}

// The number of a folder named "calib_" and four digits, else 0.
int calibrationNumber(const std::string& name) {
    const size_t prefix = sizeof kFolderPrefix - 1;
    if (name.size() != prefix + kFolderDigits || name.compare(0, prefix, kFolderPrefix) != 0) {
        return 0;
    }
    int number = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string folderName(int number) {
    char name[32];  // room for any int, though numbers stop at kMaxCalibrationFolder
    std::snprintf(name, sizeof name, "%s%04d", kFolderPrefix, number);
    return name;
}

void report(const char* what, const fs::path& path, const char* reason) noexcept {
    try {
        std::fprintf(stderr, "trakora_sim: %s %s: %s\n", what, path.string().c_str(), reason);
    } catch (...) {
        std::fprintf(stderr, "trakora_sim: %s: %s\n", what, reason);
    }
}

float finiteTarget(float value) {
    return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

}  // namespace

fs::path newCalibrationFolder(const fs::path& root) {
    std::error_code error;
    fs::create_directories(root, error);
    if (error) {
        report("cannot create the image folder", root, error.message().c_str());
        return {};
    }
    int highest = 0;
    std::vector<fs::path> earlier;
    fs::directory_iterator entry(root, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const int number = calibrationNumber(entry->path().filename().string());
        std::error_code kindError;
        if (number > 0 && entry->is_directory(kindError) && !entry->is_symlink(kindError)) {
            highest = std::max(highest, number);
            earlier.push_back(entry->path());
        }
    }
    if (error) {
        report("cannot list the image folder", root, error.message().c_str());
        return {};
    }
    // A tracker keeps only the latest calibration's pictures: the earlier folders go, so a pack
    // made from the image folder holds this calibration alone. Anything else there stays.
    for (const fs::path& folder : earlier) {
        fs::remove_all(folder, error);
        if (error) {
            report("cannot remove the earlier calibration", folder, error.message().c_str());
        }
    }
    // Numbers go on, so a folder's name tells calibrations apart, and start again at 1 after the
    // last; another process may take a number meanwhile, then the next one is tried.
    for (int tried = 0; tried < kMaxCalibrationFolder; ++tried) {
        const int number = (highest + tried) % kMaxCalibrationFolder + 1;
        const fs::path folder = root / folderName(number);
        if (fs::create_directory(folder, error)) {
            return folder;
        }
        if (error && !fs::exists(folder)) {
            report("cannot create the calibration folder", folder, error.message().c_str());
            return {};
        }
    }
    report("no calibration folder number left in", root, "calib_0001 to calib_9999 exist");
    return {};
}

std::string imageFileName(int eye, int point) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_p%03d.bmp", eye == 2 ? "right" : "left",
                  std::clamp(point, 0, kMaxImagePoint));
    return name;
}

EyeImageParams captureParams(const PointCapture& capture) {
    GazeModel model(mixSeed(capture.seed, static_cast<uint64_t>(capture.calibration)));
    const int moment = std::clamp(capture.point, 1, kTimedPoints);
    const auto settle = static_cast<int>(std::lround(kSettleSeconds / kModelStep));
    const auto before = static_cast<int>(std::lround(moment * kPointSeconds / kModelStep)) - settle;
    for (int i = 0; i < before; ++i) {
        model.advance(kModelStep);
    }
    model.fixate(finiteTarget(capture.targetX), finiteTarget(capture.targetY),
                 2.0 * kSettleSeconds);
    for (int i = 0; i < settle; ++i) {
        model.advance(kModelStep);
    }
    EyeAppearance eyes[2];
    model.appearance(eyes);
    const EyeAppearance& eye = eyes[capture.eye == 2 ? 1 : 0];

    EyeImageParams params;
    params.width = capture.width;
    params.height = capture.height;
    params.eye = capture.eye == 2 ? 2 : 1;
    params.pupilX = eye.pupilX;
    params.pupilY = eye.pupilY;
    params.pupilDiameter = eye.pupilDiameter;
    params.openness = eye.openness;
    // One face per seed and eye; a new frame of sensor noise for every picture.
    params.textureSeed = mixSeed(capture.seed, static_cast<uint64_t>(params.eye));
    params.noiseSeed =
        mixSeed(mixSeed(params.textureSeed, static_cast<uint64_t>(capture.calibration)),
                static_cast<uint64_t>(capture.point));
    return params;
}

bool writePointImage(const PointCapture& capture) noexcept {
    fs::path target;
    fs::path temporary;
    try {
        const std::string name = imageFileName(capture.eye, capture.point);
        target = capture.folder / name;
        // Hidden, and only renamed to its own name once whole.
        temporary = capture.folder / ("." + name + ".tmp");
        const EyeImageParams params = captureParams(capture);
        const std::vector<uint8_t> bytes =
            encodeGreyBmp(renderEyeImage(params), params.width, params.height);
        if (bytes.empty()) {
            throw std::system_error(std::make_error_code(std::errc::invalid_argument));
        }
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                throw std::system_error(std::make_error_code(std::errc::io_error));
            }
        }
        fs::rename(temporary, target);
        return true;
    } catch (const std::exception& failure) {
        std::error_code ignored;
        if (!temporary.empty()) {
            fs::remove(temporary, ignored);
        }
        report("cannot write the eye image", target.empty() ? capture.folder : target,
               failure.what());
    } catch (...) {
        report("cannot write the eye image", capture.folder, "unknown failure");
    }
    return false;
}

}  // namespace trakora_sim
