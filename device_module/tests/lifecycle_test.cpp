// Lifecycle of the device object and the calls it makes into the tracking library, with the
// library missing, with one that lacks most entry points, and (see trakora_calls_test) with
// the full simulated library.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stub_trakora.h"
#include "test_host.h"
#include "test_support/files.h"
#include "trakora_api.h"

namespace fs = std::filesystem;
using ViveSR::anipal::Eye::VerboseData;

namespace {

constexpr size_t kBlock = trakora::kCoefficientBlockSize;

std::vector<unsigned char> pattern(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 13);
    }
    return bytes;
}

std::vector<unsigned char> concat(const std::vector<unsigned char>& a,
                                  const std::vector<unsigned char>& b) {
    std::vector<unsigned char> both = a;
    both.insert(both.end(), b.begin(), b.end());
    return both;
}

// Calls the stub has seen, in order.
std::vector<StubTrakoraCall> stubCalls(const testhost::Library& stub) {
    auto count = stub.function<int (*)()>("stubTrakoraCallCount");
    auto get = stub.function<int (*)(int, StubTrakoraCall*)>("stubTrakoraGetCall");
    std::vector<StubTrakoraCall> calls(static_cast<size_t>(count()));
    for (size_t i = 0; i < calls.size(); ++i) {
        get(static_cast<int>(i), &calls[i]);
    }
    return calls;
}

std::vector<std::string> names(const std::vector<StubTrakoraCall>& calls) {
    std::vector<std::string> result;
    for (const auto& call : calls) {
        result.emplace_back(call.name);
    }
    return result;
}

class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module_.loaded());
        device_ = module_.create();
        ASSERT_NE(nullptr, device_);
    }

    std::string tools() const {
        return testhost::moduleFolderBelow(fs::current_path().string()) + "tools" +
               testhost::kSeparator;
    }
    // The tracking library in the module folder below `root`.
    static std::string library(const std::string& root) {
        return testhost::moduleFolderBelow(root) + testhost::kTrackingLibraryFileName;
    }
    static std::string coefficientFile(const std::string& root) {
        return testhost::moduleFolderBelow(root) + "tools" + testhost::kSeparator + "coe.dat";
    }

    testhost::TempDir dir_;
    testhost::Module module_;
    Tesvion* device_ = nullptr;
};

TEST_F(LifecycleTest, WithoutTrackingLibraryEveryOperationSucceedsAndOnlyTheFileIsWritten) {
    testhost::layOutModuleFolder(dir_.path(), "");
    testhost::CurrentDirectory cwd(dir_.path());

    EXPECT_EQ(0, device_->Release());  // before any Initial
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Start());
    int points = 0;
    EXPECT_EQ(0, device_->InitialCalibration(points));
    EXPECT_EQ(10, points);
    EXPECT_EQ(0, device_->StartCalibration(0));
    for (int i = 0; i < points; ++i) {
        EXPECT_EQ(0, device_->CollectCalibrationData(0, {0, 0, 1}));  // returns without waiting
    }
    EXPECT_EQ(0, device_->ComputeCalibrationData(0));
    EXPECT_EQ(0, device_->StopCalibration(0));
    EXPECT_EQ(0, device_->Stop());
    EXPECT_EQ(0, device_->Release());
    EXPECT_EQ(0, device_->Release());

    // Nothing was ever loaded, so the blocks are still zero.
    EXPECT_EQ(std::vector<unsigned char>(2 * kBlock, 0),
              test_support::readBytes(tools() + "coe.dat"));

    // No record ever arrived: the all-zero sample.
    VerboseData data;
    std::memset(&data, 0xA5, sizeof data);
    unsigned frame = 77, time = 77;
    EXPECT_TRUE(device_->Process({640, 480}, data, nullptr, frame, time));
    EXPECT_EQ(0u, frame);
    EXPECT_EQ(0u, time);
    const uint64_t high = 0xA5A5A5A5A5A5A5A5ull & ~0x1full;
    EXPECT_EQ(high, data.left.mask);
    EXPECT_EQ(high, data.right.mask);
    EXPECT_EQ(high | 0x1c, data.combined.mask);
    for (const auto* block : {&data.left, &data.right, &data.combined}) {
        EXPECT_EQ(0.0f, block->direction[0]);
        EXPECT_TRUE(std::signbit(block->direction[0]));
        EXPECT_EQ(0.0f, block->direction[1]);
        EXPECT_EQ(1.0f, block->direction[2]);
        for (float origin : block->origin) {
            EXPECT_EQ(0.0f, origin);
        }
    }
    EXPECT_EQ(0.0f, data.left.pupilDiameter);
    EXPECT_EQ(0.0f, data.right.openness);
}

TEST_F(LifecycleTest, MissingEntryPointsOnlySkipTheirOwnCalls) {
    testhost::layOutModuleFolder(dir_.path(), STUB_TRAKORA_PATH);
    testhost::CurrentDirectory cwd(dir_.path());
    testhost::Library stub(library(dir_.path()));
    ASSERT_TRUE(stub.loaded());
    const auto eye1 = pattern(kBlock, 1), eye2 = pattern(kBlock, 2);
    test_support::writeFile(tools() + "coe.dat", concat(eye1, eye2));

    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Start());
    auto calls = stubCalls(stub);
    ASSERT_EQ((std::vector<std::string>{"_Q_CALL_init_sdk", "_Q_CALL_start_tracking",
                                        "_Q_CALL_start_tracking"}),
              names(calls));
    EXPECT_EQ(tools(), calls[0].text);
    EXPECT_EQ(3, calls[0].ints[0]);
    EXPECT_EQ(0, calls[0].ints[1]);
    EXPECT_EQ(1, calls[1].ints[0]);
    EXPECT_EQ(eye1, std::vector<unsigned char>(calls[1].block, calls[1].block + kBlock));
    EXPECT_EQ(2, calls[2].ints[0]);
    EXPECT_EQ(eye2, std::vector<unsigned char>(calls[2].block, calls[2].block + kBlock));

    // No camera, gaze, stop or calibration entry points: those steps are skipped, and a point
    // is not waited for.
    int points = 0;
    EXPECT_EQ(0, device_->InitialCalibration(points));
    EXPECT_EQ(0, device_->StartCalibration(0));
    EXPECT_EQ(0, device_->CollectCalibrationData(0, {0, 0, 1}));
    EXPECT_EQ(0, device_->ComputeCalibrationData(0));
    EXPECT_EQ(3u, stubCalls(stub).size());
    EXPECT_EQ(concat(eye1, eye2), test_support::readBytes(tools() + "coe.dat"));

    EXPECT_EQ(0, device_->StopCalibration(0));  // tracking resumes with the same blocks
    EXPECT_EQ(0, device_->Stop());
    EXPECT_EQ(0, device_->Release());
    calls = stubCalls(stub);
    ASSERT_EQ((std::vector<std::string>{"_Q_CALL_init_sdk", "_Q_CALL_start_tracking",
                                        "_Q_CALL_start_tracking", "_Q_CALL_start_tracking",
                                        "_Q_CALL_start_tracking", "_Q_CALL_release"}),
              names(calls));
    EXPECT_EQ(eye1, std::vector<unsigned char>(calls[3].block, calls[3].block + kBlock));
    EXPECT_EQ(eye2, std::vector<unsigned char>(calls[4].block, calls[4].block + kBlock));

    // The second Release finds every slot empty.
    EXPECT_EQ(0, device_->Release());
    EXPECT_EQ(0, device_->Start());
    EXPECT_EQ(6u, stubCalls(stub).size());

    // Initial after Release binds afresh.
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Start());
    EXPECT_EQ(0, device_->Release());
    EXPECT_EQ((std::vector<std::string>{"_Q_CALL_init_sdk", "_Q_CALL_start_tracking",
                                        "_Q_CALL_start_tracking", "_Q_CALL_start_tracking",
                                        "_Q_CALL_start_tracking", "_Q_CALL_release",
                                        "_Q_CALL_init_sdk", "_Q_CALL_start_tracking",
                                        "_Q_CALL_start_tracking", "_Q_CALL_release"}),
              names(stubCalls(stub)));
}

TEST_F(LifecycleTest, ReleaseBeforeInitialAndInitialTwice) {
    testhost::layOutModuleFolder(dir_.path(), STUB_TRAKORA_PATH);
    testhost::CurrentDirectory cwd(dir_.path());
    testhost::Library stub(library(dir_.path()));
    EXPECT_EQ(0, device_->Release());
    EXPECT_TRUE(stubCalls(stub).empty());

    // A second Initial loads and binds again and initialises again; one Release releases.
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Release());
    EXPECT_EQ(0, device_->Release());
    const auto calls = stubCalls(stub);
    EXPECT_EQ((std::vector<std::string>{"_Q_CALL_init_sdk", "_Q_CALL_init_sdk", "_Q_CALL_release"}),
              names(calls));
}

TEST_F(LifecycleTest, FolderFollowsTheCurrentDirectory) {
    testhost::TempDir other;
    testhost::layOutModuleFolder(dir_.path(), STUB_TRAKORA_PATH);
    testhost::layOutModuleFolder(other.path(), "");
    testhost::Library stub(library(dir_.path()));
    const auto first = concat(pattern(kBlock, 3), pattern(kBlock, 4));
    const auto second = concat(pattern(kBlock, 5), pattern(kBlock, 6));
    test_support::writeFile(coefficientFile(dir_.path()), first);
    test_support::writeFile(coefficientFile(other.path()), second);

    {
        testhost::CurrentDirectory cwd(dir_.path());
        EXPECT_EQ(0, device_->Initial());
    }
    testhost::CurrentDirectory cwd(other.path());
    EXPECT_EQ(0, device_->Start());
    const auto calls = stubCalls(stub);
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(std::vector<unsigned char>(second.begin(), second.begin() + kBlock),
              std::vector<unsigned char>(calls[1].block, calls[1].block + kBlock));
    EXPECT_EQ(std::vector<unsigned char>(second.begin() + kBlock, second.end()),
              std::vector<unsigned char>(calls[2].block, calls[2].block + kBlock));
    EXPECT_EQ(0, device_->Release());
}

// Each Start reads "coe.dat" into the blocks as far as the file reaches; whatever the file does
// not cover keeps what the blocks held before.
TEST_F(LifecycleTest, ShortOrMissingCoefficientFile) {
    testhost::layOutModuleFolder(dir_.path(), STUB_TRAKORA_PATH);
    testhost::CurrentDirectory cwd(dir_.path());
    testhost::Library stub(library(dir_.path()));
    EXPECT_EQ(0, device_->Initial());

    const auto a1 = pattern(kBlock, 7), a2 = pattern(kBlock, 8);
    const auto b1 = pattern(kBlock, 9), part = pattern(100, 10);
    const auto c1 = pattern(600, 11);
    auto a2AfterPart = part;  // the first 100 bytes from the file, the rest kept
    a2AfterPart.insert(a2AfterPart.end(), a2.begin() + 100, a2.end());
    auto b1AfterC = c1;
    b1AfterC.insert(b1AfterC.end(), b1.begin() + 600, b1.end());
    const std::vector<unsigned char> zeros(kBlock, 0);
    const std::vector<unsigned char> kMissing = {0xFF};  // marker: no file at all

    struct Step {
        const char* label;
        std::vector<unsigned char> file;
        std::vector<unsigned char> eye1, eye2;
    };
    const Step steps[] = {
        {"missing, nothing loaded yet", kMissing, zeros, zeros},
        {"both blocks", concat(a1, a2), a1, a2},
        {"missing keeps both", kMissing, a1, a2},
        {"empty keeps both", {}, a1, a2},
        {"first block and part of the second", concat(b1, part), b1, a2AfterPart},
        {"part of the first", c1, b1AfterC, a2AfterPart},
        {"longer than two blocks", concat(concat(a1, a2), pattern(5, 12)), a1, a2},
    };
    int index = 1;  // call 0 is _Q_CALL_init_sdk
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        if (step.file == kMissing) {
            fs::remove(tools() + "coe.dat");
        } else {
            test_support::writeFile(tools() + "coe.dat", step.file);
        }
        EXPECT_EQ(0, device_->Start());
        const auto calls = stubCalls(stub);
        ASSERT_EQ(static_cast<size_t>(index + 2), calls.size());
        EXPECT_EQ(step.eye1,
                  std::vector<unsigned char>(calls[index].block, calls[index].block + kBlock));
        EXPECT_EQ(step.eye2, std::vector<unsigned char>(calls[index + 1].block,
                                                        calls[index + 1].block + kBlock));
        index += 2;
    }

    // A file another program holds shut is there but cannot be read: the blocks stay, and a
    // diagnostic line says so (only Windows has such locks).
    {
        test_support::writeFile(tools() + "coe.dat", concat(b1, b1));
        testhost::HeldFile held(tools() + "coe.dat");
        testhost::DiagnosticCapture diagnostics;
        EXPECT_EQ(0, device_->Start());
        const auto calls = stubCalls(stub);
        ASSERT_EQ(static_cast<size_t>(index + 2), calls.size());
        EXPECT_EQ(held.active() ? a1 : b1,
                  std::vector<unsigned char>(calls[index].block, calls[index].block + kBlock));
        if (held.active()) {
            EXPECT_NE(std::string::npos, diagnostics.text().find(
                                             "Tesvion: cannot read the stored calibration from \"" +
                                             tools() + "coe.dat\"\n"))
                << diagnostics.text();
        }
    }

    // Nothing below the module folder can take the file: nothing is saved, no result says so,
    // and a diagnostic line does.
    fs::remove_all(testhost::moduleFolderBelow(dir_.path()) + "tools");
    testhost::DiagnosticCapture diagnostics;
    EXPECT_EQ(0, device_->ComputeCalibrationData(0));
    EXPECT_FALSE(testhost::fileExists(tools() + "coe.dat"));
    EXPECT_NE(std::string::npos,
              diagnostics.text().find("Tesvion: cannot store the calibration (it lasts only until "
                                      "the module is unloaded) in \"" +
                                      tools() + "coe.dat\"\n"))
        << diagnostics.text();
    EXPECT_EQ(0, device_->Release());
}

// A tracking library that is not there is a set-up without a tracker and is not reported; one
// that is there but does not load is reported on a diagnostic line naming it. Neither is an
// error result.
TEST_F(LifecycleTest, ALibraryFileThatDoesNotLoadIsReported) {
    testhost::layOutModuleFolder(dir_.path(), "");
    testhost::CurrentDirectory cwd(dir_.path());
    const std::string path = library(fs::current_path().u8string());
    {
        testhost::DiagnosticCapture diagnostics;
        EXPECT_EQ(0, device_->Initial());
        EXPECT_EQ("", diagnostics.text());
    }
    test_support::writeFile(path, std::string("not a library"));
    testhost::DiagnosticCapture diagnostics;
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Start());
    EXPECT_NE(
        std::string::npos,
        diagnostics.text().find("Tesvion: cannot load the tracking library \"" + path + "\": "))
        << diagnostics.text();
    EXPECT_EQ(0, device_->Release());
}

// A current directory too long for the 512-character buffer leaves the buffer empty, so the
// module folder becomes "/tesvion/Quorvex/". No library is loaded from there; as after a failed
// load, the handle is empty and the entry points bound before are kept: _Q_CALL_init_sdk is
// called again with the new folder, and each Release calls _Q_CALL_release and then finds no
// library to unload.
TEST_F(LifecycleTest, CurrentDirectoryTooLongForTheBuffer) {
    if (testhost::longestCurrentDirectory() < 512) {
        GTEST_SKIP() << "this system allows no current directory of 512 characters or more";
    }
    const std::string rootFolder = testhost::moduleFolderBelow("");
    ASSERT_FALSE(fs::exists(rootFolder + testhost::kTrackingLibraryFileName));
    testhost::layOutModuleFolder(dir_.path(), STUB_TRAKORA_PATH);
    testhost::Library stub(library(dir_.path()));
    {
        testhost::CurrentDirectory cwd(dir_.path());
        EXPECT_EQ(0, device_->Initial());
    }
    const fs::path deep = fs::path(dir_.path()) / std::string(200, 'a') / std::string(200, 'b') /
                          std::string(200, 'c');
    fs::create_directories(deep);
    ASSERT_GE(deep.string().size(), 512u);
    testhost::CurrentDirectory cwd(deep.string());
    EXPECT_EQ(0, device_->Initial());
    EXPECT_EQ(0, device_->Release());
    EXPECT_EQ(0, device_->Release());

    const auto calls = stubCalls(stub);
    ASSERT_EQ((std::vector<std::string>{"_Q_CALL_init_sdk", "_Q_CALL_init_sdk", "_Q_CALL_release",
                                        "_Q_CALL_release"}),
              names(calls));
    const std::string tools = std::string("tools") + testhost::kSeparator;
    EXPECT_EQ(testhost::moduleFolderBelow(fs::canonical(dir_.path()).string()) + tools,
              calls[0].text);
    EXPECT_EQ(rootFolder + tools, calls[1].text);
}

// The host calls the device object through its own declaration of Tesvion, by slot number: the
// virtual table must hold the operations in the host's order, whatever our header says. Each slot
// is compared with the address of the exported operation of that name (Itanium names; the
// virtual destructor takes two entries there, the complete and the deleting one).
TEST_F(LifecycleTest, VirtualTableFollowsTheHostsSlots) {
    const char* const slots[] = {
        "_ZN13TesvionSample7InitialEv",
        "_ZN13TesvionSample7ReleaseEv",
        "_ZN13TesvionSample5StartEv",
        "_ZN13TesvionSample4StopEv",
        "_ZN13TesvionSample7ProcessEN7Tesvion10ResolutionERN6ViveSR6anipal3Eye11VerboseDataEPcRjS8"
        "_",
        "_ZN13TesvionSample18GetFirmwareVersionB5cxx11Ev",
        "_ZN13TesvionSample15GetSerialNumberB5cxx11Ev",
        "_ZN13TesvionSample14UpdateTimeSyncEb",
        "_ZN13TesvionSample14GetSystemClockEPi",
        "_ZN13TesvionSample18InitialCalibrationERi",
        "_ZN13TesvionSample16ConfigIPDSettingEif",
        "_ZN13TesvionSample16ClearCalibrationEi",
        "_ZN13TesvionSample18ReleaseCalibrationEi",
        "_ZN13TesvionSample16StartCalibrationEi",
        "_ZN13TesvionSample9GetResultEi",
        "_ZN13TesvionSample22CollectCalibrationDataEiN6ViveSR6anipal3Eye7Vector3E",
        "_ZN13TesvionSample22ComputeCalibrationDataEi",
        "_ZN13TesvionSample15StopCalibrationEi",
        "_ZN13TesvionSample21IsUserNeedCalibrationEv",
        "_ZN13TesvionSampleD1Ev",  // slot 19, the destructor
        "_ZN13TesvionSampleD0Ev",
    };
    testhost::Library library(TESVION_LIBRARY_PATH);
    ASSERT_TRUE(library.loaded());
    void* const* table = *reinterpret_cast<void* const* const*>(device_);
    // The object points past the table's offset-to-top and type information.
    EXPECT_EQ(static_cast<void* const*>(library.symbol("_ZTV13TesvionSample")) + 2, table);
    for (size_t slot = 0; slot < sizeof slots / sizeof slots[0]; ++slot) {
        void* operation = library.symbol(slots[slot]);
        ASSERT_NE(nullptr, operation) << slots[slot];
        EXPECT_EQ(operation, table[slot]) << "slot " << slot << ": " << slots[slot];
    }
}

TEST_F(LifecycleTest, FixedAnswersAndNoOperations) {
    EXPECT_EQ("123456789 (fake firmware version)", device_->GetFirmwareVersion());
    EXPECT_EQ("123456789 (fake serial number)", device_->GetSerialNumber());
    int clock = 1234;
    EXPECT_EQ(0, device_->GetSystemClock(&clock));
    EXPECT_EQ(1234, clock);
    EXPECT_EQ(0, device_->GetSystemClock(nullptr));
    EXPECT_EQ(0, device_->UpdateTimeSync(true));
    EXPECT_EQ(0, device_->ConfigIPDSetting(1, 63.5f));
    EXPECT_EQ(0, device_->ClearCalibration(1));
    EXPECT_EQ(0, device_->ReleaseCalibration(1));
    EXPECT_EQ(0, device_->GetResult(1));
    EXPECT_FALSE(device_->IsUserNeedCalibration());
}

}  // namespace
