// Initialisation through the exported functions of the statically linked client.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace corvane
