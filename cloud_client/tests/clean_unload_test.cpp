// The client leaves nothing behind in its caller's process once it is unloaded: no exit handler
// (a dependency's, registered with the C run time's process-wide table, would run in the unmapped
// library at exit and fault) and no thread. A child process (corvane_unload_child) loads the
// library, runs a calibration exchange and a collected calibration through to the pack's removal
// against the emulator in this process, releases, unloads and exits; its report and exit status
// show whether every exit handler after the unload ran to the end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud_emulator/CloudEmulator.h"
#include "pipelineSupport.h"
#include "unloadChild.h"

namespace {

using namespace corvane_test;

constexpr char kKey[] = "AK-unload";

// The report without carriage returns (the child writes text mode, CR LF on Windows).
std::string reportLines(const std::string& path) {
    std::string text = test_support::readFileIfPresent(path);
    std::string lines;
    for (const char c : text) {
        if (c != '\r') {
            lines += c;
        }
    }
    return lines;
}

TEST(CleanUnloadTest, ACallerThatUsedReleasedAndUnloadedTheClientExitsCleanly) {
    EmulatedCloud cloud(kKey);
    std::string error;
    ASSERT_TRUE(cloud.start(error)) << error;
    TempDir work;
    writeFile(work.file("corvane.json"), cloud.settings("SN-unload"));
    writeTree(work.path(), {{"armeabi/calib_0001/left_p001.bmp", imageBytes(8192, 1)},
                            {"armeabi/calib_0001/right_p001.bmp", imageBytes(8192, 2)}});
    const std::string report = work.file("unload-report.txt");

    // Its current directory is the working directory, where the client keeps ".mt".
    const ProcessHandle child =
        startProcess({CORVANE_UNLOAD_CHILD_PATH, CORVANE_LIBRARY_PATH, work.path(),
                      cloud.emulator().calibrationUrl(), report},
                     work.path());
    ASSERT_NE(child, kNoProcess);
    const ProcessEnd end = waitProcess(child, std::chrono::seconds(300));

    const std::string lines = reportLines(report);
    EXPECT_TRUE(end.exited && end.code == unload_child::kCleanRunCode)
        << "exited " << end.exited << ", code " << end.code << ", report:\n"
        << lines << "log:\n"
        << test_support::readFileIfPresent(work.file("Corvane.log"));
    EXPECT_EQ(lines, std::string("loaded\nexchanged\nuploaded\nreleased\nunloaded\n") +
                         unload_child::kExitHandlersDone + "\n");
    EXPECT_EQ(cloud.emulator().requestsTo(cloud_emulator::kCalibrationPath).size(), 1u);
    EXPECT_EQ(cloud.emulator().requestsTo(cloud_emulator::kEyeImageRecordPath).size(), 1u);
}

}  // namespace
