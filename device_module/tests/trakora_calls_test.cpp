// The exact calls and arguments the module makes into the simulated tracking library over the
// host's whole sequence, and the coefficient file they leave behind.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_host.h"
#include "test_support/files.h"
#include "trakora_api.h"

namespace {

using testhost::SimulatorTest;

constexpr size_t kBlock = trakora::kCoefficientBlockSize;

void expectCall(const TrakoraSimCall& call, const char* name, std::vector<int> ints,
                std::vector<float> floats = {}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(name, call.name);
    ASSERT_EQ(static_cast<int>(ints.size()), call.intCount);
    for (size_t i = 0; i < ints.size(); ++i) {
        EXPECT_EQ(ints[i], call.ints[i]) << "int " << i;
    }
    ASSERT_EQ(static_cast<int>(floats.size()), call.floatCount);
    for (size_t i = 0; i < floats.size(); ++i) {
        // Bit for bit: the targets are fixed bit patterns.
        uint32_t expected, actual;
        std::memcpy(&expected, &floats[i], 4);
        std::memcpy(&actual, &call.floats[i], 4);
        EXPECT_EQ(expected, actual) << "float " << i;
    }
}

float bits(uint32_t pattern) {
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

// What the simulator's compute writes: byte i of eye e is (e * 31 + i * 7 + n) mod 256.
std::vector<unsigned char> simulatedCoefficients(int eye, int computeCount) {
    std::vector<unsigned char> block(kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
        block[i] = static_cast<unsigned char>(eye * 31 + static_cast<int>(i) * 7 + computeCount);
    }
    return block;
}

TEST_F(SimulatorTest, StartStopRelease) {
    ASSERT_TRUE(sim_.loaded());
    ASSERT_NE(nullptr, device_);
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Start());
    EXPECT_EQ(0, device_->Stop());
    EXPECT_EQ(0, device_->Release());

    const auto calls = sim_.calls();
    ASSERT_EQ(9u, calls.size());
    expectCall(calls[0], "_Q_CALL_init_sdk", {3, 0});
    EXPECT_EQ(testhost::moduleFolderBelow(std::filesystem::current_path().string()) + "tools" +
                  testhost::kSeparator,
              calls[0].text);
    expectCall(calls[1], "_Q_CALL_start_camera", {});
    expectCall(calls[2], "_Q_CALL_start_eye_gaze_callback_ex", {});
    expectCall(calls[3], "_Q_CALL_start_tracking", {1});
    expectCall(calls[4], "_Q_CALL_start_tracking", {2});
    expectCall(calls[5], "_Q_CALL_stop_tracking", {});
    expectCall(calls[6], "_Q_CALL_stop_eye_callback", {3});
    expectCall(calls[7], "_Q_CALL_stop_camera", {});
    expectCall(calls[8], "_Q_CALL_release", {});
    // Callbacks with the device object as their context; two different callbacks.
    ASSERT_EQ(2, calls[1].pointerCount);
    EXPECT_EQ(device_, calls[1].pointers[1]);
    ASSERT_EQ(2, calls[2].pointerCount);
    EXPECT_EQ(device_, calls[2].pointers[1]);
    EXPECT_NE(calls[1].pointers[0], calls[2].pointers[0]);
    // Two distinct blocks, zero since no file was there.
    EXPECT_NE(calls[3].pointers[0], calls[4].pointers[0]);
    EXPECT_EQ(std::vector<unsigned char>(kBlock, 0), sim_.callBlock(3));
    EXPECT_EQ(std::vector<unsigned char>(kBlock, 0), sim_.callBlock(4));
}

TEST_F(SimulatorTest, CalibrationSequenceAndCoefficientFile) {
    ASSERT_TRUE(sim_.loaded());
    ASSERT_NE(nullptr, device_);
    sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Start());
    const size_t startCalls = sim_.calls().size();

    int points = 0;
    EXPECT_EQ(0, device_->InitialCalibration(points));
    EXPECT_EQ(10, points);
    EXPECT_EQ(0, device_->StartCalibration(7));
    for (int i = 0; i < points; ++i) {
        EXPECT_EQ(0, device_->CollectCalibrationData(i, {1, 2, 3}));
    }
    EXPECT_EQ(0, device_->ComputeCalibrationData(0));
    EXPECT_EQ(0, device_->StopCalibration(0));
    EXPECT_FALSE(device_->IsUserNeedCalibration());

    const auto all = sim_.calls();
    const std::vector<TrakoraSimCall> calls(all.begin() + static_cast<long>(startCalls), all.end());
    // Targets by their exact bit patterns.
    const float targets[5][2] = {{bits(0x00000000), bits(0xbd8f35c8)},
                                 {bits(0x3dfdc289), bits(0x3d5e56cb)},
                                 {bits(0xbe011ca3), bits(0xbe49083e)},
                                 {bits(0xbdfdc289), bits(0x3d5e56cb)},
                                 {bits(0x3e011ca3), bits(0xbe49083e)}};
    ASSERT_EQ(2u + 1u + 10u + 3u + 2u, calls.size());
    expectCall(calls[0], "_Q_CALL_set_default_calibration", {1, 0}, {-0.5f, 0.5f, -0.5f, 0.5f});
    expectCall(calls[1], "_Q_CALL_set_default_calibration", {2, 0}, {-0.5f, 0.5f, -0.5f, 0.5f});
    expectCall(calls[2], "_Q_CALL_start_calibration", {5, 20});
    // The host's ten points: the library is asked for the five it was set up for.
    for (int point = 0; point < 5; ++point) {
        for (int eye = 1; eye <= 2; ++eye) {
            const TrakoraSimCall& call = calls[3 + point * 2 + (eye - 1)];
            expectCall(call, "_Q_CALL_start_calibration_point", {eye, point + 1},
                       {targets[point][0], targets[point][1]});
            ASSERT_EQ(4, call.pointerCount);
            EXPECT_EQ(calls[3].pointers[0], call.pointers[0]);  // the ignore callback
            EXPECT_EQ(device_, call.pointers[1]);
            EXPECT_EQ(calls[3 + (eye - 1)].pointers[2], call.pointers[2]);  // this eye's
            EXPECT_EQ(device_, call.pointers[3]);
        }
    }
    EXPECT_NE(calls[3].pointers[2], calls[4].pointers[2]);
    expectCall(calls[13], "_Q_CALL_compute_calibration", {1, 0});
    expectCall(calls[14], "_Q_CALL_compute_calibration", {2, 0});
    expectCall(calls[15], "_Q_CALL_complete_calibration", {});
    expectCall(calls[16], "_Q_CALL_start_tracking", {1});
    expectCall(calls[17], "_Q_CALL_start_tracking", {2});
    // The blocks lent to compute are the ones tracking runs with; the result areas are others.
    EXPECT_EQ(all[startCalls - 2].pointers[0], calls[13].pointers[0]);
    EXPECT_EQ(all[startCalls - 1].pointers[0], calls[14].pointers[0]);
    EXPECT_NE(calls[13].pointers[1], calls[13].pointers[0]);
    EXPECT_NE(calls[13].pointers[1], calls[14].pointers[1]);
    EXPECT_EQ(simulatedCoefficients(1, 1), sim_.callBlock(static_cast<int>(startCalls) + 16));
    EXPECT_EQ(simulatedCoefficients(2, 1), sim_.callBlock(static_cast<int>(startCalls) + 17));

    // "coe.dat": eye 1's block, then eye 2's, nothing else.
    auto expectedFile = simulatedCoefficients(1, 1);
    const auto eye2 = simulatedCoefficients(2, 1);
    expectedFile.insert(expectedFile.end(), eye2.begin(), eye2.end());
    EXPECT_EQ(expectedFile, test_support::readBytes(toolsFolder() + "coe.dat"));

    // A new calibration starts again at the first target.
    sim_.reset();
    sim_.setStreaming(0);
    sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
    EXPECT_EQ(0, device_->InitialCalibration(points));
    EXPECT_EQ(0, device_->CollectCalibrationData(0, {0, 0, 0}));
    const auto again = sim_.calls();
    ASSERT_EQ(4u, again.size());
    expectCall(again[2], "_Q_CALL_start_calibration_point", {1, 1}, {targets[0][0], targets[0][1]});
    expectCall(again[3], "_Q_CALL_start_calibration_point", {2, 1}, {targets[0][0], targets[0][1]});
}

// A folder's name in the scripts users have, and long enough that the module's own paths pass
// the 260 characters of the system's plain paths on Windows.
struct WorkingFolder {
    const char* label;
    std::string name;  // below a private temporary folder; empty: that folder itself
};

std::vector<WorkingFolder> workingFolders(const std::string& root) {
    // The current directory of 240 characters puts the tracking library at 268 and "coe.dat" at
    // 270 on Windows, where a current directory has at most 258 unless the program opted into
    // long paths; 320 characters put the eye images past 350.
    const size_t longName = 240 - root.size() - 1;
    return {
        {"ASCII", ""},
        {"Latin-1 letters", "Bücher Café"},
        {"code page 1252 beyond Latin-1", "Cœur Noël"},
        {"central European", "Łódź Żółw"},
        {"CJK", "眼动追踪 校准"},
        {"nested with spaces",
         std::string("Program Files (x86)") + testhost::kSeparator + "Eye Host"},
        {"current directory of 240 characters", "long " + std::string(longName - 5, 'l')},
        {"current directory of 320 characters", "longer " + std::string(100, 'l') +
                                                    testhost::kSeparator +
                                                    std::string(longName - 28, 'l')},
    };
}

// From every working folder: the module loads the tracking library and initialises it with a
// narrow text that reaches the real tools folder (on Windows the folder in the system code page
// when it converts exactly, else its short name), the calibration's "coe.dat" lands there, a
// freshly loaded module's Start reads it back, and the simulator's eye images go below the
// current directory.
TEST(CoefficientFile, ReadBackByTheNextStart) {
    testhost::TempDir dir;
    for (const WorkingFolder& working : workingFolders(dir.path())) {
        SCOPED_TRACE(working.label);
        const std::string root =
            working.name.empty() ? dir.path() : dir.path() + testhost::kSeparator + working.name;
        std::filesystem::create_directories(std::filesystem::u8path(root));
        const std::string folder = testhost::layOutModuleFolder(root, TRAKORA_SIM_PATH);
        // Windows refuses a current directory past MAX_PATH - 2 to a program that has not opted
        // into long paths (wine allows it).
        std::optional<testhost::CurrentDirectory> cwd;
        try {
            cwd.emplace(root);
        } catch (const std::filesystem::filesystem_error& refused) {
            ASSERT_GT(root.size(), testhost::longestCurrentDirectory()) << refused.what();
            continue;
        }
        const std::string tools = folder + "tools" + testhost::kSeparator;
        testhost::Simulator sim(folder + testhost::kTrackingLibraryFileName);
        ASSERT_TRUE(sim.loaded());
        sim.setStreaming(0);
        sim.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
        {
            testhost::Module module;
            Tesvion* device = module.create();
            device->Initial();
            device->Start();
            int points = 0;
            device->InitialCalibration(points);
            device->StartCalibration(0);
            device->CollectCalibrationData(0, {0, 0, 0});
            device->ComputeCalibrationData(0);
            device->ComputeCalibrationData(0);  // the second computation's blocks are kept
            device->Stop();
            device->Release();
        }
        const auto calls = sim.calls();
        ASSERT_FALSE(calls.empty()) << "the tracking library was not loaded";
        ASSERT_STREQ("_Q_CALL_init_sdk", calls[0].name);
        EXPECT_EQ(testhost::longPath(tools), testhost::folderReachedByLibraryText(calls[0].text))
            << calls[0].text;
        if (!testhost::hasExactLibraryText(tools)) {
            EXPECT_NE(nullptr, std::strchr(calls[0].text, '~')) << "short name " << calls[0].text;
        }
        const char separator = testhost::kSeparator;
        EXPECT_TRUE(testhost::fileExists(root + separator + "armeabi" + separator + "calib_0001" +
                                         separator + "left_p001.bmp"));
        ASSERT_TRUE(testhost::fileExists(tools + "coe.dat"));

        sim.reset();
        sim.setStreaming(0);
        testhost::Module module;
        Tesvion* device = module.create();
        device->Initial();
        device->Start();
        const auto names = sim.callNames();
        ASSERT_EQ(5u, names.size());
        EXPECT_EQ(simulatedCoefficients(1, 2), sim.callBlock(3));
        EXPECT_EQ(simulatedCoefficients(2, 2), sim.callBlock(4));
        device->Stop();
        device->Release();
    }
}

// The stored calibration is replaced whole or not at all: a write that fails half-way (a full
// disk, a crash) or a file that cannot be replaced (a folder in the way, another program holding
// the file) leaves the earlier file as it was, nothing of the attempt stays behind, and, after
// a few brief retries, a diagnostic line names the file.
TEST_F(SimulatorTest, AFailedSaveLeavesTheStoredCoefficientsWhole) {
    ASSERT_TRUE(sim_.loaded());
    ASSERT_NE(nullptr, device_);
    sim_.setPointOrder(TRAKORA_SIM_BEFORE_WAIT);
    const std::string file = toolsFolder() + "coe.dat";
    const std::string temporary = toolsFolder() + "coe.dat.tmp";
    const std::vector<unsigned char> stored(2 * kBlock, 0x5A);
    ASSERT_EQ(0, device_->Initial());
    ASSERT_EQ(0, device_->Start());

    // Each way of failing, set up around one save; false when the platform has no such failure.
    struct Failure {
        const char* label;
        bool (*save)(Tesvion* device, const std::string& file, const std::string& temporary);
    };
    const Failure failures[] = {
        {"full disk",
         [](Tesvion* device, const std::string&, const std::string&) {
             testhost::FileSizeLimit limit(1500);
             EXPECT_EQ(0, device->ComputeCalibrationData(0));
             return limit.active();
         }},
        {"folder in the way",
         [](Tesvion* device, const std::string&, const std::string& temporary) {
             std::filesystem::create_directory(std::filesystem::u8path(temporary));
             EXPECT_EQ(0, device->ComputeCalibrationData(0));
             std::filesystem::remove(std::filesystem::u8path(temporary));
             return true;
         }},
        {"held by another program",
         [](Tesvion* device, const std::string& file, const std::string&) {
             testhost::HeldFile held(file);
             EXPECT_EQ(0, device->ComputeCalibrationData(0));
             return held.active();
         }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.label);
        test_support::writeFile(file, stored);
        testhost::DiagnosticCapture diagnostics;
        if (!failure.save(device_, file, temporary)) {
            continue;
        }
        EXPECT_EQ(stored, test_support::readBytes(file));
        EXPECT_FALSE(testhost::fileExists(temporary));
        const std::string line =
            "Tesvion: cannot store the calibration (it lasts only until the "
            "module is unloaded) in \"" +
            file + "\"\n";
        EXPECT_NE(std::string::npos, diagnostics.text().find(line)) << diagnostics.text();
    }

    // Nothing in the way: the new blocks replace the old file, exactly two blocks long, silently.
    testhost::DiagnosticCapture diagnostics;
    EXPECT_EQ(0, device_->ComputeCalibrationData(0));
    EXPECT_EQ("", diagnostics.text());
    auto expected = simulatedCoefficients(1, 4);
    const auto eye2 = simulatedCoefficients(2, 4);
    expected.insert(expected.end(), eye2.begin(), eye2.end());
    EXPECT_EQ(expected, test_support::readBytes(file));
    EXPECT_FALSE(testhost::fileExists(temporary));
    EXPECT_EQ(0, device_->Release());
}

}  // namespace
