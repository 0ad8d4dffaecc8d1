// The module folder below the current directory, and the 512-character buffer the directory is
// read into: a directory that fits gives the folder below it; one that does not gives the folder
// at the root, from which no library is ever loaded.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "module_folder.h"
#include "test_host.h"

namespace fs = std::filesystem;

namespace {

// A directory below `base` whose path is exactly `length` characters long.
std::string directoryOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        const size_t left = length - path.size() - 1;  // after the separator
        const size_t part = left > 200 ? 100 : left;   // never leave less than one character
        path += "/" + std::string(part, 'd');
    }
    fs::create_directories(path);
    return path;
}

TEST(ModuleFolder, FollowsTheCurrentDirectory) {
    testhost::TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    for (const std::string& cwd : {root, directoryOfLength(root, root.size() + 40)}) {
        testhost::CurrentDirectory inside(cwd);
        EXPECT_EQ(cwd + "/tesvion/Quorvex/", tesvion::moduleFolder());
        EXPECT_EQ(cwd + "/tesvion/Quorvex/tools/", tesvion::toolsFolder());
        EXPECT_EQ(cwd + "/tesvion/Quorvex/tools/coe.dat", tesvion::coefficientFilePath());
        EXPECT_EQ(cwd + "/tesvion/Quorvex/libTRAKORA.so", tesvion::trackingLibraryPath());
    }
}

TEST(ModuleFolder, DirectoryMustFitTheBufferWithItsTerminator) {
    testhost::TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    ASSERT_LT(root.size() + 2, 511u);

    const std::string fits = directoryOfLength(root, 511);
    {
        testhost::CurrentDirectory inside(fits);
        EXPECT_EQ(fits + "/tesvion/Quorvex/", tesvion::moduleFolder());
        EXPECT_EQ(fits + "/tesvion/Quorvex/libTRAKORA.so", tesvion::trackingLibraryPath());
    }
    for (size_t length : {512u, 700u}) {
        SCOPED_TRACE(length);
        testhost::CurrentDirectory inside(directoryOfLength(root, length));
        EXPECT_EQ("/tesvion/Quorvex/", tesvion::moduleFolder());
        EXPECT_EQ("/tesvion/Quorvex/tools/coe.dat", tesvion::coefficientFilePath());
        // Anyone may create folders at the root: no library is loaded from there.
        EXPECT_EQ("", tesvion::trackingLibraryPath());
    }
}

}  // namespace
