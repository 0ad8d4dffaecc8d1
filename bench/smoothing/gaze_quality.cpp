// Quality comparison of the optimizer's gaze filters.
//
// A synthetic gaze stream with known truth (fixations with Gaussian noise, saccades of chosen
// amplitudes, blinks that leave gaps, single outliers) at 120 and 250 Hz, fixed seed, goes
// through: the raw input, mode 0 (windowed filter), mode 1 (fixation-hold filter) and a
// 1-euro filter, the peer most applications use today. The standard eye-tracking data-quality
// measures are printed as a Markdown table, and one stretch of the 120 Hz trace is written as
// an SVG plot.
//
//   gaze_quality [--svg <file>]        (default gaze_quality_trace.svg)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "glidemere/gaze_optimize_api.h"
#include "one_euro_filter.h"

namespace {

// The stream. Coordinates are screen units (0..1); the companion is the same eye movement as
// the eye camera sees it, in pixels (500 per unit), with its own, smaller noise.
constexpr uint32_t kSeed = 20190102;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDurationSeconds = 60.0;
constexpr double kGazeNoise = 0.004;  // standard deviation per axis, screen units
constexpr double kCameraNoise = 0.5;  // standard deviation per axis, pixels
constexpr double kPixelsPerUnit = 500.0;
const double kAmplitudes[] = {0.05, 0.1, 0.2, 0.3};
constexpr double kOutlierChance = 0.01;  // per fixation sample
constexpr double kBlinkChance = 0.1;     // per fixation

// Filter settings, the same in time units at both rates.
constexpr float kScale = 0.03f;  // jump threshold 0.03 over the range 0..1
constexpr float kDecay = 0.01f;
constexpr int kMaxGapMs = 100;
constexpr double kEuroMinCutoffHz = 1.0;
constexpr double kEuroBeta = 3.0;
constexpr double kEuroDerivativeCutoffHz = 1.0;

struct Sample {
    uint64_t micros;
    double trueX, trueY;
    float x, y;    // what the tracker reports
    float cx, cy;  // companion, pixels
    int fixation;  // index of the fixation the sample belongs to, -1 during a saccade
    double msSinceFixationStart;
    bool outlier;
    double outlierOffset;
    bool afterGap;  // the previous sample is missing (blink)
};

struct Saccade {
    size_t onset;  // first sample of the movement
    double fromX, fromY, toX, toY, amplitude;
    size_t fixationEnd;  // one past the last sample of the fixation that follows
};

struct Stream {
    double rateHz;
    std::vector<Sample> samples;
    std::vector<Saccade> saccades;
};

Stream generate(double rateHz, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gaussian(0.0, 1.0);
    Stream stream;
    stream.rateHz = rateHz;
    const double periodMs = 1000.0 / rateHz;
    const auto micros = [&](size_t tick) {
        return static_cast<uint64_t>(std::floor(static_cast<double>(tick) * 1e6 / rateHz)) +
               1000000;
    };

    size_t tick = 0;
    double x = 0.5, y = 0.5;
    int fixation = 0;
    bool gapPending = false;
    const auto emit = [&](double tx, double ty, int fixationIndex, double sinceStart,
                          bool allowOutlier) {
        Sample s{};
        s.micros = micros(tick++);
        s.trueX = tx;
        s.trueY = ty;
        s.x = static_cast<float>(tx + kGazeNoise * gaussian(random));
        s.y = static_cast<float>(ty + kGazeNoise * gaussian(random));
        s.cx = static_cast<float>(tx * kPixelsPerUnit + kCameraNoise * gaussian(random));
        s.cy = static_cast<float>(ty * kPixelsPerUnit + kCameraNoise * gaussian(random));
        s.fixation = fixationIndex;
        s.msSinceFixationStart = sinceStart;
        s.afterGap = gapPending;
        gapPending = false;
        if (allowOutlier && uniform(random) < kOutlierChance) {
            const double angle = uniform(random) * 2.0 * kPi;
            const double offset = 0.15 + 0.15 * uniform(random);
            s.x = static_cast<float>(tx + offset * std::cos(angle));
            s.y = static_cast<float>(ty + offset * std::sin(angle));
            s.outlier = true;
            s.outlierOffset = offset;
        }
        stream.samples.push_back(s);
    };

    while (static_cast<double>(tick) * periodMs < kDurationSeconds * 1000.0) {
        // Fixation.
        const double durationMs = 200.0 + 400.0 * uniform(random);
        const int samples = static_cast<int>(durationMs / periodMs);
        const bool blink = uniform(random) < kBlinkChance;
        const int blinkAt = samples / 2;
        const int blinkSamples = static_cast<int>((100.0 + 150.0 * uniform(random)) / periodMs);
        for (int i = 0; i < samples; ++i) {
            if (blink && i == blinkAt) {
                tick += static_cast<size_t>(blinkSamples);  // nothing arrives while the eye is shut
                gapPending = true;
            }
            const bool awayFromEdges = i >= 3 && i + 3 < samples;
            emit(x, y, fixation, i * periodMs, awayFromEdges);
        }
        if (!stream.saccades.empty()) {
            stream.saccades.back().fixationEnd = stream.samples.size();
        }
        ++fixation;

        // Saccade to a target inside the screen.
        const double amplitude = kAmplitudes[random() % 4];
        double toX, toY;
        do {
            const double angle = uniform(random) * 2.0 * kPi;
            toX = x + amplitude * std::cos(angle);
            toY = y + amplitude * std::sin(angle);
        } while (toX < 0.1 || toX > 0.9 || toY < 0.1 || toY > 0.9);
        const double saccadeMs = 20.0 + 100.0 * amplitude;
        const int steps = std::max(1, static_cast<int>(saccadeMs / periodMs));
        stream.saccades.push_back(
            Saccade{stream.samples.size(), x, y, toX, toY, amplitude, stream.samples.size()});
        for (int i = 1; i <= steps; ++i) {
            // Smooth velocity profile: slow start, fast middle, slow landing.
            const double s = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / steps);
            emit(x + (toX - x) * s, y + (toY - y) * s, -1, 0.0, false);
        }
        x = toX;
        y = toY;
    }
    // The last saccade's fixation was cut off by the end of the stream.
    if (!stream.saccades.empty() &&
        stream.saccades.back().fixationEnd <= stream.saccades.back().onset) {
        stream.saccades.pop_back();
    }
    return stream;
}

struct Point {
    double x, y;
};

using Filter = std::function<std::vector<Point>(const Stream&)>;

std::vector<Point> rawOutput(const Stream& stream) {
    std::vector<Point> out;
    for (const Sample& s : stream.samples) {
        out.push_back(Point{s.x, s.y});
    }
    return out;
}

std::vector<Point> optimizerOutput(const Stream& stream, short mode) {
    smooth::GazeOptimizeAPI* optimizer = CreatGazeOptimize();
    const int window = static_cast<int>(stream.rateHz / 10.0);  // 100 ms of samples
    optimizer->configure(kScale, 0.0f, 1.0f, 0.0f, 0.0f, kDecay, kMaxGapMs, 0.0f, window, mode);
    std::vector<Point> out;
    for (const Sample& s : stream.samples) {
        float companion[2] = {s.cx, s.cy};
        float point[2] = {s.x, s.y};
        float weight = 0.0f;
        optimizer->process(companion, point, 0.0f, &weight, s.micros, 0);
        out.push_back(Point{point[0], point[1]});
    }
    DestroyGazeOptimize(optimizer);
    return out;
}

std::vector<Point> oneEuroOutput(const Stream& stream) {
    smoothing_bench::OneEuroFilter2D filter(kEuroMinCutoffHz, kEuroBeta, kEuroDerivativeCutoffHz);
    std::vector<Point> out;
    for (const Sample& s : stream.samples) {
        float point[2] = {s.x, s.y};
        filter.filter(point, s.micros);
        out.push_back(Point{point[0], point[1]});
    }
    return out;
}

struct Quality {
    double precisionRms;        // sample to sample, settled fixations, screen units
    double lagSamples;          // mean samples from saccade onset to within 10 % of the step
    double overshootPercent;    // mean largest excursion beyond the target, % of the step
    double outliersSuppressed;  // share of single outliers kept below 25 % of their offset
    int outliers;
};

double distance(Point a, double x, double y) {
    return std::hypot(a.x - x, a.y - y);
}

Quality measure(const Stream& stream, const std::vector<Point>& out) {
    const std::vector<Sample>& s = stream.samples;
    Quality q{};

    // Precision: consecutive samples of one fixation, at least 100 ms after it began, no gap
    // between them and clear of outliers (those are measured on their own).
    double sumSquares = 0.0;
    int pairs = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        const bool nearOutlier = [&] {
            for (size_t j = (i >= 4 ? i - 4 : 0); j <= i; ++j) {
                if (s[j].outlier) {
                    return true;
                }
            }
            return false;
        }();
        if (s[i].fixation < 0 || s[i].fixation != s[i - 1].fixation || s[i].afterGap ||
            s[i - 1].msSinceFixationStart < 100.0 || nearOutlier) {
            continue;
        }
        const double dx = out[i].x - out[i - 1].x;
        const double dy = out[i].y - out[i - 1].y;
        sumSquares += dx * dx + dy * dy;
        ++pairs;
    }
    q.precisionRms = pairs > 0 ? std::sqrt(sumSquares / pairs) : 0.0;

    // Lag and overshoot of each saccade, over the fixation that follows it.
    double lagSum = 0.0;
    double overshootSum = 0.0;
    for (const Saccade& saccade : stream.saccades) {
        const double ux = (saccade.toX - saccade.fromX) / saccade.amplitude;
        const double uy = (saccade.toY - saccade.fromY) / saccade.amplitude;
        size_t reached = saccade.fixationEnd;
        double beyond = 0.0;
        for (size_t i = saccade.onset; i < saccade.fixationEnd; ++i) {
            if (reached == saccade.fixationEnd &&
                distance(out[i], saccade.toX, saccade.toY) <= 0.1 * saccade.amplitude) {
                reached = i;
            }
            if (!s[i].outlier) {
                const double along = (out[i].x - saccade.toX) * ux + (out[i].y - saccade.toY) * uy;
                beyond = std::max(beyond, along);
            }
        }
        lagSum += static_cast<double>(reached - saccade.onset);
        overshootSum += 100.0 * beyond / saccade.amplitude;
    }
    q.lagSamples = lagSum / static_cast<double>(stream.saccades.size());
    q.overshootPercent = overshootSum / static_cast<double>(stream.saccades.size());

    int suppressed = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!s[i].outlier) {
            continue;
        }
        ++q.outliers;
        double worst = 0.0;
        for (size_t j = i; j < std::min(s.size(), i + 3); ++j) {
            worst = std::max(worst, distance(out[j], s[j].trueX, s[j].trueY));
        }
        if (worst < 0.25 * s[i].outlierOffset) {
            ++suppressed;
        }
    }
    q.outliersSuppressed = q.outliers > 0 ? static_cast<double>(suppressed) / q.outliers : 0.0;
    return q;
}

struct Row {
    const char* name;
    Filter filter;
};

const Row kRows[] = {
    {"raw input", rawOutput},
    {"mode 0 (windowed)", [](const Stream& s) { return optimizerOutput(s, 0); }},
    {"mode 1 (fixation hold)", [](const Stream& s) { return optimizerOutput(s, 1); }},
    {"1-euro filter", oneEuroOutput},
};

// One stretch of the 120 Hz trace: the x coordinate over time, truth and each output.
void writeSvg(const char* path, const Stream& stream,
              const std::vector<std::vector<Point>>& outputs) {
    // Start shortly before a saccade whose fixation holds an outlier, so the plot shows both.
    size_t begin = 0;
    for (const Saccade& saccade : stream.saccades) {
        bool hasOutlier = false;
        for (size_t i = saccade.onset; i < saccade.fixationEnd; ++i) {
            hasOutlier = hasOutlier || stream.samples[i].outlier;
        }
        if (hasOutlier && saccade.amplitude >= 0.1 && saccade.onset > 40) {
            begin = saccade.onset - 40;
            break;
        }
    }
    const size_t end = std::min(stream.samples.size(), begin + 180);
    const double t0 = static_cast<double>(stream.samples[begin].micros) / 1000.0;
    const double t1 = static_cast<double>(stream.samples[end - 1].micros) / 1000.0;
    double lo = 1e9, hi = -1e9;
    for (size_t i = begin; i < end; ++i) {
        for (const auto& output : outputs) {
            lo = std::min(lo, output[i].x);
            hi = std::max(hi, output[i].x);
        }
    }
    lo -= 0.02;
    hi += 0.02;

    const double width = 960, height = 480, left = 70, right = 200, top = 40, bottom = 50;
    const auto px = [&](double ms) {
        return left + (ms - t0) / (t1 - t0) * (width - left - right);
    };
    const auto py = [&](double v) { return top + (hi - v) / (hi - lo) * (height - top - bottom); };

    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    std::fprintf(file,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                 "<text x=\"%.0f\" y=\"24\" font-size=\"15\">Gaze x over time, %.0f Hz, "
                 "noise sd %.3f: raw input and each filter</text>\n",
                 width, height, left, stream.rateHz, kGazeNoise);
    // Axes with ticks.
    std::fprintf(file,
                 "<g stroke=\"#444\"><line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/></g>\n",
                 left, height - bottom, width - right, height - bottom, left, top, left,
                 height - bottom);
    for (int tick = 0; tick <= 6; ++tick) {
        const double ms = t0 + (t1 - t0) * tick / 6.0;
        std::fprintf(file, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n",
                     px(ms), height - bottom + 18, ms - t0);
        const double v = lo + (hi - lo) * tick / 6.0;
        std::fprintf(file, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.3f</text>\n",
                     left - 6, py(v) + 4, v);
    }
    std::fprintf(file, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">time (ms)</text>\n",
                 (left + width - right) / 2, height - 10);

    const char* colours[] = {"#bbbbbb", "#1f77b4", "#d62728", "#2ca02c"};
    // Truth as a dashed line, raw input as dots, filters as lines.
    std::fprintf(file,
                 "<polyline fill=\"none\" stroke=\"black\" stroke-dasharray=\"4 3\" points=\"");
    for (size_t i = begin; i < end; ++i) {
        std::fprintf(file, "%.1f,%.1f ", px(stream.samples[i].micros / 1000.0),
                     py(stream.samples[i].trueX));
    }
    std::fprintf(file, "\"/>\n");
    for (size_t i = begin; i < end; ++i) {
        std::fprintf(file, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"%s\"/>\n",
                     px(stream.samples[i].micros / 1000.0), py(outputs[0][i].x), colours[0]);
    }
    for (size_t f = 1; f < outputs.size(); ++f) {
        std::fprintf(file, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\" points=\"",
                     colours[f]);
        for (size_t i = begin; i < end; ++i) {
            std::fprintf(file, "%.1f,%.1f ", px(stream.samples[i].micros / 1000.0),
                         py(outputs[f][i].x));
        }
        std::fprintf(file, "\"/>\n");
    }
    // Legend.
    const double lx = width - right + 15;
    std::fprintf(file,
                 "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\" "
                 "stroke-dasharray=\"4 3\"/><text x=\"%.1f\" y=\"%.1f\">true gaze</text>\n",
                 lx, top + 10, lx + 25, top + 10, lx + 32, top + 14);
    for (size_t f = 0; f < outputs.size(); ++f) {
        const double ly = top + 32 + 22 * f;
        if (f == 0) {
            std::fprintf(file, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>", lx + 12, ly,
                         colours[f]);
        } else {
            std::fprintf(file,
                         "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                         "stroke-width=\"2\"/>",
                         lx, ly, lx + 25, ly, colours[f]);
        }
        std::fprintf(file, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", lx + 32, ly + 4,
                     kRows[f].name);
    }
    std::fprintf(file, "</svg>\n");
    std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    const char* svgPath = "gaze_quality_trace.svg";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--svg") == 0 && i + 1 < argc) {
            svgPath = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--svg <file>]\n", argv[0]);
            return 2;
        }
    }

    std::printf(
        "Synthetic gaze, seed %u, %.0f s per rate: fixations 200-600 ms with noise sd "
        "%.3f,\nsaccades of 0.05-0.3 (screen units), blinks in %.0f %% of fixations, "
        "single outliers in %.0f %% of fixation samples.\n",
        kSeed, kDurationSeconds, kGazeNoise, kBlinkChance * 100, kOutlierChance * 100);
    std::printf(
        "Mode 0: window 100 ms, threshold %.2f, decay %.2f, half-way damping; "
        "mode 1: threshold %.2f, decay %.2f; both maxGap %d ms.\n",
        kScale, kDecay, kScale, kDecay, kMaxGapMs);
    std::printf("1-euro filter: min cutoff %.1f Hz, beta %.1f, derivative cutoff %.1f Hz.\n\n",
                kEuroMinCutoffHz, kEuroBeta, kEuroDerivativeCutoffHz);
    std::printf(
        "| Rate | Output | Precision RMS-S2S | Lag after saccade | Overshoot | "
        "Outliers suppressed |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (double rate : {120.0, 250.0}) {
        const Stream stream = generate(rate, kSeed);
        std::vector<std::vector<Point>> outputs;
        for (const Row& row : kRows) {
            outputs.push_back(row.filter(stream));
            const Quality q = measure(stream, outputs.back());
            std::printf(
                "| %.0f Hz | %s | %.4f | %.1f samples (%.0f ms) | %.1f %% | %.0f %% of %d |\n",
                rate, row.name, q.precisionRms, q.lagSamples, q.lagSamples * 1000.0 / rate,
                q.overshootPercent, q.outliersSuppressed * 100.0, q.outliers);
        }
        if (rate == 120.0) {
            writeSvg(svgPath, stream, outputs);
        }
    }
    std::printf(
        "\nPrecision: RMS of sample-to-sample distances in settled fixations (screen "
        "units).\nLag: samples from saccade onset until the output is within 10 %% of the "
        "step of the target.\nOvershoot: largest excursion past the target along the "
        "saccade, %% of the step, mean.\nOutlier suppressed: output stays within 25 %% of "
        "the outlier's offset from the true gaze for 3 samples.\n");
    std::printf("Trace written to %s\n", svgPath);
    return 0;
}
