// Discovery through the system's device installer (SetupAPI), through the loaded module and
// directly. No tracker is attached where these tests run (wine lists no USB device interfaces,
// or only a machine's own). The detail records are filled through the system's own record type,
// so the module's reading of them is checked against the layout the system uses.
#include <windows.h>

#include <setupapi.h>

#include <cstddef>
#include <cwchar>
#include <vector>

#include <gtest/gtest.h>

#include "device_discovery.h"
#include "test_host.h"

namespace {

TEST(ValidateDeviceSetupApi, NoTrackerAttached) {
    testhost::Module module;
    ASSERT_TRUE(module.loaded());
    for (bool before : {false, true}) {  // the flag is always written, whatever it held
        bool present = before;
        EXPECT_EQ(0, module.validateDevice(&present));
        EXPECT_FALSE(present);
    }
    EXPECT_EQ(0, module.validateDevice(nullptr));
}

// Every interface the system lists has a detail record that fits the module's buffer here, and
// none of them is the tracker.
TEST(ValidateDeviceSetupApi, ListedInterfacesAreReadInPlace) {
    tesvion::platform::UsbInterfaceSet interfaces;
    ASSERT_TRUE(interfaces.valid());
    void* buffer = tesvion::platform::allocateDetailBuffer(tesvion::kInterfaceDetailBufferSize);
    ASSERT_NE(nullptr, buffer);
    static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer)->cbSize =
        sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    uint32_t index = 0;
    for (; interfaces.enumerate(index); ++index) {
        ASSERT_TRUE(interfaces.getDetail(buffer, tesvion::kInterfaceDetailBufferSize)) << index;
        EXPECT_FALSE(tesvion::detailNamesTracker(buffer, tesvion::kInterfaceDetailBufferSize));
    }
    EXPECT_FALSE(interfaces.enumerate(index));
    tesvion::platform::freeDetailBuffer(buffer);
}

// The module's record layout is the system's: a 32-bit size that must say 8 on 64-bit Windows
// (SetupAPI refuses any other), then the wide-character path.
TEST(InterfaceDetailSetupApi, SystemRecordLayout) {
    static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) ==
                      offsetof(tesvion::InterfaceDetail, devicePath),
                  "the path starts where the system puts it");
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "one UTF-16 unit per character");
    EXPECT_EQ(8u, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), sizeof(tesvion::InterfaceDetail));

    struct Case {
        const wchar_t* path;
        bool expected;
    };
    const Case cases[] = {
        {LR"(\\?\usb#vid_3014&pid_431a#EY21A0337#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true},
        {LR"(\\?\USB#VID_3014&PID_431A#5&2a8f3b1d&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED})",
         true},
        {LR"(\\?\usb#vid_046d&pid_c52b#5&3a1f0b2&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
         false},
        {LR"(\\?\usb#vid_3014&pid_431)", false},
    };
    for (const Case& c : cases) {
        void* buffer = tesvion::platform::allocateDetailBuffer(tesvion::kInterfaceDetailBufferSize);
        ASSERT_NE(nullptr, buffer);
        auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
        detail->cbSize = sizeof *detail;
        std::wcscpy(detail->DevicePath, c.path);
        EXPECT_EQ(c.expected,
                  tesvion::detailNamesTracker(buffer, tesvion::kInterfaceDetailBufferSize));
        tesvion::platform::freeDetailBuffer(buffer);
    }
}

}  // namespace
