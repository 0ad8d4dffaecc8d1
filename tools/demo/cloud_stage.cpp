// The cloud stage: the cloud service emulator runs in-process on loopback; Corvane is loaded as
// its caller loads it, initialised in a working directory whose corvane.json points at the
// emulator, and exchanges the device module's coefficients with it once.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "demo_context.h"
#include "progress.h"

#if defined(DEMO_CORVANE_PATH)
#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "test_support/loaded_library.h"
#endif

namespace demo {

#if defined(DEMO_CORVANE_PATH)
namespace {

namespace fs = std::filesystem;

// Formats the first count bytes as two-digit hex, each followed by a space, and appends an
// ellipsis when more remain: bytes 0a 0b 0c with count 2 give "0a 0b ...". digits holds two
// digits, the space and the terminator.
std::string hexPreview(const unsigned char* bytes, size_t length, size_t count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count && i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x ", bytes[i]);
        text += digits;
    }
    return text + (length > count ? "..." : "");
}

// Returns an empty string when the folder cannot be created, which the caller treats as failure; a
// folder that already exists is not an error.
std::string makeWorkingDirectory(const DemoContext& context) {
    const fs::path folder = fs::path(context.workDir) / "corvane-exchange";
    std::error_code error;
    fs::create_directories(folder, error);
    return error ? std::string() : folder.string();
}

// The client derives the device identifier from the machine's identifier; a container without
// one gets a fixed demo identifier instead, through the client's "machineIdFile" setting. Returns
// the settings member that names it, or nothing where the machine has an identifier.
std::string demoMachineIdWhenNone(const std::string& workDir) {
    // Either file counts as the machine having an identifier.
    if (fs::exists("/etc/machine-id") || fs::exists("/var/lib/dbus/machine-id")) {
        return std::string();
    }
    std::ofstream(workDir + "/demo-machine-id") << "0d3e0d3e0d3e0d3e0d3e0d3e0d3e0d3e\n";
    // The text starts with a comma and a newline so it can follow the caBundle member directly
    // inside the settings object.
    return ",\n  \"machineIdFile\": " + jsonText(workDir + "/demo-machine-id");
}

}  // namespace
#endif

// Without DEMO_CORVANE_PATH the stage only reports that it cannot run. With it, the stage starts
// the emulator, writes the settings and loads the client library. It then sends one calibration
// record and checks the answer against the emulator's own computation.
StageReport runCloudStage(DemoContext& context) {
    StageReport report;
    report.stage = "exchange";
    report.did = "calibration exchange with the new coefficients";
#if defined(DEMO_CORVANE_PATH)
    const std::string workDir = makeWorkingDirectory(context);
    if (workDir.empty()) {
        return report.fail("cannot create the client's working directory");
    }
    context.progress->update("starting the cloud service emulator");
    // The emulator is given this path, and the settings name the same file as caBundle.
    const std::string bundle = workDir + "/emulator-ca.pem";
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = bundle;
    options.accessKey = "demo-access-key";
    // The emulator is a local object, so it stays up until the stage returns, after the client has
    // been released.
    cloud_emulator::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.start(&error)) {
        return report.fail("cannot start the cloud service emulator: " + error);
    }
    {
        // The stream closes at the end of this block, so the settings file is complete before the
        // client is initialised.
        std::ofstream settings(workDir + "/corvane.json", std::ios::trunc);
        settings << "{\n  \"accessKey\": \"demo-access-key\",\n  \"sn\": \"DEMO-SN-0001\",\n"
                 << "  \"cloudApiHost\": \"127.0.0.1:" << emulator.port() << "\",\n"
                 << "  \"caBundle\": " << jsonText(bundle) << demoMachineIdWhenNone(workDir)
                 << "\n}\n";
    }

    test_support::LoadedLibrary library(DEMO_CORVANE_PATH);
    // Each function is looked up by name; a missing one is left null, and all are checked before
    // any is called.
    auto init = library.function<int (*)(const char*)>("corvane_init");
    auto release = library.function<void (*)()>("corvane_release");
    auto send =
        library.function<int (*)(const char*, StCalibData*, int)>("corvane_Send_Calibration_Data");
    if (init == nullptr || release == nullptr || send == nullptr) {
        return report.fail("cannot load the cloud client: " + library.error());
    }

    std::vector<unsigned char> coefficients = context.coefficients;
    if (coefficients.empty()) {  // the device stage did not run: a fixed sample instead
        // The fallback is the bytes 0, 3, 6, ..., 189, that is i * 3 for i from 0 to 63.
        for (int i = 0; i < 64; ++i) {
            coefficients.push_back(static_cast<unsigned char>(i * 3));
        }
        report.add("input", "64 sample bytes: the device stage stored no coefficients");
    }

    context.progress->update("corvane_init and the exchange over TLS");
    // This result is checked only after the exchange, so both results reach the report.
    const int initResult = init(workDir.c_str());
    StCalibData record{};
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "DEMO-PRODUCT");
    // An array deleter is given because record.data is a shared pointer to a single unsigned char.
    std::shared_ptr<unsigned char> data(new unsigned char[coefficients.size()],
                                        std::default_delete<unsigned char[]>());
    std::memcpy(data.get(), coefficients.data(), coefficients.size());
    record.data = data;
    record.dataLength = static_cast<int32_t>(coefficients.size());
    const int result = send(emulator.calibrationUrl().c_str(), &record, 1);
    release();

    report.add("sent", std::to_string(coefficients.size()) + " coefficient bytes, zlib on the wire",
               static_cast<double>(coefficients.size()));
    // The last request the emulator recorded is reported as this exchange's.
    const auto requests = emulator.requests();
    if (!requests.empty()) {
        report.add("request", std::to_string(requests.back().body.size()) +
                                  "-byte body; its param inflates to " +
                                  std::to_string(requests.back().payload.size()) + " bytes");
    }
    report.add("result",
               "corvane_init " + std::to_string(initResult) + ", corvane_Send_Calibration_Data " +
                   std::to_string(result),
               result);
    // A non-zero result from either call fails the stage before the answer is examined.
    if (initResult != 0 || result != 0) {
        return report.fail("the exchange returned " + std::to_string(result) + " (init " +
                           std::to_string(initResult) + "); see " + workDir + "/Corvane.log");
    }
    const auto expected = cloud_emulator::CloudEmulator::calibrationAnswer(coefficients);
    // The lengths are compared first, so memcmp runs only when the answer is as long as the
    // expected bytes.
    const bool matches = record.respDataLength == static_cast<int32_t>(expected.size()) &&
                         std::memcmp(record.respData.get(), expected.data(), expected.size()) == 0;
    // At most 8 answer bytes are shown.
    report.add("answer",
               std::to_string(record.respDataLength) +
                   " bytes: " + hexPreview(record.respData.get(), record.respDataLength, 8) +
                   (matches ? " (as the emulator computed it)" : " (WRONG)"),
               record.respDataLength);
    if (!matches) {
        return report.fail("the answer is not what the emulator sent");
    }
    return report;
#else
    (void)context;
    return report.fail("the cloud client was not built");
#endif
}

}  // namespace demo
