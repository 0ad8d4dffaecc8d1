// The settings file: defaults, values and wrong types, nesting, and which files are read at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CertMgr/SystemVariable.h"
#include "log/LogFile.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::nestedArrays;
using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

TEST(Settings, DefaultsFileValuesAndWrongTypes) {
    TempDir dir;
    const std::string path = dir.file("corvane.json");
    // accessKey, sn, scoreThreshold, uploadingInterval, cloudApiHost, caBundle
    const CorvaneSettings defaults{"", "", 0.0f, 86400, "", ""};
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        CorvaneSettings expected;
    } cases[] = {
        {"missing file", std::nullopt, defaults},
        {"every member",
         "{\"accessKey\":\"k\",\"sn\":\"s\",\"scoreThreshold\":0.75,"
         "\"uploadingInterval\":3600,\"cloudApiHost\":\"h:1\",\"caBundle\":\"/c.pem\","
         "\"machineIdFile\":\"/id\"}",
         {"k", "s", 0.75f, 3600, "h:1", "/c.pem", 0, "/id"}},
        {"wrong types keep their defaults",
         "{\"accessKey\":5,\"sn\":\"s\",\"uploadingInterval\":-1,\"scoreThreshold\":\"x\"}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"interval as a whole real", "{\"uploadingInterval\":120.0}", {"", "", 0.0f, 120, "", ""}},
        {"cut short", "{\"accessKey\":", defaults},
        {"not an object", "[\"accessKey\"]", defaults},
        {"empty", "", defaults},
        // Values a reader could convert only by overflowing: each is refused alone, and the
        // file's other values still apply.
        {"interval beyond any integer",
         "{\"accessKey\":\"k\",\"sn\":\"s\",\"uploadingInterval\":1e19}",
         {"k", "s", 0.0f, 86400, "", ""}},
        {"interval of 2^64 - 1",
         "{\"sn\":\"s\",\"uploadingInterval\":18446744073709551615}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"interval of 2^31", "{\"uploadingInterval\":2147483648}", defaults},
        {"interval of 2^31 - 1 as a real",
         "{\"uploadingInterval\":2147483647.0}",
         {"", "", 0.0f, 2147483647, "", ""}},
        {"interval with a fraction", "{\"uploadingInterval\":1.5}", defaults},
        {"threshold beyond a float",
         "{\"sn\":\"s\",\"scoreThreshold\":1e300}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"threshold beyond a double", "{\"scoreThreshold\":-1e400}", defaults},
        // Nesting: a file is read up to 64 levels (the object itself is one) and refused whole
        // beyond.
        {"64 levels",
         "{\"sn\":\"s\",\"x\":" + nestedArrays(62) + "}",
         {"", "s", 0.0f, 86400, "", ""}},
        {"65 levels", "{\"sn\":\"s\",\"x\":" + nestedArrays(63) + "}", defaults},
        {"nested 1001 levels", "{\"sn\":\"s\",\"x\":" + nestedArrays(1000) + "}", defaults},
        {"nested 100000 levels", "{\"sn\":\"s\",\"x\":" + nestedArrays(100000) + "}", defaults},
        {"comments", "/* settings */ {\"sn\":\"s\" // serial\n}", {"", "s", 0.0f, 86400, "", ""}},
    };
    for (const Case& c : cases) {
        if (c.file) {
            writeFile(path, *c.file);
        }
        CorvaneSettings read;
        loadSettings(path, read);
        EXPECT_EQ(read.accessKey, c.expected.accessKey) << c.name;
        EXPECT_EQ(read.sn, c.expected.sn) << c.name;
        EXPECT_EQ(read.scoreThreshold, c.expected.scoreThreshold) << c.name;
        EXPECT_EQ(read.uploadingInterval, c.expected.uploadingInterval) << c.name;
        EXPECT_EQ(read.cloudApiHost, c.expected.cloudApiHost) << c.name;
        EXPECT_EQ(read.caBundle, c.expected.caBundle) << c.name;
        EXPECT_EQ(read.machineIdFile, c.expected.machineIdFile) << c.name;
    }
}

// Only a regular file of at most 64 KiB is read, so a settings path that leads to a device, a
// pipe or a huge file can neither hang initialisation nor exhaust memory. A symbolic link to a
// regular file is a normal deployment and is followed.
TEST(Settings, OnlyABoundedRegularFileIsRead) {
    TempDir dir;
    const std::string path = dir.file("corvane.json");
    const std::string good = "{\"sn\":\"s\"}";
    writeFile(dir.file("real.json"), good);
    const auto link = [&](const std::string& target) {
        std::string error;
        ASSERT_TRUE(corvane_test::makeSymbolicLink(target, path, false, error)) << error;
    };
    std::string special;
    struct Case {
        std::string name;
        std::function<void()> make;
        const char* sn;  // what was read
        const char* logged;
    };
    std::vector<Case> cases = {
        {"exactly 64 KiB",
         [&] { writeFile(path, good + std::string(64 * 1024 - good.size(), ' ')); }, "s", nullptr},
        {"one byte more",
         [&] { writeFile(path, good + std::string(64 * 1024 - good.size() + 1, ' ')); }, "",
         "corvane.json is larger than 65536 bytes, default settings used"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "",
         "corvane.json is not a regular file, default settings used"},
    };
    if (corvane_test::symbolicLinksWork()) {
        cases.push_back(
            {"a link to a regular file", [&] { link(dir.file("real.json")); }, "s", nullptr});
        cases.push_back({"a dangling link", [&] { link(dir.file("gone.json")); }, "",
                         "corvane.json not found, default settings used"});
    } else {
        std::printf("%s\n", corvane_test::kNoLinksNote);
    }
    // A FIFO is not a regular file; Windows' stand-in, a file held without sharing, is one that
    // cannot be read.
    const bool specialIsRegular = corvane_test::specialFileIsRegular();
    cases.push_back({corvane_test::specialFileDescription(),
                     [&] {
                         std::string error;
                         ASSERT_TRUE(corvane_test::makeSpecialFile(path, error)) << error;
                     },
                     "",
                     specialIsRegular
                         ? "corvane.json cannot be read, default settings used"
                         : "corvane.json is not a regular file, default settings used"});
    const std::string device = corvane_test::endlessDevicePath();
    if (!device.empty() && corvane_test::symbolicLinksWork()) {
        cases.push_back({"a link to " + device, [&] { link(device); }, "",
                         "corvane.json is not a regular file, default settings used"});
    }
    ASSERT_EQ(CLogFile::instance().open(dir.path() + "/", "Corvane.log"), 0);
    for (const Case& c : cases) {
        corvane_test::releaseSpecialFile(path);
        std::filesystem::remove(path);
        c.make();
        CorvaneSettings read;
        loadSettings(path, read);
        EXPECT_EQ(read.sn, c.sn) << c.name;
        const std::vector<std::string> logged =
            corvane_test::logMessages(readFile(dir.file("Corvane.log")));
        if (c.logged == nullptr) {
            EXPECT_TRUE(logged.empty()) << c.name << ": " << logged.front();
        } else {
            EXPECT_EQ(logged, std::vector<std::string>{c.logged}) << c.name;
        }
        ASSERT_EQ(CLogFile::instance().open(dir.path() + "/", "Corvane.log"), 0);  // empties it
    }
    corvane_test::releaseSpecialFile(path);
    CLogFile::instance().close();
}

}  // namespace
}  // namespace corvane
