// Initialisation through the exported functions of the statically linked client, and the
// collection policy as the pure function it is.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CertMgr/CCertMgr.h"
#include "CertMgr/CertMgr.h"
#include "CertMgr/SystemVariable.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::readFile;
using corvane_test::TempDir;

// With or without its final "/", the directory is stored with exactly one and holds the log.
TEST(Init, StoresTheWorkingDirectoryEndingInOneSlash) {
    TempDir dir;
    for (const std::string& given : {dir.path(), dir.path() + "/"}) {
        ASSERT_EQ(corvane_init(given.c_str()), 0) << given;
        EXPECT_EQ(CSystemVariable::instance()->workingDir(), dir.path() + "/") << given;
        corvane_release();
        EXPECT_EQ(corvane_test::logMessages(
                      corvane_test::withoutPipeline(readFile(dir.file("Corvane.log")))),
                  (std::vector<std::string>{"CCertMgr::init",
                                            "corvane.json not found, default settings used"}))
            << given;
        std::filesystem::remove(dir.file("Corvane.log"));
    }
}

// A collection needs interval seconds since the last one; a last time after now (the clock set
// back) is too recent, and no pair of times overflows the difference.
TEST(CollectionPolicy, IntervalTable) {
    struct Case {
        const char* name;
        int64_t now, last;
        int32_t interval;
        bool reached;
    } cases[] = {
        {"never collected (0)", 1700000000, 0, 86400, true},
        {"within the interval", 1700000000, 1700000000 - 3599, 3600, false},
        {"exactly the interval", 1700000000, 1700000000 - 3600, 3600, true},
        {"interval 0, same second", 1700000000, 1700000000, 0, true},
        {"clock set back", 1700000000, 1700000000 + 1000, 60, false},
        {"clock set back, interval 0", 1700000000, 1700000000 + 1, 0, false},
        {"clock set back past last + interval", 1700000000 + 1060, 1700000000 + 1000, 60, true},
        {"far past", 1700000000, LLONG_MIN, 3600, true},
        {"far future", 1700000000, LLONG_MAX, 0, false},
        {"now far past, last positive", LLONG_MIN, 1, 0, false},
        {"now far future, last negative", LLONG_MAX, -1, INT32_MAX, true},
        {"negative interval", 1700000000, 1700000000 + 5, -10, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collectionIntervalReached(c.now, c.last, c.interval), c.reached) << c.name;
    }
}

}  // namespace
}  // namespace corvane
