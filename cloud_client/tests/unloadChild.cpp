// A caller of the client that loads it, uses it, releases and unloads it, and then exits, for
// clean_unload_test, which runs it as a process of its own and judges how that process ended.
//
//   corvane_unload_child <library> <working directory> <calibration URL> <report file>
//
// The working directory holds the settings that lead to the test's emulator and eye images under
// "armeabi". Each step appends a line to the report file. The process's first exit handler is
// registered before the library is loaded, so it runs after every handler registered later, the
// library's and its dependencies' included: it appends the last line. A handler left behind in
// the unloaded library faults before that line is written; wine then even reports the process as
// ended normally, so the test needs both the line and kCleanRunCode, which only a run that passed
// every step returns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "CertMgr/CertMgr.h"
#include "test_support/loaded_library.h"
#include "unloadChild.h"

namespace {

// Fixed storage: the exit handler runs after main, when main's objects are gone.
char g_reportPath[4096];

void note(const char* line) {
    if (FILE* report = std::fopen(g_reportPath, "a")) {
        std::fprintf(report, "%s\n", line);
        std::fclose(report);
    }
}

void lastExitHandler() {
    note(unload_child::kExitHandlersDone);
}

int fail(int code, const std::string& why) {
    note(("failed: " + why).c_str());
    return code;
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Polls the client's log for its line of the pack's removal, the pipeline's last step; false after
// the hang guard.
bool waitForPackRemoval(const std::string& logPath) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (readText(logPath).find("removed successfully") == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

StCalibData calibrationRecord() {
    static const char kPayload[] = "coefficients of both eyes";
    StCalibData record{};
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "PROD-UNLOAD");
    std::shared_ptr<unsigned char> data(new unsigned char[sizeof kPayload],
                                        std::default_delete<unsigned char[]>());
    std::memcpy(data.get(), kPayload, sizeof kPayload);
    record.data = data;
    record.dataLength = static_cast<int32_t>(sizeof kPayload);
    return record;
}

// A calibration whose left score lies below the settings' threshold, so its images are collected.
CalibInfo lowScoreCalibration() {
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "unload-sdk 1.0");
    std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", "dev-A");
    std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", "dev-B");
    info.calibrationPoints = 5;
    info.leftScore = 0.5f;
    info.rightScore = 0.95f;
    return info;
}

// The client's work, from its initialisation to its release: 0, or the failed step's code.
int useClient(const test_support::LoadedLibrary& library, const std::string& workingDir,
              const std::string& calibrationUrl) {
    using Init = int (*)(const char*);
    using Release = void (*)();
    using Send = int (*)(const char*, StCalibData*, int);
    using Notify = int (*)(CalibInfo*);
    const auto init = library.function<Init>("corvane_init");
    const auto release = library.function<Release>("corvane_release");
    const auto send = library.function<Send>("corvane_Send_Calibration_Data");
    const auto notify = library.function<Notify>("corvane_Calibration_Complete_Notify");
    if (init == nullptr || release == nullptr || send == nullptr || notify == nullptr) {
        return fail(3, "an entry point is missing: " + library.error());
    }
    // Released whatever happens from here on, so that even a failed run ends with an unload.
    const auto steps = [&]() -> int {
        if (const int result = init(workingDir.c_str()); result != 0) {
            return fail(4, "corvane_init returned " + std::to_string(result));
        }
        StCalibData record = calibrationRecord();
        const int sent = send(calibrationUrl.c_str(), &record, 1);
        if (sent != 0 || record.respDataLength <= 0) {
            return fail(5, "the calibration exchange returned " + std::to_string(sent));
        }
        note("exchanged");
        CalibInfo info = lowScoreCalibration();
        if (const int result = notify(&info); result != 0) {
            return fail(6,
                        "corvane_Calibration_Complete_Notify returned " + std::to_string(result));
        }
        if (!waitForPackRemoval(workingDir + "/Corvane.log")) {
            return fail(7, "the pack was not uploaded and removed within the hang guard");
        }
        note("uploaded");
        return 0;
    };
    const int result = steps();
    release();
    note("released");
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strlen(argv[4]) >= sizeof g_reportPath) {
        std::fprintf(stderr,
                     "usage: corvane_unload_child <library> <working directory> <calibration URL> "
                     "<report file>\n");
        return 2;
    }
    std::snprintf(g_reportPath, sizeof g_reportPath, "%s", argv[4]);
    // First of all: the handlers registered after this one run before it.
    if (std::atexit(lastExitHandler) != 0) {
        return fail(2, "atexit refused the handler");
    }
    const std::string libraryPath = argv[1];
    {
        test_support::LoadedLibrary library(libraryPath);
        if (!library.loaded()) {
            return fail(3, "cannot load " + libraryPath + ": " + library.error());
        }
        note("loaded");
        if (const int failed = useClient(library, argv[2], argv[3]); failed != 0) {
            return failed;
        }
    }
    if (test_support::libraryLoaded(libraryPath)) {
        return fail(8, "the library is still loaded after its last unload");
    }
    note("unloaded");
    return unload_child::kCleanRunCode;
}
