// The eye-image pipeline stage: the calibration the device stage just ran is reported to Corvane
// as finished with a low score, in the demo's working directory, whose "armeabi" folder holds
// the simulated tracker's eye images of that calibration. The road they take — packed,
// uploaded to the in-process emulator's object store, registered and deleted — is observed from
// outside (the pack folder, the emulator's records) and timed from the client's log.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "demo_context.h"
#include "progress.h"

#if defined(DEMO_CORVANE_PATH)
#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "test_support/directories.h"
#include "test_support/loaded_library.h"
#endif

namespace demo {

#if defined(DEMO_CORVANE_PATH)
namespace {

namespace fs = std::filesystem;

constexpr char kAccessKey[] = "demo-access-key";
constexpr float kThreshold = 0.9f;
constexpr float kLeftScore = 0.62f;  // below the threshold: the images are collected
constexpr float kRightScore = 0.97f;

struct FolderFigures {
    size_t files = 0;
    uintmax_t bytes = 0;
};

FolderFigures filesIn(const std::string& folder) {
    FolderFigures figures;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // The workers remove packs and images while the demo looks: a file gone between the
        // listing and the size is simply not counted.
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError)) {
            continue;
        }
        const uintmax_t size = it->file_size(sizeError);
        if (!sizeError) {
            ++figures.files;
            figures.bytes += size;
        }
    }
    return figures;
}

// Polls until the condition holds or the deadline passes.
template <typename Condition>
bool waitFor(Condition condition, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double epochSeconds(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// The client's log lines with their times (the log writes local time, to the millisecond).
struct LogLine {
    double epoch;
    std::string message;
};

std::vector<LogLine> readLog(const std::string& logPath) {
    std::ifstream file(logPath, std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(file), {});
    static const std::regex entry(
        R"(\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) [^\]]*\]([^\r\n]*))");
    std::vector<LogLine> lines;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it) {
        std::tm when{};
        when.tm_year = std::stoi((*it)[1]) - 1900;
        when.tm_mon = std::stoi((*it)[2]) - 1;
        when.tm_mday = std::stoi((*it)[3]);
        when.tm_hour = std::stoi((*it)[4]);
        when.tm_min = std::stoi((*it)[5]);
        when.tm_sec = std::stoi((*it)[6]);
        when.tm_isdst = -1;
        lines.push_back({static_cast<double>(std::mktime(&when)) + std::stoi((*it)[7]) / 1000.0,
                         (*it)[8].str()});
    }
    return lines;
}

// The time of the first line at or after from that contains text; from moves past it.
bool findLine(const std::vector<LogLine>& lines, size_t& from, const char* text, double& epoch) {
    for (; from < lines.size(); ++from) {
        if (lines[from].message.find(text) != std::string::npos) {
            epoch = lines[from].epoch;
            return true;
        }
    }
    return false;
}

// What the demo saw from outside, on the wall clock: the registration arriving, which the
// client sends as soon as the upload has finished.
struct Observed {
    double stored = 0.0;
};

// notify -> pack -> credentials -> upload -> registration -> delete. The log marks each step but
// the end of the upload, which the registration's arrival gives.
std::vector<TimelineStep> timeline(const std::string& logPath, const Observed& observed) {
    const std::vector<LogLine> lines = readLog(logPath);
    struct Mark {
        const char* step;
        const char* start;  // null: where the previous step ended
        const char* end;    // null: when the object was seen in the store
    };
    static const Mark kMarks[] = {
        {"notify", "CCompressWorker::notify()", "Exit function  CCompressWorker::notify()"},
        {"pack", "CCompressWorker::doWork(): total file", "compressed file name ="},
        {"credentials", "sendData(): start uploading files", "Exit CGetOssInfoMsg::ProcessMsg()"},
        {"upload", nullptr, nullptr},
        {"registration", nullptr, "Exit CSendImgInfoMsg::ProcessMsg()"},
        {"delete", "Enter into function  CFileDelWorker::doWork()", "removed successfully"},
    };
    // Steps overlap in the log (the pack starts before notify() has returned), so each step's
    // start is looked for from the previous step's start, and its end from its own start.
    std::vector<TimelineStep> steps;
    size_t from = 0;
    double origin = 0.0, previousEnd = 0.0;
    for (const Mark& mark : kMarks) {
        double start = previousEnd, end = 0.0;
        if (mark.start != nullptr && !findLine(lines, from, mark.start, start)) {
            break;
        }
        size_t endFrom = from;
        if (mark.end == nullptr) {
            end = std::max(start, observed.stored);
        } else if (!findLine(lines, endFrom, mark.end, end)) {
            break;
        }
        if (steps.empty()) {
            origin = start;
        }
        steps.push_back({mark.step, start - origin, std::max(start, end) - origin});
        previousEnd = end;
    }
    return steps;
}

uint32_t littleEndian32(const std::string& bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0 && bytes.size() >= 4; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    }
    return value;
}

std::string writeSettings(const std::string& workDir, int port, const std::string& bundle) {
    std::ofstream settings(workDir + "/corvane.json", std::ios::trunc);
    settings << "{\n  \"accessKey\": \"" << kAccessKey << "\",\n  \"sn\": \"DEMO-SN-0001\",\n"
             << "  \"scoreThreshold\": " << kThreshold << ",\n  \"uploadingInterval\": 0,\n"
             << "  \"cloudApiHost\": \"127.0.0.1:" << port << "\",\n"
             << "  \"caBundle\": " << jsonText(bundle) << "\n}\n";
    return settings ? std::string() : "cannot write corvane.json";
}

}  // namespace
#endif

StageReport runPipelineStage(DemoContext& context) {
    StageReport report;
    report.stage = "pipeline";
    report.did = "low-score calibration: images packed, uploaded";
#if defined(DEMO_CORVANE_PATH)
    // The client's working directory is the demo's: its "armeabi" is where the tracker wrote.
    const std::string workDir = context.workDir;
    const FolderFigures images = filesIn(workDir + "/armeabi");
    if (images.files == 0) {
        return report.fail("no eye images in " + workDir + "/armeabi to collect");
    }

    context.progress->update("starting the cloud service emulator");
    const std::string bundle = workDir + "/emulator-ca.pem";
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = bundle;
    options.accessKey = kAccessKey;
    cloud_emulator::CloudEmulator emulator(options);
    std::string reason;
    if (!emulator.start(&reason)) {
        return report.fail("cannot start the cloud service emulator: " + reason);
    }
    if (const std::string why = writeSettings(workDir, emulator.port(), bundle); !why.empty()) {
        return report.fail(why);
    }

    test_support::LoadedLibrary library(DEMO_CORVANE_PATH);
    auto init = library.function<int (*)(const char*)>("corvane_init");
    auto release = library.function<void (*)()>("corvane_release");
    auto notify = library.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
    if (init == nullptr || release == nullptr || notify == nullptr) {
        return report.fail("cannot load the cloud client: " + library.error());
    }
    // The last collection time (".mt") is kept in the current directory: the working directory.
    test_support::CurrentDirectory here(workDir);

    const int initResult = init(workDir.c_str());
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "demo-sdk 1.0");
    std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", "DEMO-A");
    std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", "DEMO-B");
    std::snprintf(info.firmwareVersion_A, sizeof info.firmwareVersion_A, "%s", "1.0.0");
    std::snprintf(info.firmwareVersion_B, sizeof info.firmwareVersion_B, "%s", "1.0.0");
    info.calibrationPoints = static_cast<int>(context.targets.empty() ? 5 : context.targets.size());
    info.leftScore = kLeftScore;
    info.rightScore = kRightScore;
    // The registration is held until the demo has taken the time: it is sent right after the
    // upload has finished, so that moment ends the upload.
    emulator.setFault(cloud_emulator::kEyeImageRecordPath, cloud_emulator::Fault::held());
    const int result = notify(&info);
    context.progress->update("packing, asking for credentials, uploading");
    Observed observed;
    const bool uploadFinished = emulator.waitForHeld(1, 60000);
    observed.stored = epochSeconds(std::chrono::system_clock::now());
    emulator.clearFaults();
    emulator.releaseHeld();

    const std::string packFolder = workDir + "/" + kAccessKey;
    bool credentials = false, uploaded = false, registered = false;
    auto observe = [&] {
        for (const auto& request : emulator.requests()) {
            credentials = credentials || request.path == cloud_emulator::kStorageCredentialsPath;
            registered = registered || request.path == cloud_emulator::kEyeImageRecordPath;
        }
        uploaded = uploaded || !emulator.objects().empty();
        const char* state = registered    ? "registered, waiting for the pack's deletion"
                            : uploaded    ? "uploaded, registering"
                            : credentials ? "credentials asked, uploading"
                                          : "packing";
        context.progress->update(state);
        return registered && filesIn(packFolder).files == 0;
    };
    const bool done = uploadFinished && waitFor(observe);
    release();

    context.timeline = timeline(workDir + "/Corvane.log", observed);
    const auto objects = emulator.objects();
    const size_t packSize = objects.empty() ? 0 : objects.front().content.size();
    const uint32_t packed = objects.empty() ? 0 : littleEndian32(objects.front().content);
    char text[200];
    std::snprintf(text, sizeof text, "left %.2f, right %.2f, threshold %.2f: notify %d", kLeftScore,
                  kRightScore, kThreshold, result);
    report.add("calibration", text, result);
    report.add("images packed",
               std::to_string(packed) + " of " + std::to_string(images.files) + " in armeabi/",
               packed);
    const double ratio = packSize > 0 ? static_cast<double>(images.bytes) / packSize : 0.0;
    report.add("pack size",
               std::to_string(packSize) + " bytes from " + std::to_string(images.bytes),
               static_cast<double>(packSize));
    std::snprintf(text, sizeof text, "%.2f", ratio);
    report.add("compression ratio", text, ratio);
    report.add("upload", objects.empty()
                             ? "nothing stored"
                             : "stored as " + objects.front().bucket + "/" + objects.front().key);
    report.add("registration", registered ? "the record reached the service" : "none");
    const size_t left = filesIn(packFolder).files;
    report.add("deletion", left == 0 ? "the pack was deleted; the images stay"
                                     : std::to_string(left) + " pack file(s) left");
    if (initResult != 0 || result != 0) {
        return report.fail("corvane_init " + std::to_string(initResult) + ", notify " +
                           std::to_string(result));
    }
    if (!done) {
        return report.fail(std::string("the pipeline did not finish within 60 s: ") +
                           (!credentials  ? "no credentials asked"
                            : !uploaded   ? "nothing uploaded"
                            : !registered ? "not registered"
                                          : "the pack was not deleted") +
                           "; see " + workDir + "/Corvane.log");
    }
    if (packed != images.files) {
        return report.fail("the pack holds " + std::to_string(packed) + " images, not " +
                           std::to_string(images.files));
    }
    return report;
#else
    (void)context;
    return report.fail("the cloud client was not built");
#endif
}

}  // namespace demo
