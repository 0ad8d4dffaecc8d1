// Devaro as its callers use it: loaded at run time, each entry point found by name and called
// with the caller's own idea of its parameters.
#include <gtest/gtest.h>

#include <array>

#include "test_support/expect_function.h"
#include "test_support/loaded_library.h"

namespace {

using FindDeviceFn = int (*)(bool*, bool*);
using VariadicFn = int (*)(...);

// Each test loads the library at DEVARO_PATH afresh, and SetUp stops the test when it did not
// load.
class DevaroTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library_.loaded()) << library_.error(); }

    // Looks the name up through test_support::expectFunction, typed as the caller's own idea of
    // the entry point.
    template <typename Function>
    Function find(const char* name) {
        return test_support::expectFunction<Function>(library_, name);
    }

    test_support::LoadedLibrary library_{DEVARO_PATH};
};

const char* const kIgnoringEntryPoints[] = {"GetFirmwareVersion", "GetSerialNumber",
                                            "PeriodicPowerSignal",
                                            "RegisterFirmwareUpdateCallback"};

TEST_F(DevaroTest, FindDeviceSetsBothFlagsAndSkipsNullOnes) {
    auto findDevice = find<FindDeviceFn>("FindDevice");
    ASSERT_NE(findDevice, nullptr);
    // A flag is one byte: its neighbours stay as they were.
    struct Flags {
        unsigned char before;
        bool flag;
        unsigned char after;
    };
    // Three rounds with fresh flags show that the result does not depend on an earlier call.
    for (int round = 0; round < 3; ++round) {
        Flags first{0xEE, false, 0xEE}, second{0xEE, false, 0xEE};
        EXPECT_EQ(findDevice(&first.flag, &second.flag), 0);
        EXPECT_TRUE(first.flag);
        EXPECT_TRUE(second.flag);
        EXPECT_EQ(first.before, 0xEE);
        EXPECT_EQ(first.after, 0xEE);
        EXPECT_EQ(second.before, 0xEE);
    }

    // Each null pointer in turn: the other flag is still set, and two nulls still return 0.
    bool only = false;
    EXPECT_EQ(findDevice(nullptr, &only), 0);
    EXPECT_TRUE(only);
    only = false;
    EXPECT_EQ(findDevice(&only, nullptr), 0);
    EXPECT_TRUE(only);
    EXPECT_EQ(findDevice(nullptr, nullptr), 0);
}

// Set only by callback; the test expects it to stay false after callback is passed in.
bool calledBack = false;
void callback() {
    calledBack = true;
}

// Whatever a caller believes these take, they return 0 and touch none of it.
TEST_F(DevaroTest, OtherEntryPointsIgnoreWhatIsPassed) {
    for (int round = 0; round < 2; ++round) {
        for (const char* name : kIgnoringEntryPoints) {
            SCOPED_TRACE(name);
            void* address = library_.symbol(name);
            ASSERT_NE(address, nullptr);

            // Filled with 'Z' and given a length of 64, so any write through either pointer would
            // show.
            std::array<char, 64> buffer;
            buffer.fill('Z');
            int length = static_cast<int>(buffer.size());
            auto asBufferCall = find<int (*)(char*, int*)>(name);
            EXPECT_EQ(asBufferCall(buffer.data(), &length), 0);
            EXPECT_EQ(length, 64);
            for (char c : buffer) {
                ASSERT_EQ(c, 'Z');
            }

            calledBack = false;
            // The same entry point is called through four signatures: buffer and length, callback
            // with arguments, none, and a variadic list of mixed types.
            auto asCallbackCall = find<int (*)(void (*)(), void*, int)>(name);
            EXPECT_EQ(asCallbackCall(&callback, buffer.data(), 7), 0);
            EXPECT_EQ(find<int (*)()>(name)(), 0);
            EXPECT_EQ(find<VariadicFn>(name)(1, 2.5, "text", nullptr), 0);
            EXPECT_FALSE(calledBack);
        }
    }
}

}  // namespace
