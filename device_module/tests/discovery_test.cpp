// The tracker's rule on device interface paths, and the detail record the paths arrive in, for
// the path lengths and forms a device tree cannot produce. How the present devices are listed
// differs by platform: discovery_test_posix.cpp and discovery_test_win.cpp.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_discovery.h"
#include "test_host.h"

namespace {

TEST(TrackerPrefix, Lengths) {
    struct Case {
        std::u16string path;
        bool expected;
    };
    const std::vector<Case> cases = {
        {u"\\\\?\\usb#vid_3014&pid_431A", true},  // exactly the 25 characters
        {u"\\\\?\\usb#vid_3014&pid_431", false},  // 24
        {u"\\\\?\\USB#VID_3014&PID_431A", true},
        {u"\\\\?\\usb#vid_3014&pid_431a#1#{guid}", true},
        {u"\\\\?\\usb#vid_3014&pid_431b#1#{guid}", false},
        {u"\\\\.\\usb#vid_3014&pid_431A", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, tesvion::matchesTrackerPath(c.path.data(), c.path.size()))
            << std::string(c.path.begin(), c.path.end());
    }
}

// Interface paths as the device installer reports them: the instance part is the serial number
// or, for a device without one, an identifier of the port it sits on; composite devices add an
// interface number. Only the vendor and product at the very start decide.
TEST(TrackerPrefix, InterfacePaths) {
    struct Case {
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {R"(\\?\usb#vid_3014&pid_431a#EY21A0337#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", true},
        {R"(\\?\USB#VID_3014&PID_431A#5&2a8f3b1d&0&2#{A5DCBF10-6530-11D2-901F-00C04FB951ED})",
         true},
        {R"(\\?\usb#vid_3014&pid_431a&mi_00#6&1b2c3d4e&0&0000#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
         true},
        {R"(\\?\usb#vid_3014&pid_431b#EY21A0337#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
        {R"(\\?\usb#vid_3015&pid_431a#EY21A0337#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
        {R"(\\?\usb#vid_046d&pid_c52b#5&3a1f0b2&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
         false},
        {R"(\\?\usb#vid_8087&pid_0029#5&2f3e9b1&0&14#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
         false},
        {R"(\\?\hid#vid_3014&pid_431a&mi_01#7&2d1c9b0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         false},
        {R"(\\?\usb#vid_30140&pid_431a#EY1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", false},
        {R"(\\?\usb#vid_3014&pid_431)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<unsigned char> record(tesvion::kInterfaceDetailBufferSize);
        ASSERT_TRUE(tesvion::storeInterfaceDetail(c.path, record.data(),
                                                  static_cast<uint32_t>(record.size())));
        EXPECT_EQ(c.expected, tesvion::detailNamesTracker(record.data(), record.size()));
    }
}

// The record is a 4-byte size field and the path in 2-byte units with its terminator: in 1024
// bytes, a path of at most 509 characters.
TEST(InterfaceDetail, PathFitsTheRecordWithItsTerminator) {
    std::vector<unsigned char> record(tesvion::kInterfaceDetailBufferSize, 0xEE);
    const std::string prefix = R"(\\?\usb#vid_3014&pid_431a#)";
    const std::string longest = prefix + std::string(509 - prefix.size(), 'S');
    ASSERT_TRUE(tesvion::storeInterfaceDetail(longest, record.data(), 1024));
    EXPECT_TRUE(tesvion::detailNamesTracker(record.data(), record.size()));
    EXPECT_EQ(0, record[1022]);
    EXPECT_EQ(0, record[1023]);
    EXPECT_FALSE(tesvion::storeInterfaceDetail(longest + "S", record.data(), 1024));

    // A record whose path has no terminator is read up to its end and no further.
    std::vector<unsigned char> unterminated(64, 'S');
    ASSERT_TRUE(tesvion::storeInterfaceDetail(prefix, unterminated.data(), 64));
    unterminated[4 + 2 * prefix.size()] = 'S';
    EXPECT_TRUE(tesvion::detailNamesTracker(unterminated.data(), unterminated.size()));
    EXPECT_FALSE(tesvion::detailNamesTracker(unterminated.data(), 4 + 2 * 24));
    EXPECT_FALSE(tesvion::detailNamesTracker(nullptr, 1024));
}

TEST(ErrorMessages, EveryCodeIsEmpty) {
    testhost::Module module;
    for (int code : {0, -1, 1, 42, 599, INT_MIN, INT_MAX}) {
        EXPECT_EQ("", module.errorMessage(code)) << code;
    }
}

}  // namespace
