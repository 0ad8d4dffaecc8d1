// The module folder below the current directory, and the 512-character buffer the directory is
// read into: a directory that fits gives the folder below it; one that does not gives the folder
// at the root, from which no library is ever loaded.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "module_folder.h"
#include "test_host.h"

namespace fs = std::filesystem;

namespace {

using testhost::kSeparator;
using testhost::kTrackingLibraryFileName;

// A directory below `base` whose path is exactly `length` characters long.
std::string directoryOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        const size_t left = length - path.size() - 1;  // after the separator
        const size_t part = left > 200 ? 100 : left;   // never leave less than one character
        path += kSeparator + std::string(part, 'd');
    }
    fs::create_directories(path);
    return path;
}

// The module folder's files below the current directory `cwd`.
void expectFolderBelow(const std::string& cwd) {
    const std::string folder = testhost::moduleFolderBelow(cwd);
    EXPECT_EQ(folder, tesvion::moduleFolder());
    EXPECT_EQ(folder + "tools" + kSeparator, tesvion::toolsFolder());
    EXPECT_EQ(folder + "tools" + kSeparator + "coe.dat", tesvion::coefficientFilePath());
    EXPECT_EQ(folder + kTrackingLibraryFileName, tesvion::trackingLibraryPath());
}

TEST(ModuleFolder, FollowsTheCurrentDirectory) {
    testhost::TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    for (const std::string& cwd : {root, directoryOfLength(root, root.size() + 40)}) {
        testhost::CurrentDirectory inside(cwd);
        expectFolderBelow(cwd);
    }
}

// The longest current directory that fits the buffer with its terminator (or, where the system
// allows no current directory that long, the longest the system allows) gives the folder below
// it; a longer one gives the folder at the root, without a library to load.
TEST(ModuleFolder, DirectoryMustFitTheBufferWithItsTerminator) {
    testhost::TempDir dir;
    const std::string root = fs::canonical(dir.path()).string();
    const size_t longest = std::min<size_t>(511, testhost::longestCurrentDirectory());
    ASSERT_LT(root.size() + 2, longest);

    const std::string fits = directoryOfLength(root, longest);
    {
        testhost::CurrentDirectory inside(fits);
        expectFolderBelow(fits);
    }
    if (testhost::longestCurrentDirectory() < 512) {
        GTEST_SKIP() << "this system allows no current directory of 512 characters or more";
    }
    const std::string atRoot = testhost::moduleFolderBelow("");
    for (size_t length : {512u, 700u}) {
        SCOPED_TRACE(length);
        testhost::CurrentDirectory inside(directoryOfLength(root, length));
        EXPECT_EQ(atRoot, tesvion::moduleFolder());
        EXPECT_EQ(atRoot + "tools" + kSeparator + "coe.dat", tesvion::coefficientFilePath());
        // Anyone may create folders at the root: no library is loaded from there.
        EXPECT_EQ("", tesvion::trackingLibraryPath());
    }
}

}  // namespace
