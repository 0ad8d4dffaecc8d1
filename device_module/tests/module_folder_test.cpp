// The module folder below the current directory, and the 512-character buffer the directory is
// read into: a directory that fits gives the folder below it, in UTF-8 whatever its script; one
// that does not gives the folder at the root, from which no library is ever loaded. Also the
// escaping of the diagnostic lines that name those folders.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "diagnostic.h"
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
    fs::create_directories(fs::u8path(path));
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

// Folder names in several scripts: the module's text is UTF-8 on every platform, read on Windows
// from the system's UTF-16 name.
TEST(ModuleFolder, FollowsTheCurrentDirectory) {
    testhost::TempDir dir;
    const std::string root = fs::canonical(fs::u8path(dir.path())).u8string();
    const std::string below = root + kSeparator;
    const std::string folders[] = {
        root,
        directoryOfLength(root, root.size() + 40),
        below + "Bücher Café",
        below + "Cœur Noël",
        below + "Łódź Żółw",
        below + "眼动追踪 校准",
        below + "Program Files (x86)" + kSeparator + "Eye Host",
    };
    for (const std::string& cwd : folders) {
        SCOPED_TRACE(cwd);
        fs::create_directories(fs::u8path(cwd));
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

// A diagnostic line names a path of the user's file system, which may hold anything a file name
// can: what would break the line or change how the rest of it shows is escaped, and a path that
// is not UTF-8 keeps its other bytes.
TEST(DiagnosticLine, EscapesWhatWouldBreakTheLine) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"C:\\Users\\Bücher Café\\coe.dat", "C:\\Users\\Bücher Café\\coe.dat"},
        {"/home/眼动/coe.dat", "/home/眼动/coe.dat"},
        {"a\nb\rc\td\x1b[31me\x7f", "a\\x0Ab\\x0Dc\\x09d\\x1B[31me\\x7F"},
        {"C1 \xc2\x85 line \xe2\x80\xa8 bidi \xe2\x80\xae \xe2\x81\xa6",
         "C1 \\u0085 line \\u2028 bidi \\u202E \\u2066"},
        {"latin1 \xe9 cut \xe2\x80 overlong \xc0\xaf surrogate \xed\xa0\x80",
         "latin1 \\xE9 cut \\xE2\\x80 overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.escaped, tesvion::escapeForLine(c.text)) << c.text;
    }
    const std::string flood(3 * tesvion::kMaxDiagnosticField, 'x');
    EXPECT_EQ(std::string(tesvion::kMaxDiagnosticField, 'x') + "...",
              tesvion::escapeForLine(flood));
    EXPECT_EQ("", tesvion::escapeForLine(""));
}

}  // namespace
