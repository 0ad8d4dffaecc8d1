/*
 * Builds one SVG document in memory and writes it to a file. writeReport draws a title and each
 * stage's status, then places the charts at fixed positions on a 1000 by 1230 canvas: x and y gaze
 * traces sharing one legend, the targets with the raw gaze around them, up to six eye images
 * embedded as base64 PNG, and the image pipeline's timeline. Every helper writes to the same
 * stream and takes its position and size as arguments. Scale maps data values to pixels, and text
 * escapes its content for XML. The result is an empty string on success, or a message when the
 * file cannot be written.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "eye_image_png.h"

namespace demo {

namespace {

// Canvas width; the full-width charts start at x 20 and are 960 wide, leaving a 20-pixel margin on
// each side.
constexpr int kWidth = 1000;
// Upper bound on embedded images, laid out three per row over two rows.
constexpr size_t kImagesShown = 6;

const char* const kRawColour = "#9a9a9a";
const char* const kWindowedColour = "#1f6fd1";
const char* const kHoldColour = "#e07b00";
const char* const kTargetColour = "#d11f3a";

// One decimal is enough for pixel coordinates, so 123.456 becomes "123.5".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Replaces the four characters that would break element text or a double-quoted attribute; every
// attribute written here uses double quotes.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Standard base64 with '=' padding, four digits for every three bytes: "Ma" is 0x4D6100, which
// gives digits 19, 22 and 4, so "TWE=", and a lone "M" gives "TQ==".
std::string base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Only whole triples are handled here; one or two leftover bytes are padded below.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += kDigits[n & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += kDigits[n >> 18];
        out += kDigits[(n >> 12) & 63];
        out += two ? kDigits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Maps a value range onto a pixel range.
struct Scale {
    // Linear map from [from0, from1] to [to0, to1], so Scale{0, 2, 70, 950}(1) = 70 + 1 * 880 / 2
    // = 510. An empty source range maps to the middle of the target range instead of dividing by
    // zero.
    double from0, from1, to0, to1;
    double operator()(double v) const {
        return from1 == from0 ? (to0 + to1) / 2 : to0 + (v - from0) * (to1 - to0) / (from1 - from0);
    }
};

// The y coordinate is the text's baseline. extra is inserted verbatim as attributes; only content
// is escaped.
void text(std::ostream& svg, double x, double y, const std::string& content, int size = 12,
          const char* extra = "") {
    svg << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" font-size=\"" << size << "\" "
        << extra << ">" << escapeXml(content) << "</text>\n";
}

// The title sits 8 pixels above the box, so callers leave room for it above y.
void frame(std::ostream& svg, double x, double y, double w, double h, const std::string& title) {
    svg << "<rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\"" << number(w)
        << "\" height=\"" << number(h) << "\" fill=\"#ffffff\" stroke=\"#c8c8c8\"/>\n";
    text(svg, x, y - 8, title, 14, "font-weight=\"bold\"");
}

void legend(std::ostream& svg, double x, double y,
            const std::vector<std::pair<const char*, std::string>>& entries) {
    for (const auto& entry : entries) {
        svg << "<rect x=\"" << number(x) << "\" y=\"" << number(y - 9) << "\" width=\"14\" "
            << "height=\"4\" fill=\"" << entry.first << "\"/>\n";
        text(svg, x + 18, y - 3, entry.second, 11);
        x += 26 + 6.5 * static_cast<double>(entry.second.size());
    }
}

// One coordinate of the gaze over time: raw and both smoothing modes.
void traceChart(std::ostream& svg, const DemoContext& context, bool useX, double x, double y,
                double w, double h) {
    frame(svg, x, y, w, h, useX ? "Gaze x over time (combined gaze)" : "Gaze y over time");
    const std::vector<TracePoint>* traces[] = {&context.raw, &context.windowed,
                                               &context.fixationHold};
    const char* colours[] = {kRawColour, kWindowedColour, kHoldColour};
    // With the extremes seeded at plus and minus 1e9, vMin stays above vMax only when all three
    // traces are empty.
    double tMax = 0, vMin = 1e9, vMax = -1e9;
    for (const auto* trace : traces) {
        for (const TracePoint& p : *trace) {
            tMax = std::max(tMax, p.seconds);
            const double v = useX ? p.x : p.y;
            vMin = std::min(vMin, v);
            vMax = std::max(vMax, v);
        }
    }
    if (vMin > vMax) {
        text(svg, x + 10, y + 20, "no gaze samples");
        return;
    }
    // Adds an 8% margin above and below, and the 1e-6 keeps the range nonzero for a flat trace: a
    // span of 0.5 gets 0.04 on each side.
    const double pad = (vMax - vMin) * 0.08 + 1e-6;
    // Time starts at 0 on every trace. The left 50 pixels hold the value labels, and a tMax of 0
    // puts every point in the middle.
    const Scale sx{0, tMax, x + 50, x + w - 10};
    // The pixel range runs bottom to top so larger values plot higher, leaving 22 pixels at the
    // bottom for the time labels.
    const Scale sy{vMin - pad, vMax + pad, y + h - 22, y + 8};
    // Raw is drawn first and thinner, so the two smoothed lines lie on top of it.
    for (int i = 0; i < 3; ++i) {
        svg << "<polyline fill=\"none\" stroke=\"" << colours[i] << "\" stroke-width=\""
            << (i == 0 ? "1" : "1.6") << "\" points=\"";
        for (const TracePoint& p : *traces[i]) {
            svg << number(sx(p.seconds)) << "," << number(sy(useX ? p.x : p.y)) << " ";
        }
        svg << "\"/>\n";
    }
    char label[32];
    std::snprintf(label, sizeof label, "%.3f", vMax);
    text(svg, x + 4, sy(vMax) + 4, label, 10);
    std::snprintf(label, sizeof label, "%.3f", vMin);
    text(svg, x + 4, sy(vMin) + 4, label, 10);
    // A tick every 0.5 s. The 1e-9 slack keeps a tick at exactly tMax: a tMax of 2.0 gives 0, 0.5,
    // 1.0, 1.5 and 2.0.
    for (double t = 0; t <= tMax + 1e-9; t += 0.5) {
        std::snprintf(label, sizeof label, "%.1f s", t);
        text(svg, sx(t) - 10, y + h - 6, label, 10);
    }
}

void targetChart(std::ostream& svg, const DemoContext& context, double x, double y, double size) {
    frame(svg, x, y, size, size, "Calibration targets and the gaze");
    // The bounds start at -0.3 to 0.3 and widen to fit every target and raw sample. Both axes
    // share them, so the square keeps the gaze plane's proportions.
    double lo = -0.3, hi = 0.3;
    for (const Target& t : context.targets) {
        lo = std::min({lo, static_cast<double>(t.x), static_cast<double>(t.y)});
        hi = std::max({hi, static_cast<double>(t.x), static_cast<double>(t.y)});
    }
    for (const TracePoint& p : context.raw) {
        lo = std::min({lo, static_cast<double>(p.x), static_cast<double>(p.y)});
        hi = std::max({hi, static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    // The 20-pixel inset keeps the target markers, which are 13 pixels wide on each side, inside
    // the frame.
    const Scale sx{lo, hi, x + 20, x + size - 20};
    const Scale sy{lo, hi, y + size - 20, y + 20};  // up is up
    // Faint lines mark zero on each axis.
    svg << "<line x1=\"" << number(sx(0)) << "\" y1=\"" << number(y) << "\" x2=\"" << number(sx(0))
        << "\" y2=\"" << number(y + size) << "\" stroke=\"#eeeeee\"/>\n";
    svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(sy(0)) << "\" x2=\""
        << number(x + size) << "\" y2=\"" << number(sy(0)) << "\" stroke=\"#eeeeee\"/>\n";
    // Samples are drawn before the targets, so the target rings stay visible on top.
    for (const TracePoint& p : context.raw) {
        svg << "<circle cx=\"" << number(sx(p.x)) << "\" cy=\"" << number(sy(p.y))
            << "\" r=\"1.6\" fill=\"" << kRawColour << "\" fill-opacity=\"0.6\"/>\n";
    }
    int index = 1;
    for (const Target& t : context.targets) {
        const double cx = sx(t.x), cy = sy(t.y);
        svg << "<circle cx=\"" << number(cx) << "\" cy=\"" << number(cy)
            << "\" r=\"9\" fill=\"none\" "
            << "stroke=\"" << kTargetColour << "\" stroke-width=\"2\"/>\n"
            << "<path d=\"M" << number(cx - 13) << "," << number(cy) << "h26M" << number(cx) << ","
            << number(cy - 13) << "v26\" stroke=\"" << kTargetColour << "\"/>\n";
        // Targets are numbered from 1, in the order context.targets holds them.
        text(svg, cx + 12, cy - 10, std::to_string(index++), 12,
             ("fill=\"" + std::string(kTargetColour) + "\"").c_str());
    }
    legend(svg, x + 10, y + size + 18,
           {{kTargetColour, "target (as the tracker got it)"}, {kRawColour, "raw gaze samples"}});
}

// Cells are 162 wide and 142 tall, three per row: image 4 goes in column 1 of row 1, at x + 172, y
// + 154.
void imageGrid(std::ostream& svg, const DemoContext& context, double x, double y) {
    frame(svg, x, y, 500, 300, "Eye images of this calibration (simulated tracker)");
    const size_t shown = std::min(kImagesShown, context.eyeImages.size());
    for (size_t i = 0; i < shown; ++i) {
        GreyImage image;
        std::string why;
        const double cx = x + 10 + static_cast<double>(i % 3) * 162;
        const double cy = y + 12 + static_cast<double>(i / 3) * 142;
        // With no '/' in the path, rfind returns npos and npos + 1 wraps to 0, so the whole path
        // is used as the name.
        const std::string name = context.eyeImages[i].substr(context.eyeImages[i].rfind('/') + 1);
        // An unreadable image leaves its reason in its cell, and the remaining images are still
        // drawn.
        if (!readGreyBmp(context.eyeImages[i], image, &why)) {
            text(svg, cx, cy + 60, name + ": " + why, 10);
            continue;
        }
        // halve is applied until the width is at most 160, two pixels under the cell width.
        while (image.width > 160) {
            image = halve(image);
        }
        // The PNG bytes are embedded as a data URI, so the SVG needs no files beside it.
        svg << "<image x=\"" << number(cx) << "\" y=\"" << number(cy) << "\" width=\""
            << image.width << "\" height=\"" << image.height << "\" href=\"data:image/png;base64,"
            << base64(encodeGreyPng(image)) << "\"/>\n";
        text(svg, cx, cy + image.height + 12, name, 10);
    }
    if (shown == 0) {
        text(svg, x + 10, y + 30, "no eye images");
    }
}

// The frame grows 22 pixels per step, with at least one row so the empty-log message fits.
void timelineChart(std::ostream& svg, const DemoContext& context, double x, double y, double w) {
    const double rowHeight = 22;
    const double h =
        30 + rowHeight * static_cast<double>(std::max<size_t>(1, context.timeline.size()));
    frame(svg, x, y, w, h, "Image pipeline, from the client's log (ms after the notification)");
    if (context.timeline.empty()) {
        text(svg, x + 10, y + 20, "no pipeline steps in the log");
        return;
    }
    double end = 0;
    for (const TimelineStep& step : context.timeline) {
        end = std::max(end, step.end);
    }
    // The floor of 0.001 keeps the time range nonzero when every step ends at 0.
    end = std::max(end, 0.001);
    // The left 110 pixels hold the step names, and the right 70 hold the range labels.
    const Scale sx{0, end, x + 110, x + w - 70};
    const char* colours[] = {"#6a51a3", "#1f6fd1", "#2c9f5a", "#e07b00", "#d11f3a", "#7f7f7f"};
    for (size_t i = 0; i < context.timeline.size(); ++i) {
        const TimelineStep& step = context.timeline[i];
        const double rowY = y + 10 + rowHeight * static_cast<double>(i);
        text(svg, x + 8, rowY + 13, step.step, 12);
        const double left = sx(step.start);
        // Steps are at least 2 pixels wide, so instantaneous steps stay visible.
        const double width = std::max(2.0, sx(step.end) - left);
        svg << "<rect x=\"" << number(left) << "\" y=\"" << number(rowY + 2) << "\" width=\""
            << number(width) << "\" height=\"14\" fill=\"" << colours[i % 6] << "\"/>\n";
        char label[48];
        // Times are stored in seconds and labelled in milliseconds: a start of 0.0123 and an end
        // of 0.0456 give "12-46 ms".
        std::snprintf(label, sizeof label, "%.0f-%.0f ms", step.start * 1000, step.end * 1000);
        text(svg, left + width + 4, rowY + 13, label, 10);
    }
}

}  // namespace

std::string writeReport(const DemoContext& context, const std::vector<StageReport>& reports,
                        const std::string& path) {
    std::ostringstream svg;
    const double height = 1230;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << height << "\" viewBox=\"0 0 " << kWidth << " " << height
        << "\" font-family=\"sans-serif\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#f7f7f7\"/>\n";
    text(svg, 20, 30, "Eye tracker host software: demo report", 20, "font-weight=\"bold\"");
    std::string stages;
    for (const StageReport& report : reports) {
        // Each stage becomes "name ok" or "name FAILED", so the line reads like "device ok
        // smoothing FAILED   ".
        stages += report.stage + (report.ok ? " ok" : " FAILED") + "   ";
    }
    text(svg, 20, 50, stages, 12);

    // Fixed layout: x trace at y 80, y trace at 310, their shared legend at 505, targets and
    // images side by side at 540, timeline at 1050.
    traceChart(svg, context, true, 20, 80, 960, 200);
    traceChart(svg, context, false, 20, 310, 960, 170);
    legend(svg, 30, 505,
           {{kRawColour, "raw"},
            {kWindowedColour, "mode 0, windowed"},
            {kHoldColour, "mode 1, fixation hold"}});
    targetChart(svg, context, 20, 540, 440);
    imageGrid(svg, context, 480, 540);
    timelineChart(svg, context, 20, 1050, 960);
    svg << "</svg>\n";

    // An existing file is overwritten, and binary mode keeps newlines as written.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << svg.str();
    file.close();
    // After close, the stream's state covers a failed open, write or close, and any of them yields
    // the message.
    return file ? std::string() : "cannot write " + path;
}

}  // namespace demo
