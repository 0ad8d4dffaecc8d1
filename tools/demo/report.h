// The demo's SVG report: the gaze trace raw and smoothed, the calibration targets with the gaze
// around them, a few of the tracker's eye images and the image pipeline's timeline. Hand-written
// SVG, no external files: the images are embedded as PNG data.
#pragma once

#include <string>
#include <vector>

#include "demo_context.h"

namespace demo {

// Writes the report to path. Returns an empty string, or why it could not.
std::string writeReport(const DemoContext& context, const std::vector<StageReport>& reports,
                        const std::string& path);

}  // namespace demo
