// The piz tool run as its users run it: the built binary on real files. Hostile packs are built
// byte by byte; good ones by the cloud client's own writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "imgTrx/compressWorker.h"
#include "imgTrx/pizFormat.h"
#include "run_tool.h"
#include "testPlatform.h"
#include "test_support/directories.h"
#include "test_support/environment.h"
#include "test_support/files.h"
#include "test_support/loaded_library.h"

namespace {

namespace fs = std::filesystem;
using piz_test::runTool;
using piz_test::ToolRun;

// Runs the built tool; the checks below find stderr messages in output, so it holds both streams.
ToolRun piz(const std::vector<std::string>& arguments) {
    return runTool(PIZ_TOOL_PATH, arguments);
}

using test_support::readFile;

// Writes `bytes` to `path`, making the folders on the way.
void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    test_support::writeFile(path, bytes);
}

// compressBound sizes the buffer for the worst case; compress sets length to the bytes it wrote,
// and the string is cut to that.
std::string zlibCompress(const std::string& bytes) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &length,
             reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    out.resize(length);
    return out;
}

// Low byte first: 0x01020304 becomes the bytes 04 03 02 01.
std::string u32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// One table record to forge; the deltas make it lie, as compressedSizeDelta 5 declares a stream
// five bytes longer than the real one.
struct RawEntry {
    std::string name;  // up to 256 bytes, zero-filled to 256
    std::string content;
    int32_t originalSizeDelta = 0;    // declared size minus the real one
    int32_t compressedSizeDelta = 0;  // declared stream length minus the real one
};

// A pack laid out exactly as the format says, with the lies the entries ask for.
std::string buildPack(const std::vector<RawEntry>& entries) {
    std::string table, data;
    for (const RawEntry& entry : entries) {
        const std::string stream = zlibCompress(entry.content);
        std::string name = entry.name.substr(0, corvane::kPizNameSize);
        name.resize(corvane::kPizNameSize, '\0');
        // Each record is the name padded to kPizNameSize, the stream's offset in the data area,
        // its declared stream length and its declared original size; a name of exactly
        // kPizNameSize bytes keeps no terminating NUL.
        table += name + u32(static_cast<uint32_t>(data.size())) +
                 u32(static_cast<uint32_t>(stream.size() + entry.compressedSizeDelta)) +
                 u32(static_cast<uint32_t>(entry.content.size() + entry.originalSizeDelta));
        data += stream;
    }
    const std::string compressedTable = zlibCompress(table);
    const uint32_t infoSize = static_cast<uint32_t>(compressedTable.size());
    // Header fields in order: entry count, table offset 20, compressed table size, data offset
    // right after the table, data size; then table and data with nothing between.
    return u32(static_cast<uint32_t>(entries.size())) + u32(20) + u32(infoSize) +
           u32(20 + infoSize) + u32(static_cast<uint32_t>(data.size())) + compressedTable + data;
}

// Two entries, one in a subfolder: 300 bytes of 'a' and "bb", 302 bytes in all.
const std::string kGood = buildPack({{"a.bmp", std::string(300, 'a')}, {"sub/b.bmp", "bb"}});

class PizTest : public ::testing::Test {
  protected:
    // Paths inside the test's own temporary folder.
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    test_support::TempDir m_dir;
};

struct HostileCase {
    const char* what;
    std::string bytes;
    std::vector<const char*> commands;  // each run on the file
    int status;
    // Substring expected in the output; the empty string is found in any output, so such a case
    // checks only the status.
    const char* message;
};

TEST_F(PizTest, RefusesHostilePacksWithTheirOwnStatus) {
    // The first 20 bytes of the good pack, its header as buildPack lays it out.
    const std::string header = kGood.substr(0, 20);
    std::string noNul = buildPack({{std::string(256, 'n'), "x"}});
    // Statuses follow openPack: a file shorter than a header or than its sound offsets declare
    // gives 3, anything else the reader refuses gives 4; streams that inflate to another size are
    // found only by verify (5), since list does not inflate.
    const std::vector<HostileCase> cases = {
        {"empty file", "", {"list", "verify"}, 3, "truncated header"},
        {"truncated header", header.substr(0, 11), {"list", "verify"}, 3, "truncated header"},
        {"data cut short", kGood.substr(0, kGood.size() - 3), {"list", "verify"}, 3, "truncated"},
        {"bytes after the data", kGood + "zz", {"list", "verify"}, 4, "follow the data area"},
        {"huge count",
         u32(0xFFFFFFFF) + kGood.substr(4),
         {"list", "verify"},
         4,
         "exceeds the limit"},
        {"count beyond the table", u32(3) + kGood.substr(4), {"list"}, 4, ""},
        {"stream past the data area",
         buildPack({{"a", "aaaa", 0, 5}}),
         {"list", "verify"},
         4,
         "run past"},
        {"parent level", buildPack({{"../x", "x"}}), {"list", "verify"}, 4, "\"..\" level"},
        {"nested parent level", buildPack({{"sub/../../x", "x"}}), {"list"}, 4, "\"..\" level"},
        {"absolute name", buildPack({{"/tmp/x", "x"}}), {"list", "verify"}, 4, "is absolute"},
        {"backslash", buildPack({{"..\\x", "x"}}), {"list"}, 4, "backslash"},
        {"name without NUL", noNul, {"list", "verify"}, 4, "no terminating NUL"},
        {"declared larger than it inflates",
         buildPack({{"a", "abc", 4}}),
         {"verify"},
         5,
         "fewer than the declared"},
        {"declared smaller than it inflates",
         buildPack({{"a", "abcdef", -2}}),
         {"verify"},
         5,
         "more than the declared"},
    };
    // Every case rewrites the same file; each command must give the case's status and message and
    // never print verify's "ok," line.
    for (const HostileCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string path = file("hostile.piz");
        writeFile(path, test.bytes);
        for (const char* command : test.commands) {
            SCOPED_TRACE(command);
            const ToolRun run = piz({command, path});
            EXPECT_EQ(run.status, test.status) << run.output;
            EXPECT_NE(run.output.find(test.message), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("ok,"), std::string::npos);
        }
    }
}

TEST_F(PizTest, ListsAndVerifiesAGoodPack) {
    writeFile(file("good.piz"), kGood);
    const ToolRun list = piz({"list", file("good.piz")});
    EXPECT_EQ(list.status, 0) << list.output;
    // "300" is the first entry's original size in the listing.
    EXPECT_NE(list.output.find("300"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("a.bmp"), std::string::npos);
    EXPECT_NE(list.output.find("sub/b.bmp"), std::string::npos);
    EXPECT_NE(list.output.find("2 files"), std::string::npos);

    const ToolRun verify = piz({"verify", file("good.piz")});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("ok, 2 files, 302 bytes"), std::string::npos) << verify.output;
}

TEST_F(PizTest, ArgumentsAndMissingFiles) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // Each case is a usage error (1) or a file or folder that cannot be used (2); a folder given
    // as the pack is refused as not a file.
    const Case cases[] = {
        {{}, 1},
        {{"list"}, 1},
        {{"frobnicate", "x"}, 1},
        {{"list", "a", "b"}, 1},
        {{"verify", "x", "--bogus"}, 1},
        {{"create", "d", "f", "--time", "12x"}, 1},
        {{"create", "d", "f", "--time"}, 1},
        {{"list", file("missing.piz")}, 2},
        {{"verify", m_dir.path()}, 2},
        {{"create", file("missing-folder"), file("out.piz")}, 2},
    };
    for (const Case& test : cases) {
        const ToolRun run = piz(test.arguments);
        EXPECT_EQ(run.status, test.status) << run.output;
        // Every one of these failures prints exactly one line.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    const ToolRun help = piz({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("exit status"), std::string::npos);
}

TEST_F(PizTest, ExtractWritesOnlyInsideTheFolderAndNeverOverwritesUnasked) {
    writeFile(file("good.piz"), kGood);
    const std::string out = file("out");
    ToolRun run = piz({"extract", file("good.piz"), out});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(out + "/a.bmp"), std::string(300, 'a'));
    EXPECT_EQ(readFile(out + "/sub/b.bmp"), "bb");

    // A file already at a target, without --force, refuses the whole extraction and keeps its
    // contents.
    writeFile(out + "/sub/b.bmp", "mine");
    run = piz({"extract", file("good.piz"), out});
    EXPECT_EQ(run.status, 6) << run.output;
    EXPECT_NE(run.output.find("use --force"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(out + "/sub/b.bmp"), "mine");

    run = piz({"extract", file("good.piz"), out, "--force"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(out + "/sub/b.bmp"), "bb");

    // Links are never written through, not even with --force: at a folder level or at the file.
    if (corvane_test::symbolicLinksWork()) {
        const std::string outside = file("outside");
        fs::create_directories(outside);
        const std::string linked = file("linked");
        fs::create_directories(linked);
        std::string error;
        // linked/sub is made a folder link to outside and linked/a.bmp a link to outside/target;
        // the pack's names reach both, and --force must not let either through.
        ASSERT_TRUE(corvane_test::makeSymbolicLink(outside, linked + "/sub", true, error)) << error;
        writeFile(outside + "/target", "kept");
        ASSERT_TRUE(
            corvane_test::makeSymbolicLink(outside + "/target", linked + "/a.bmp", false, error))
            << error;
        run = piz({"extract", file("good.piz"), linked, "--force"});
        EXPECT_EQ(run.status, 6) << run.output;
        EXPECT_NE(run.output.find("symbolic link"), std::string::npos) << run.output;
        EXPECT_EQ(readFile(outside + "/target"), "kept");
        // Nor does sub/b.bmp land in the outside folder through the folder link.
        EXPECT_FALSE(fs::exists(outside + "/b.bmp"));

    } else {
        std::printf("%s\n", corvane_test::kNoLinksNote);
    }

    // A name leading out of the folder is refused before anything is written.
    writeFile(file("escape.piz"), buildPack({{"ok.bmp", "x"}, {"../escaped", "x"}}));
    run = piz({"extract", file("escape.piz"), file("e")});
    // The reader refuses "../escaped" when the pack is opened, status 4, so even the harmless
    // first entry is never written.
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_FALSE(fs::exists(file("escaped")));
    EXPECT_FALSE(fs::exists(file("e/ok.bmp")));

    // A name twice would overwrite its own first copy.
    writeFile(file("twice.piz"), buildPack({{"t.bmp", "1"}, {"t.bmp", "2"}}));
    // Without --force the duplicate is refused in the checking pass, before the first copy exists.
    run = piz({"extract", file("twice.piz"), file("t")});
    EXPECT_EQ(run.status, 6) << run.output;
    EXPECT_FALSE(fs::exists(file("t/t.bmp")));
}

// The pack the compress worker makes of a folder: its listing, its names, its writer.
std::string libraryPack(const std::string& folder) {
    // Follows createPack's path without its name filter; these folders hold only acceptable names,
    // so both must give the same bytes.
    std::vector<std::string> listed;
    corvane::getFiles(folder, listed);
    corvane::PizWriter writer(listed.size());
    for (const std::string& path : listed) {
        const std::string content = readFile(path);
        EXPECT_EQ(
            writer.addFile(path.substr(folder.size() + 1),
                           reinterpret_cast<const unsigned char*>(content.data()), content.size()),
            Z_OK);
    }
    EXPECT_EQ(writer.compressTable(), Z_OK);
    unsigned char header[corvane::kPizHeaderSize];
    corvane::encodePizHeader(writer.header(), header);
    const auto& table = writer.compressedTable();
    return std::string(reinterpret_cast<const char*>(header), sizeof header) +
           std::string(table.begin(), table.end()) +
           std::string(reinterpret_cast<const char*>(writer.dataArea()), writer.dataSize());
}

// Three calibrations' images in subfolders and an empty file.
void writeImageFolder(const std::string& folder) {
    // Three subfolders of five 2000-byte images whose contents differ per folder and point, plus
    // one empty file: 16 files.
    for (int calibration = 1; calibration <= 3; ++calibration) {
        for (int point = 0; point < 5; ++point) {
            std::string image;
            for (int i = 0; i < 2000; ++i) {
                image += static_cast<char>((i * (point + 3) + calibration) % 251);
            }
            writeFile(folder + "/calib_000" + std::to_string(calibration) + "/point" +
                          std::to_string(point) + ".bmp",
                      image);
        }
    }
    writeFile(folder + "/empty.bmp", "");
}

TEST_F(PizTest, CreateMakesTheLibrarysPackByteForByte) {
    const std::string folder = file("armeabi");
    writeImageFolder(folder);
    const std::string expected = libraryPack(folder);

    // The trailing "/" checks that create trims it before cutting entry names.
    ToolRun run =
        piz({"create", folder + "/", file("made.piz"), "--time", "1700000000", "--key", "AK-1"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(file("made.piz")), expected);
    EXPECT_NE(run.output.find("16 files"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("218537743260542900.piz"), std::string::npos) << run.output;

    // An existing pack is refused without --force; with it, the remade pack is byte for byte the
    // same, so creation is repeatable.
    run = piz({"create", folder, file("made.piz")});
    EXPECT_EQ(run.status, 6) << run.output;
    run = piz({"create", folder, file("made.piz"), "--force"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile(file("made.piz")), expected);

    // The created pack passes the tool's own reader.
    run = piz({"verify", file("made.piz")});
    EXPECT_EQ(run.status, 0) << run.output;
}

// The pack the shipped library itself makes and uploads, through its exported functions and the
// emulator's object store: piz makes the same bytes of the same folder, and names it the same.
TEST_F(PizTest, CreateMatchesThePackTheLibraryUploads) {
    constexpr char kKey[] = "AK-piz";
    writeFile(file("machine-id"), "0a1b2c3d4e5f60718293a4b5c6d7e8f9\n");
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = file("ca.pem");
    options.accessKey = kKey;
    cloud_emulator::CloudEmulator emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.start(&error)) << error;
    // The library's configuration points at the emulator's port and CA bundle and at the
    // machine-id file written above; generic_string gives forward slashes on every platform.
    writeFile(file("corvane.json"),
              std::string("{\"accessKey\":\"") + kKey +
                  "\",\"sn\":\"SN-piz\",\"scoreThreshold\":0.9,\"uploadingInterval\":0,"
                  "\"cloudApiHost\":\"127.0.0.1:" +
                  std::to_string(emulator.port()) + "\",\"caBundle\":\"" +
                  fs::path(file("ca.pem")).generic_string() + "\",\"machineIdFile\":\"" +
                  fs::path(file("machine-id")).generic_string() + "\"}");
    writeImageFolder(file("armeabi"));

    // The shipped library is loaded at run time and driven only through its exported functions.
    test_support::LoadedLibrary client(CORVANE_LIBRARY_PATH);
    auto init = client.function<int (*)(const char*)>("corvane_init");
    auto release = client.function<void (*)()>("corvane_release");
    auto notify = client.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
    ASSERT_TRUE(init != nullptr && release != nullptr && notify != nullptr) << client.error();
    // ".mt" goes to the current directory: the private one.
    test_support::CurrentDirectory here(m_dir.path());
    ASSERT_EQ(init(m_dir.path().c_str()), 0);
    // The registration follows the upload; held, it tells when the object is in the store.
    emulator.setFault(cloud_emulator::kEyeImageRecordPath, cloud_emulator::Fault::held());
    CalibInfo info{};
    info.calibrationPoints = 5;
    info.leftScore = 0.5f;
    info.rightScore = 0.5f;
    // Seconds taken before the notification and after the upload bound the time the library used
    // for the pack's name.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(notify(&info), 0);
    const bool uploaded = emulator.waitForHeld(1, 120000);
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    // Faults are cleared and the held request let go before the ASSERT, so a failed wait still
    // shuts the library down in order.
    emulator.clearFaults();
    emulator.releaseHeld();
    release();
    ASSERT_TRUE(uploaded);
    const auto objects = emulator.objects();
    ASSERT_EQ(objects.size(), 1u);
    // The stored object's name is the part of its key after the last '/'.
    const std::string stored = objects.front().key.substr(objects.front().key.rfind('/') + 1);

    ToolRun run = piz({"create", file("armeabi"), file("tool.piz")});
    ASSERT_EQ(run.status, 0) << run.output;
    // The tool's pack of the same folder must be byte for byte the uploaded one.
    EXPECT_EQ(readFile(file("tool.piz")), objects.front().content);

    // The library named the pack after a second between the notification and the upload.
    int64_t t = before;
    // Tries each second from before to after until pizFileName gives the stored name; t past after
    // means none did.
    while (t <= after && corvane::pizFileName(t, kKey) != stored) {
        ++t;
    }
    ASSERT_LE(t, after) << stored;
    // Given that second and the key, the tool must print the same name.
    run = piz(
        {"create", file("armeabi"), file("named.piz"), "--time", std::to_string(t), "--key", kKey});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("library name: " + stored), std::string::npos) << run.output;
}

}  // namespace
