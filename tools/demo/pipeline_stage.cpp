// The eye-image pipeline stage: a few small grey-scale images in the working directory's
// "armeabi" folder, one low-scored calibration reported to Corvane, and the road it takes —
// packed, uploaded to the in-process emulator's object store, registered and deleted — printed as
// it is observed from outside (the queue database, the pack folder, the emulator's records).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "demo_context.h"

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

// A width x height 8-bit grey-scale image (PGM): a gradient with a ring, a different one per eye.
std::string greyImage(int width, int height, int seed) {
    std::string image = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2;
            const int dy = y - height / 2;
            const int ring = (dx * dx + dy * dy) / (16 + seed) % 2 == 0 ? 40 : 0;
            image += static_cast<char>((x * 2 + y + seed * 30 + ring) & 0xff);
        }
    }
    return image;
}

size_t filesIn(const std::string& folder) {
    std::error_code error;
    size_t count = 0;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        count += it->is_regular_file() ? 1 : 0;
    }
    return count;
}

// Polls until the condition holds or the deadline passes.
template <typename Condition>
bool waitFor(Condition condition, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace
#endif

bool runPipelineStage(DemoContext& context) {
    std::printf("\n== eye-image pipeline\n");
#if defined(DEMO_CORVANE_PATH)
    test_support::TempDir temporary;
    const std::string workDir = context.workDir.empty()
                                    ? temporary.path()
                                    : (fs::path(context.workDir) / "corvane-pipeline").string();
    std::error_code error;
    fs::create_directories(workDir + "/armeabi/left", error);
    fs::create_directories(workDir + "/armeabi/right", error);
    if (error) {
        std::printf("Could not create the working directory %s.\n", workDir.c_str());
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        std::ofstream(workDir + "/armeabi/left/eye" + std::to_string(i) + ".pgm", std::ios::binary)
            << greyImage(64, 48, i);
        std::ofstream(workDir + "/armeabi/right/eye" + std::to_string(i) + ".pgm", std::ios::binary)
            << greyImage(64, 48, i + 3);
    }
    std::printf("Eye images: %zu grey-scale 64x48 images in %s/armeabi\n",
                filesIn(workDir + "/armeabi"), workDir.c_str());

    const std::string bundle = workDir + "/emulator-ca.pem";
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = bundle;
    options.accessKey = kAccessKey;
    cloud_emulator::CloudEmulator emulator(options);
    std::string reason;
    if (!emulator.start(&reason)) {
        std::printf("Could not start the cloud service emulator: %s\n", reason.c_str());
        return false;
    }
    {
        std::ofstream settings(workDir + "/corvane.json", std::ios::trunc);
        settings << "{\n  \"accessKey\": \"" << kAccessKey << "\",\n  \"sn\": \"DEMO-SN-0001\",\n"
                 << "  \"scoreThreshold\": 0.9,\n  \"uploadingInterval\": 0,\n"
                 << "  \"cloudApiHost\": \"127.0.0.1:" << emulator.port() << "\",\n"
                 << "  \"caBundle\": \"" << bundle << "\"\n}\n";
    }
    if (!fs::exists("/etc/machine-id") && !fs::exists("/var/lib/dbus/machine-id")) {
        std::ofstream(workDir + "/demo-machine-id") << "0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e\n";
        setenv("CORVANE_MACHINE_ID_PATH", (workDir + "/demo-machine-id").c_str(), 1);
    }

    test_support::LoadedLibrary library(DEMO_CORVANE_PATH);
    auto init = library.function<int (*)(const char*)>("corvane_init");
    auto release = library.function<void (*)()>("corvane_release");
    auto notify = library.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
    if (init == nullptr || release == nullptr || notify == nullptr) {
        std::printf("Could not load the cloud client: %s\n", library.error().c_str());
        return false;
    }
    // The last collection time (".mt") is kept in the current directory: the working directory.
    test_support::CurrentDirectory here(workDir);

    const int initResult = init(workDir.c_str());
    std::printf("corvane_init = %d\n", initResult);
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "demo-sdk 1.0");
    std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", "DEMO-A");
    std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", "DEMO-B");
    std::snprintf(info.firmwareVersion_A, sizeof info.firmwareVersion_A, "%s", "1.0.0");
    std::snprintf(info.firmwareVersion_B, sizeof info.firmwareVersion_B, "%s", "1.0.0");
    info.calibrationPoints = 5;
    info.leftScore = 0.62f;  // below the threshold 0.9: the images are collected
    info.rightScore = 0.97f;
    const int result = notify(&info);
    std::printf("corvane_Calibration_Complete_Notify(left 0.62, right 0.97, threshold 0.9) = %d\n",
                result);

    const std::string packFolder = workDir + "/" + kAccessKey;
    auto registered = [&] {
        for (const auto& request : emulator.requests()) {
            if (request.path == cloud_emulator::kEyeImageRecordPath) {
                return true;
            }
        }
        return false;
    };
    const bool done = waitFor([&] { return registered() && filesIn(packFolder) == 0; });
    release();

    bool ok = initResult == 0 && result == 0 && done;
    for (const auto& request : emulator.requests()) {
        if (request.path == cloud_emulator::kStorageCredentialsPath) {
            std::printf("  credentials asked: POST %s\n", request.path.c_str());
        } else if (request.path == cloud_emulator::kEyeImageRecordPath) {
            std::printf("  registered: %s", request.body.c_str());
        } else {
            std::printf("  uploaded: %s %s\n", request.method.c_str(), request.path.c_str());
        }
    }
    for (const cloud_emulator::StoredObject& object : emulator.objects()) {
        std::printf("  stored: %s/%s, %zu bytes, CRC-64 %llu\n", object.bucket.c_str(),
                    object.key.c_str(), object.content.size(),
                    static_cast<unsigned long long>(object.crc64));
    }
    std::printf("  pack folder %s now holds %zu files; the images stay (%zu)\n", packFolder.c_str(),
                filesIn(packFolder), filesIn(workDir + "/armeabi"));
    std::printf("  %s\n", done ? "packed, uploaded, registered and deleted"
                               : "the pipeline did not finish in time");
    std::printf("  log: %s/Corvane.log\n", workDir.c_str());
    return ok;
#else
    (void)context;
    std::printf("The cloud client was not built.\n");
    return false;
#endif
}

}  // namespace demo
