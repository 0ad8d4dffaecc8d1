// ValidateDevice against fake sysfs trees, through the loaded module: the USB devices of a Linux
// machine, each given the interface path the Windows device installer would report for it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_host.h"
#include "test_support/files.h"

namespace fs = std::filesystem;

namespace {

struct FakeDevice {
    std::string name;                     // sysfs entry, e.g. "1-2"
    std::string vendor, product, serial;  // empty vendor: an interface entry without ids
};

struct DiscoveryCase {
    const char* label;
    std::vector<FakeDevice> devices;
    bool expected;
};

void buildTree(const std::string& root, const std::vector<FakeDevice>& devices) {
    const fs::path base = fs::path(root) / "bus" / "usb" / "devices";
    fs::create_directories(base);
    for (const FakeDevice& device : devices) {
        const fs::path folder = base / device.name;
        fs::create_directories(folder);
        auto attribute = [&](const char* name, const std::string& value) {
            if (!value.empty()) {
                test_support::writeFile((folder / name).string(), value);
            }
        };
        attribute("idVendor", device.vendor.empty() ? "" : device.vendor + "\n");
        attribute("idProduct", device.product.empty() ? "" : device.product + "\n");
        attribute("serial", device.serial.empty() ? "" : device.serial + "\n");
    }
}

// The synthesised path is "\\?\usb#vid_3014&pid_431a#" (26) + serial + "#" + the 38-character
// class id, 65 characters around the serial. The detail record holds a 4-byte size field and
// the path with its terminator in 2-byte units: 4 + (65 + s + 1) * 2 <= 1024 for s <= 444.
const std::string kLongestFittingSerial(444, 'S');
const std::string kOverflowingSerial(445, 'S');

class ValidateDeviceTest : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("TESVION_SYSFS_ROOT"); }

    bool validate(const std::string& root) {
        setenv("TESVION_SYSFS_ROOT", root.c_str(), 1);
        bool present = !expectedDefault_;
        EXPECT_EQ(0, module_.validateDevice(&present));
        return present;
    }

    testhost::TempDir dir_;
    testhost::Module module_;
    bool expectedDefault_ = false;
};

TEST_F(ValidateDeviceTest, FakeTrees) {
    const std::vector<DiscoveryCase> cases = {
        {"no devices", {}, false},
        {"tracker, sysfs lower case", {{"1-2", "3014", "431a", "EY123"}}, true},
        {"tracker, capital letters", {{"1-2", "3014", "431A", "EY123"}}, true},
        {"tracker without serial", {{"1-2", "3014", "431a", ""}}, true},
        {"other device only", {{"1-1", "046d", "c52b", "X"}}, false},
        {"other vendor", {{"1-1", "3015", "431a", "X"}}, false},
        {"shorter product id", {{"1-1", "3014", "431", "X"}}, false},
        {"interface entries and hub",
         {{"1-0:1.0", "", "", ""},
          {"usb1", "1d6b", "0002", "0000:00:14.0"},
          {"1-2", "3014", "431a", "EY1"},
          {"1-2:1.0", "", "", ""}},
         true},
        {"two trackers", {{"1-2", "3014", "431a", "A"}, {"1-3", "3014", "431a", "B"}}, true},
        {"path of exactly the buffer", {{"1-2", "3014", "431a", kLongestFittingSerial}}, true},
        {"path one unit too long", {{"1-2", "3014", "431a", kOverflowingSerial}}, false},
        {"overflow ends the search",
         {{"1-1", "046d", "c52b", kOverflowingSerial}, {"1-2", "3014", "431a", "EY1"}},
         false},
        {"overflow after the tracker",
         {{"1-1", "3014", "431a", "EY1"}, {"1-2", "046d", "c52b", kOverflowingSerial}},
         true},
    };
    int index = 0;
    for (const DiscoveryCase& c : cases) {
        const std::string root = dir_.path() + "/case" + std::to_string(index++);
        buildTree(root, c.devices);
        EXPECT_EQ(c.expected, validate(root)) << c.label;
        expectedDefault_ = !expectedDefault_;  // the flag is always written, whatever it held
    }
}

TEST_F(ValidateDeviceTest, MissingSysfsMeansNoDevice) {
    EXPECT_FALSE(validate(dir_.path() + "/nothing-here"));
    expectedDefault_ = true;
    EXPECT_FALSE(validate(dir_.path() + "/nothing-here"));
}

TEST_F(ValidateDeviceTest, NullFlagIsNotWritten) {
    const std::string root = dir_.path() + "/tree";
    buildTree(root, {{"1-2", "3014", "431a", "EY1"}});
    setenv("TESVION_SYSFS_ROOT", root.c_str(), 1);
    EXPECT_EQ(0, module_.validateDevice(nullptr));
}

}  // namespace
