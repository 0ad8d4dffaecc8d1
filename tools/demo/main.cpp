// The demo drives the libraries the way their callers do: the device module with the simulated
// tracker (gaze stream and calibration, which leaves eye images), the gaze smoother on the
// streamed gaze, and the cloud client against the local cloud service emulator: the calibration
// exchange, then the eye-image pipeline on the calibration's images. It ends with a summary table
// and an SVG report.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "demo_context.h"
#include "private_directory.h"
#include "progress.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHelp[] =
    "usage: demo [--json] [--keep] [--help]\n"
    "\n"
    "Runs the whole road in a temporary working directory: the device module with the simulated\n"
    "tracker (gaze stream, five-point calibration with eye images), the gaze smoother in both\n"
    "modes, the calibration exchange with the new coefficients, and a low-score calibration\n"
    "whose eye images are packed, uploaded, registered and deleted, all against the cloud\n"
    "service emulator on loopback. Prints a progress line per stage, a summary table and the\n"
    "path of an SVG report.\n"
    "\n"
    "  --json   the summary as JSON on stdout, and no progress lines\n"
    "  --keep   keep the working directory (and the report in it) and say where it is\n"
    "  --help   this text\n"
    "\n"
    "Exit status 0 when every stage did its part, 1 when one failed (it says why), 2 for\n"
    "wrong arguments.\n";

struct Stage {
    const char* name;
    demo::StageReport (*run)(demo::DemoContext&);
};

// A stage that throws fails in one line like any other failing stage, rather than taking the
// demo down before its summary and report.
demo::StageReport runGuarded(const Stage& stage, demo::DemoContext& context) {
    try {
        return stage.run(context);
    } catch (const std::exception& error) {
        demo::StageReport report;
        report.stage = stage.name;
        report.fail(error.what());
        return report;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "demo: unknown argument (demo --help)\n");
            return 2;
        }
    }

    demo::Progress progress(json                       ? demo::Progress::Mode::kSilent
                            : demo::stdoutIsTerminal() ? demo::Progress::Mode::kTerminal
                                                       : demo::Progress::Mode::kLines);
    demo::DemoContext context;
    context.progress = &progress;
    context.workDir = test_support::createPrivateDirectory("eyehost-demo-");
    if (context.workDir.empty()) {
        std::fprintf(stderr, "demo: cannot create a working directory in %s\n",
                     fs::temp_directory_path().string().c_str());
        return 1;
    }

    const Stage stages[] = {
        {"device", demo::runDeviceStage},
        {"smoothing", demo::runSmoothingStage},
        {"exchange", demo::runCloudStage},
        {"pipeline", demo::runPipelineStage},
    };
    std::vector<demo::StageReport> reports;
    bool ok = true;
    for (const Stage& stage : stages) {
        progress.begin(stage.name);
        const auto start = std::chrono::steady_clock::now();
        demo::StageReport report = runGuarded(stage, context);
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress.end(report);
        ok = ok && report.ok;
        reports.push_back(std::move(report));
    }

    // The report stays only where it can be looked at: with the kept directory, or else next to
    // it in the temporary folder.
    const std::string reportPath =
        keep ? context.workDir + "/demo-report.svg" : context.workDir + "-report.svg";
    progress.begin("report");
    const std::string reportError = demo::writeReport(context, reports, reportPath);
    demo::StageReport reportStage;
    reportStage.stage = "report";
    reportStage.did = "SVG: traces, targets, images, timeline";
    if (reportError.empty()) {
        reportStage.add("file", reportPath);
    } else {
        reportStage.fail(reportError);
    }
    progress.end(reportStage);
    ok = ok && reportStage.ok;
    reports.push_back(reportStage);

    if (!keep) {
        std::error_code ignored;
        fs::remove_all(context.workDir, ignored);
    }
    const std::string kept = keep ? context.workDir : std::string();
    if (json) {
        demo::printJson(reports, reportError.empty() ? reportPath : "", kept, ok);
    } else {
        demo::printSummary(reports, reportError.empty() ? reportPath : "", kept);
        std::printf("\n%s\n", ok ? "Demo finished." : "Demo finished with failures.");
    }
    return ok ? 0 : 1;
}
