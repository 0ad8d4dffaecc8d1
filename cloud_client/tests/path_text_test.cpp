// The client's one rule for paths: UTF-8 text, with the ANSI code page as the fallback on Windows
// for text that is not UTF-8, and the file system reached at any length.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/boundedFile.h"
#include "base/fileContents.h"
#include "base/fileOpen.h"
#include "base/fileReplace.h"
#include "base/pathText.h"
#include "imgTrx/folderListing.h"
#include "testSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane_test::TempDir;

TEST(PathText, Utf8IsToldFromEverythingElse) {
    struct Case {
        const char* name;
        std::string text;
        bool utf8;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "C:/data/armeabi", true},
        {"two-byte", u8"Bücher Café", true},
        {"three-byte", u8"眼动追踪", true},
        {"four-byte", "\xF0\x9F\x91\x81", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"Latin-1 byte alone", "Caf\xE9", false},
        {"cut short", "Caf\xC3", false},
        {"continuation byte alone", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"GBK bytes", "\xD1\xDB\xB6\xAF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isUtf8(c.text), c.utf8) << c.name;
    }
}

TEST(PathText, TextFromOutsideBecomesUtf8) {
    for (const std::string& text :
         {std::string(), std::string("C:/data/"), std::string(u8"Łódź Żółw/")}) {
        EXPECT_EQ(pathTextFromOutside(text), text);
    }
    const std::string ansi = corvane_test::inAnsiCodePage(u8"Bücher Café/");
    if (ansi.empty()) {
        std::printf("no ANSI code page here (code page %u): the ANSI case is left out\n",
                    corvane_test::ansiCodePage());
        return;
    }
    ASSERT_FALSE(isUtf8(ansi));
    EXPECT_EQ(pathTextFromOutside(ansi), u8"Bücher Café/");
}

// Windows names a folder made as "Eye Host " as "Eye Host"; POSIX keeps every byte of a name.
TEST(PathText, AFolderIsNamedAsTheSystemNamesIt) {
    const bool windows = fs::path("a\\b").has_parent_path();
    struct Case {
        std::string given;
        std::string onWindows;
    } cases[] = {
        {"C:/Users/Eye Host ", "C:/Users/Eye Host"},
        {"C:\\Users\\Eye Host. \\", "C:\\Users\\Eye Host\\"},
        {u8"/data/Bücher Café  /", u8"/data/Bücher Café/"},
        {"C:/Users/Eye Host", "C:/Users/Eye Host"},
        {"C:/Users/..", "C:/Users/.."},
        {"C:/Users/.", "C:/Users/."},
        {"C:/", "C:/"},
        {"C: ", "C: "},
        {"relative ", "relative"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folderAsNamed(c.given), windows ? c.onWindows : c.given) << c.given;
    }
}

// A file in a folder of any script is reached by every file operation of the client through its
// UTF-8 path, and (Windows) through the ANSI spelling a queue row of an earlier version holds; the
// listing names it in UTF-8.
TEST(PathText, FilesInFoldersOfAnyScriptAreReachedThroughTheirUtf8Path) {
    TempDir dir;
    for (const char* name :
         {u8"Bücher Café", u8"Łódź Żółw", u8"眼动追踪 用户", u8"trailing space "}) {
        SCOPED_TRACE(name);
        const std::string folder = folderAsNamed(dir.file(name));
        ASSERT_TRUE(fs::create_directory(toFsPath(dir.file(name))));
        const std::string file = folder + u8"/çà.bmp";
        const unsigned char bytes[] = {'e', 'y', 'e'};
        ASSERT_TRUE(putBinaryFileContents(file, bytes, sizeof bytes));
        EXPECT_EQ(corvane_test::readUtf8File(file), "eye");

        std::vector<std::string> spellings = {file};
        const std::string ansi = corvane_test::inAnsiCodePage(file);
        if (!ansi.empty() && ansi != file) {
            spellings.push_back(ansi);
        }
        for (const std::string& spelling : spellings) {
            int32_t length = 0;
            std::shared_ptr<unsigned char> contents;
            EXPECT_EQ(readWholeFile(spelling, contents, length), WholeFileRead::kRead);
            EXPECT_EQ(length, 3);
            std::string read;
            EXPECT_EQ(readBoundedRegularFile(spelling, 16, read), BoundedFileRead::kRead);
            EXPECT_EQ(read, "eye");
        }
        std::vector<FolderEntry> entries;
        ASSERT_TRUE(listFolder(folder, entries));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, u8"çà.bmp");

        ASSERT_TRUE(replaceFile(file, folder + "/moved.bmp"));
        std::error_code error;
        EXPECT_TRUE(fs::remove(toFsPath(folder + "/moved.bmp"), error)) << error.message();
    }
}

// Past 260 characters (Windows' MAX_PATH for a path in its plain form): folders are made, files
// written, read, listed, renamed and removed like any other.
TEST(PathText, PathsPastMaxPathWorkLikeAnyOther) {
    TempDir dir;
    std::string folder = dir.path();
    while (folder.size() < 300) {
        folder += u8"/Ordner é " + std::string(40, 'x');
    }
    std::error_code error;
    ASSERT_TRUE(fs::create_directories(toFsPath(folder), error)) << error.message();
    const std::string file = folder + "/image.bmp";
    const unsigned char bytes[] = {1, 2, 3, 4};
    ASSERT_TRUE(replaceBinaryFileContents(file, bytes, sizeof bytes));
    int32_t length = 0;
    std::shared_ptr<unsigned char> contents;
    EXPECT_EQ(readWholeFile(file, contents, length), WholeFileRead::kRead);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(fs::file_size(toFsPath(file), error), 4u) << error.message();
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(listFolder(folder, entries));
    ASSERT_EQ(entries.size(), 1u);
    fs::rename(toFsPath(file), toFsPath(file + ".piz"), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(fs::remove(toFsPath(file + ".piz"), error)) << error.message();
    EXPECT_EQ(fs::symlink_status(toFsPath(file + ".piz"), error).type(), fs::file_type::not_found);
    fs::remove_all(toFsPath(dir.path() + u8"/Ordner é " + std::string(40, 'x')), error);
}

}  // namespace
}  // namespace corvane
