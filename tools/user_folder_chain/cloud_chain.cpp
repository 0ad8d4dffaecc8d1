// The cloud client's part of the chain: loaded from the case folder, its settings and the
// emulator's authority in that folder, initialised with the folder as UTF-8 text, the device's
// coefficients exchanged, and the tracker's eye images reported, packed, uploaded to the
// in-process emulator, registered and removed. What happened is read from outside: the folder,
// the emulator's records and the client's log.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "chain_context.h"
#include "cloud_emulator/CloudEmulator.h"
#include "test_support/json_text.h"

namespace user_folders {

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kAccessKey[] = "user-folder-key";
// Only a hang reaches this: the whole pipeline takes well under a second on loopback.
constexpr auto kPipelineBound = std::chrono::seconds(60);
constexpr size_t kSubstituteImages = 10;

// The first lines of the client's log that tell of a failure, for the report's why.
std::string logHint(const std::string& logPath) {
    std::string log, why;
    if (!readFile(logPath, log, why)) {
        return "; no Corvane.log to look at";
    }
    std::string hints;
    size_t start = 0;
    int found = 0;
    while (start < log.size() && found < 2) {
        size_t end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end;
        std::string line = log.substr(start, end - start);
        start = end + 1;
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("fail") != std::string::npos || lower.find("error") != std::string::npos ||
            lower.find("not open") != std::string::npos ||
            lower.find("cannot") != std::string::npos) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
                line.pop_back();
            }
            hints += (found == 0 ? "; the log says: " : " | ") + line.substr(0, 200);
            ++found;
        }
    }
    return hints;
}

bool logSays(const std::string& logPath, const char* text) {
    std::string log, why;
    return readFile(logPath, log, why) && log.find(text) != std::string::npos;
}

uint32_t littleEndian32(const std::string& bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0 && bytes.size() >= 4; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    }
    return value;
}

// Files below `folder`, one level of sub-folders deep (the pack folder holds packs, and the
// client may keep them in a folder of their own).
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& name : folderEntries(folder)) {
        const std::string path = joined(folder, name);
        if (isFile(path)) {
            files.push_back(path);
        } else if (isFolder(path)) {
            for (const std::string& inner : folderEntries(path)) {
                if (isFile(joined(path, inner))) {
                    files.push_back(joined(path, inner));
                }
            }
        }
    }
    return files;
}

// When the tracker left no images, the client still gets a calibration's worth, written by the
// host, so that its own part is tested on this folder as well.
bool writeSubstituteImages(const std::string& folder, std::string& why) {
    const std::string calibration = joined(joined(folder, "armeabi"), "calib_0001");
    if (!makeFolders(calibration, why)) {
        return false;
    }
    for (size_t i = 1; i <= kSubstituteImages; ++i) {
        const std::string name = std::string(i % 2 == 1 ? "left" : "right") + "_p00" +
                                 std::to_string((i + 1) / 2) + ".bmp";
        std::string bytes(4096, '\0');
        for (size_t b = 0; b < bytes.size(); ++b) {
            bytes[b] = static_cast<char>((b * 7 + i) % 251);
        }
        if (!writeFile(joined(calibration, name), bytes, why)) {
            return false;
        }
    }
    return true;
}

// The device's coefficients (or, when the device part failed, bytes of the same size) exchanged
// with the emulator. The answer's bytes are the library's: the record is gone before the library
// is unloaded.
void exchange(ChainContext& context, const cloud_emulator::CloudEmulator& emulator,
              int (*send)(const char*, StCalibData*, int), const std::string& logPath) {
    std::string coefficients = context.coefficients;
    if (coefficients.empty()) {  // the device part failed: the exchange is still tried
        coefficients.assign(2 * 1028, '\x5a');
    }
    StCalibData record{};
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "FOLDER-PRODUCT");
    std::shared_ptr<unsigned char> data(new unsigned char[coefficients.size()],
                                        std::default_delete<unsigned char[]>());
    std::memcpy(data.get(), coefficients.data(), coefficients.size());
    record.data = data;
    record.dataLength = static_cast<int32_t>(coefficients.size());
    const int sent = send(emulator.calibrationUrl().c_str(), &record, 1);
    const std::vector<unsigned char> expected = cloud_emulator::CloudEmulator::calibrationAnswer(
        std::vector<unsigned char>(coefficients.begin(), coefficients.end()));
    if (sent != 0) {
        context.report.failed("exchange", "corvane_Send_Calibration_Data returned " +
                                              std::to_string(sent) + logHint(logPath));
    } else if (record.respDataLength != static_cast<int32_t>(expected.size()) ||
               std::memcmp(record.respData.get(), expected.data(), expected.size()) != 0) {
        context.report.failed("exchange", "the answer is not what the emulator sent");
    } else {
        context.report.ok("exchange", std::to_string(coefficients.size()) + " bytes" +
                                          (context.coefficients.empty() ? " (not coe.dat)" : ""));
    }
}

}  // namespace

void runCloudSteps(ChainContext& context) {
    std::string why;
    cloud_emulator::EmulatorOptions options;
    // The emulator is no part of the host: it writes its authority into the run's own ASCII
    // folder, and the host puts it into the user's folder, where the settings point.
    options.caBundlePath = joined(context.privateFolder, "emulator-ca.pem");
    options.accessKey = kAccessKey;
    cloud_emulator::CloudEmulator emulator(options);
    std::string reason;
    const std::string bundle = joined(context.resolved, "emulator-ca.pem");
    if (!emulator.start(&reason) || !copyFile(options.caBundlePath, bundle, reason)) {
        context.report.failed("emulator", "cannot start the cloud service emulator: " + reason);
        return;
    }
    context.report.ok("emulator", "on port " + std::to_string(emulator.port()));

    // Every path in the settings is in the user's folder; the device identifier comes from a
    // file there too, so its path is read the way the other settings paths are.
    const std::string machineId = joined(context.resolved, "machine-id");
    const std::string settings =
        std::string("{\n  \"accessKey\": \"") + kAccessKey +
        "\",\n  \"sn\": \"FOLDER-SN-0001\",\n  \"scoreThreshold\": 0.9,\n" +
        "  \"uploadingInterval\": 0,\n  \"cloudApiHost\": \"127.0.0.1:" +
        std::to_string(emulator.port()) + "\",\n  \"caBundle\": " + test_support::jsonText(bundle) +
        ",\n  \"machineIdFile\": " + test_support::jsonText(machineId) + "\n}\n";
    if (!writeFile(machineId, "0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e\n", why) ||
        !writeFile(joined(context.resolved, "corvane.json"), settings, why)) {
        context.report.failed("settings", "cannot write corvane.json: " + why);
        return;
    }
    context.report.ok("settings");

    auto library = std::make_unique<Library>(context.cloudClient);
    const auto init = library->function<int (*)(const char*)>("corvane_init");
    const auto release = library->function<void (*)()>("corvane_release");
    const auto send =
        library->function<int (*)(const char*, StCalibData*, int)>("corvane_Send_Calibration_Data");
    const auto notify =
        library->function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
    if (init == nullptr || release == nullptr || send == nullptr || notify == nullptr) {
        context.report.failed("init", "cannot load the cloud client " + context.cloudClient + ": " +
                                          library->error());
        return;
    }

    const std::string logPath = joined(context.resolved, "Corvane.log");
    const int initResult = init(context.folder.c_str());
    if (initResult != 0) {
        context.report.failed(
            "init", "corvane_init returned " + std::to_string(initResult) + logHint(logPath));
    } else if (!isFile(logPath)) {
        context.report.failed(
            "init", "corvane_init returned 0 but left no Corvane.log in " + context.resolved);
    } else {
        context.report.ok("init");
    }

    exchange(context, emulator, send, logPath);

    size_t images = context.eyeImages;
    std::string substitutes;
    if (images == 0) {
        if (!writeSubstituteImages(context.resolved, why)) {
            context.report.failed("notify", "no eye images, and the host cannot write any: " + why);
            return;
        }
        images = kSubstituteImages;
        substitutes = " (the host's images: the tracker left none)";
    }
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "user-folder-host 1.0");
    std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", "FOLDER-A");
    std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", "FOLDER-B");
    std::snprintf(info.firmwareVersion_A, sizeof info.firmwareVersion_A, "%s", "1.0.0");
    std::snprintf(info.firmwareVersion_B, sizeof info.firmwareVersion_B, "%s", "1.0.0");
    info.calibrationPoints = 5;
    info.leftScore = 0.62f;  // below the threshold: the images are collected
    info.rightScore = 0.97f;
    const int notified = notify(&info);
    if (notified != 0) {
        context.report.failed("notify", "corvane_Calibration_Complete_Notify returned " +
                                            std::to_string(notified) + logHint(logPath));
    } else {
        context.report.ok("notify", std::to_string(images) + " images" + substitutes);
    }

    // The pipeline runs on the client's threads: the host looks until the record has arrived and
    // the pack is gone. A queue the client could not open never recovers, and a client that was
    // not told starts nothing: no use waiting then.
    const std::string packFolder = joined(context.resolved, kAccessKey);
    const Clock::time_point start = Clock::now();
    bool registered = false, gone = false;
    while (notified == 0 && Clock::now() - start < kPipelineBound) {
        registered = !emulator.requestsTo(cloud_emulator::kEyeImageRecordPath).empty();
        gone = filesBelow(packFolder).empty();
        if ((registered && gone) || logSays(logPath, "Database not open")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<cloud_emulator::StoredObject> objects = emulator.objects();
    const std::vector<std::string> left = filesBelow(packFolder);

    std::string pack;  // the pack as the store got it, or as it was left on disk
    if (!objects.empty()) {
        pack = objects.front().content;
    } else if (!left.empty()) {
        readFile(left.front(), pack, why);
    }
    const uint32_t packed = littleEndian32(pack);
    if (pack.empty()) {
        context.report.failed("pack", "no pack was made in " + packFolder + logHint(logPath));
    } else if (packed != images) {
        context.report.failed("pack", "the pack holds " + std::to_string(packed) + " images, not " +
                                          std::to_string(images));
    } else {
        context.report.ok(
            "pack", std::to_string(packed) + " images, " + std::to_string(pack.size()) + " bytes");
    }
    if (objects.empty()) {
        context.report.failed(
            "upload", "nothing reached the object store" +
                          (left.empty() ? std::string() : "; the pack stays at " + left.front()) +
                          logHint(logPath));
    } else {
        context.report.ok("upload", objects.front().bucket + "/" + objects.front().key);
    }
    if (!registered) {
        context.report.failed("registration", "no record reached the service");
    } else {
        context.report.ok("registration");
    }
    if (pack.empty()) {
        context.report.failed("removal", "no pack was made to remove");
    } else if (!left.empty()) {
        context.report.failed("removal",
                              std::to_string(left.size()) + " file(s) left, e.g. " + left.front());
    } else {
        context.report.ok("removal");
    }

    release();
    library->unload();
    context.report.ok("release");

    std::string log;
    if (!readFile(logPath, log, why)) {
        context.report.failed("log", "no Corvane.log in " + context.resolved + ": " + why);
    } else if (log.empty()) {
        context.report.failed("log", "Corvane.log is empty");
    } else {
        context.report.ok("log", std::to_string(log.size()) + " bytes");
    }
}

}  // namespace user_folders
