// The cloud stage: the cloud service emulator runs in-process on loopback; Corvane is loaded as
// its caller loads it, initialised in a working directory whose corvane.json points at the
// emulator, and exchanges the device module's coefficients with it once.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "demo_context.h"

#if defined(DEMO_CORVANE_PATH)
#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "test_support/loaded_library.h"
#endif

namespace demo {

#if defined(DEMO_CORVANE_PATH)
namespace {

namespace fs = std::filesystem;

std::string hexPreview(const unsigned char* bytes, size_t length, size_t count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count && i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x ", bytes[i]);
        text += digits;
    }
    return text + (length > count ? "..." : "");
}

std::string makeWorkingDirectory(const DemoContext& context) {
    if (!context.workDir.empty()) {
        const fs::path folder = fs::path(context.workDir) / "corvane";
        std::error_code error;
        fs::create_directories(folder, error);
        return error ? std::string() : folder.string();
    }
    std::string pattern = (fs::temp_directory_path() / "eyehost-cloud-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace
#endif

bool runCloudStage(DemoContext& context) {
    std::printf("\n== cloud\n");
#if defined(DEMO_CORVANE_PATH)
    const std::string workDir = makeWorkingDirectory(context);
    if (workDir.empty()) {
        std::printf("Could not create the client's working directory.\n");
        return false;
    }
    const std::string bundle = workDir + "/emulator-ca.pem";
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = bundle;
    options.accessKey = "demo-access-key";
    cloud_emulator::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.start(&error)) {
        std::printf("Could not start the cloud service emulator: %s\n", error.c_str());
        return false;
    }
    std::printf("Cloud service emulator on %s (its authority in %s)\n", emulator.baseUrl().c_str(),
                bundle.c_str());
    {
        std::ofstream settings(workDir + "/corvane.json", std::ios::trunc);
        settings << "{\n  \"accessKey\": \"demo-access-key\",\n  \"sn\": \"DEMO-SN-0001\",\n"
                 << "  \"cloudApiHost\": \"127.0.0.1:" << emulator.port() << "\",\n"
                 << "  \"caBundle\": \"" << bundle << "\"\n}\n";
    }

    test_support::LoadedLibrary library(DEMO_CORVANE_PATH);
    auto init = library.function<int (*)(const char*)>("corvane_init");
    auto release = library.function<void (*)()>("corvane_release");
    auto send =
        library.function<int (*)(const char*, StCalibData*, int)>("corvane_Send_Calibration_Data");
    if (init == nullptr || release == nullptr || send == nullptr) {
        std::printf("Could not load the cloud client: %s\n", library.error().c_str());
        return false;
    }

    // The client derives the device identifier from the machine's identifier; a container
    // without one gets a fixed demo identifier instead.
    if (!fs::exists("/etc/machine-id") && !fs::exists("/var/lib/dbus/machine-id")) {
        std::ofstream(workDir + "/demo-machine-id") << "0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e\n";
        setenv("CORVANE_MACHINE_ID_PATH", (workDir + "/demo-machine-id").c_str(), 1);
        std::printf("(no machine identifier on this system: a fixed demo one is used)\n");
    }

    std::vector<unsigned char> coefficients = context.coefficients;
    const bool sample = coefficients.empty();
    if (sample) {  // the device stage did not run: a fixed sample instead
        for (int i = 0; i < 64; ++i) {
            coefficients.push_back(static_cast<unsigned char>(i * 3));
        }
    }

    const int initResult = init(workDir.c_str());
    std::printf("corvane_init(\"%s\") = %d\n", workDir.c_str(), initResult);
    StCalibData record{};
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "DEMO-PRODUCT");
    std::shared_ptr<unsigned char> data(new unsigned char[coefficients.size()],
                                        std::default_delete<unsigned char[]>());
    std::memcpy(data.get(), coefficients.data(), coefficients.size());
    record.data = data;
    record.dataLength = static_cast<int32_t>(coefficients.size());
    const int result = send(emulator.calibrationUrl().c_str(), &record, 1);
    release();

    std::printf("Calibration exchange of %zu %s bytes (zlib-compressed on the wire) = %d\n",
                coefficients.size(), sample ? "sample" : "coefficient", result);
    const auto requests = emulator.requests();
    if (!requests.empty()) {
        std::printf("  the service received a %zu-byte request; its param inflates to %zu bytes\n",
                    requests.back().body.size(), requests.back().payload.size());
    }
    bool ok = initResult == 0 && result == 0;
    if (result == 0) {
        const auto expected = cloud_emulator::CloudEmulator::calibrationAnswer(coefficients);
        const bool matches =
            record.respDataLength == static_cast<int32_t>(expected.size()) &&
            std::memcmp(record.respData.get(), expected.data(), expected.size()) == 0;
        std::printf("  answer: %d bytes: %s (%s)\n", record.respDataLength,
                    hexPreview(record.respData.get(), record.respDataLength, 12).c_str(),
                    matches ? "as the emulator computes it" : "NOT what the emulator sent");
        ok = ok && matches;
    }
    std::printf("  log: %s/Corvane.log\n", workDir.c_str());
    return ok;
#else
    (void)context;
    std::printf("The cloud client was not built.\n");
    return false;
#endif
}

}  // namespace demo
