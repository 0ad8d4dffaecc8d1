// The client through its exported C functions, loaded with dlopen as its caller loads it, against
// the cloud service emulator over real TLS on loopback.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "testSupport.h"
#include "test_support/environment.h"
#include "test_support/loaded_library.h"

namespace {

using cloud_emulator::CloudEmulator;
using cloud_emulator::EmulatorOptions;
using cloud_emulator::Fault;
using corvane_test::fopenErrno;
using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

using Bytes = std::vector<unsigned char>;

// The access key the emulator is started with and accepts; the pack folder is named after it.
constexpr char kAccessKey[] = "AK-test-0001";
constexpr char kSerial[] = "SN-42";
// Stored in respDataLength before every call, so a test can tell whether the library wrote the
// answer fields.
constexpr int32_t kUntouchedLength = -12345;

// The four exports, resolved by name from the shared library, which stays loaded for the whole
// program.
struct Corvane {
    // Declared first so it is constructed first: each pointer below is resolved from the already
    // loaded library in its default initialiser.
    test_support::LoadedLibrary client{CORVANE_LIBRARY_PATH};
    int (*init)(const char*) = client.function<int (*)(const char*)>("corvane_init");
    void (*release)() = client.function<void (*)()>("corvane_release");
    int (*send)(const char*, StCalibData*, int) =
        client.function<int (*)(const char*, StCalibData*, int)>("corvane_Send_Calibration_Data");
    int (*notify)(CalibInfo*) =
        client.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");

    // One loaded library for the whole program, loaded on first use, so every test shares its
    // global state; TearDown's release keeps that state from leaking between tests.
    static Corvane& get() {
        static Corvane loaded;
        return loaded;
    }
};

// A calibration record with the given bytes and a marker in the answer fields, so a test can
// see whether the library wrote them.
StCalibData makeRecord(const Bytes& bytes, const char* prodCode = "PROD-7") {
    // Value-initialised, so every field starts zeroed or empty; snprintf cuts prodCode to fit and
    // always ends it with a null character.
    StCalibData record{};
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", prodCode);
    // No bytes leave data null with a length of 0, which is still a valid record.
    if (!bytes.empty()) {
        std::shared_ptr<unsigned char> data(new unsigned char[bytes.size()],
                                            std::default_delete<unsigned char[]>());
        std::memcpy(data.get(), bytes.data(), bytes.size());
        record.data = data;
    }
    record.dataLength = static_cast<int32_t>(bytes.size());
    record.respDataLength = kUntouchedLength;
    return record;
}

Bytes answerOf(const StCalibData& record) {
    // An answer counts only if the library set respData and replaced the negative marker with a
    // real length; otherwise the result is empty.
    if (!record.respData || record.respDataLength < 0) {
        return Bytes();
    }
    return Bytes(record.respData.get(), record.respData.get() + record.respDataLength);
}

// Each byte is (i * 13 + seed * 101) mod 256; with seed 1, byte 2 is 26 + 101 = 127. Different
// seeds give the two threads different payloads.
Bytes sampleBytes(size_t count, unsigned seed = 1) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 13 + seed * 101) & 0xff);
    }
    return bytes;
}

// A Base64 encoder with padding, written apart from the library's own, to build the exact request
// body a test expects. A last lone byte 0x01 gives chunk 0x010000 and the text "AQ==".
std::string base64(const Bytes& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // bytes[i] is promoted to int before the shift, so the byte lands in bits 16 to 23 rather
        // than being lost.
        uint32_t chunk = bytes[i] << 16;
        chunk |= i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0;
        chunk |= i + 2 < bytes.size() ? bytes[i + 2] : 0;
        text += alphabet[(chunk >> 18) & 63];
        text += alphabet[(chunk >> 12) & 63];
        // With only one or two bytes left, each character that would come from missing bytes
        // becomes '='.
        text += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

class CorvaneApiTest : public ::testing::Test {
  protected:
    // Runs once for the suite: the shared folder holds a fixed machine identifier and the
    // emulator's CA bundle, and the emulator accepts only kAccessKey. The ASSERT only leaves this
    // function, so a failed start shows up in the tests that follow.
    static void SetUpTestSuite() {
        s_shared = std::make_unique<TempDir>();
        writeFile(s_shared->file("machine-id"), "0123456789abcdef0123456789abcdef\n");
        EmulatorOptions options = corvane_test::bundleAt(caBundle());
        options.accessKey = kAccessKey;
        s_emulator = std::make_unique<CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(s_emulator->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        // The emulator is stopped before the folder holding its bundle is removed.
        s_emulator.reset();
        s_shared.reset();
    }

    void SetUp() override {
        // Each test first checks that the library loaded and that all four exports resolved, then
        // clears earlier faults and recorded requests so it sees only its own traffic.
        ASSERT_TRUE(lib().client.loaded()) << lib().client.error();
        ASSERT_NE(lib().init, nullptr);
        ASSERT_NE(lib().release, nullptr);
        ASSERT_NE(lib().send, nullptr);
        ASSERT_NE(lib().notify, nullptr);
        s_emulator->clearFaults();
        s_emulator->clearRequests();
    }
    // Releasing after every test, even one that failed, keeps an init from reaching the next test;
    // a release without an init does nothing.
    void TearDown() override { lib().release(); }

    static Corvane& lib() { return Corvane::get(); }
    static CloudEmulator& emulator() { return *s_emulator; }
    static std::string caBundle() { return s_shared->file("emulator-ca.pem"); }

    // Settings with the test's access key, no serial number and the given certificate bundle.
    static std::string keyAndBundle(const std::string& bundle) {
        // The bundle path goes through jsonEscaped, so backslashes and quotes in it stay valid
        // JSON.
        return std::string("{\"accessKey\":\"") + kAccessKey + "\",\"caBundle\":\"" +
               corvane_test::jsonEscaped(bundle) + "\"}";
    }
    // The settings member that gives the client the suite's machine identifier.
    static std::string machineIdMember(const std::string& path) {
        return "\"machineIdFile\":\"" + corvane_test::jsonEscaped(path) + "\"";
    }
    // Settings that name no machine identifier file get the suite's, so no test depends on the
    // machine having an identifier of its own.
    static std::string withMachineId(const std::string& settings) {
        // Only text that starts like an object and names no machineIdFile is changed. For "{}",
        // settings[1] is '}', so no comma follows and the result is an object with the
        // machineIdFile member alone.
        if (settings.size() < 2 || settings[0] != '{' ||
            settings.find("\"machineIdFile\"") != std::string::npos) {
            return settings;
        }
        return "{" + machineIdMember(s_shared->file("machine-id")) +
               (settings[1] == '}' ? "" : ",") + settings.substr(1);
    }
    // Writes corvane.json into dir and initialises the library there.
    // Waits for the pipeline's start to settle, so the log holds nothing more of it afterwards.
    int initWith(const TempDir& dir, const std::string& settings) {
        // The settings are written before init, because init reads corvane.json from the working
        // folder.
        writeFile(dir.file("corvane.json"), withMachineId(settings));
        const int result = lib().init(dir.path().c_str());
        // Only a successful init starts the pipeline, so only then does the log have its start to
        // wait for.
        if (result == 0) {
            EXPECT_TRUE(corvane_test::pipelineStarted(dir.file("Corvane.log")));
        }
        return result;
    }
    int initDefault(const TempDir& dir) {
        return initWith(dir, std::string("{\"accessKey\":\"") + kAccessKey + "\",\"sn\":\"" +
                                 kSerial + "\",\"caBundle\":\"" +
                                 corvane_test::jsonEscaped(caBundle()) + "\"}");
    }
    // The log without the pipeline's entries.
    std::string logOf(const TempDir& dir) const {
        // Tests compare the log without pipeline entries, which would otherwise come and go with
        // timing.
        return corvane_test::withoutPipeline(readFile(dir.file("Corvane.log")));
    }

    static std::unique_ptr<TempDir> s_shared;
    static std::unique_ptr<CloudEmulator> s_emulator;
};

// Out-of-class definitions of the static members SetUpTestSuite fills.
std::unique_ptr<TempDir> CorvaneApiTest::s_shared;
std::unique_ptr<CloudEmulator> CorvaneApiTest::s_emulator;

// ---- Before initialisation, and the argument checks ----

TEST_F(CorvaneApiTest, EverythingAnswers520BeforeInitAndSendsNothing) {
    lib().release();  // no manager: nothing happens
    lib().release();
    StCalibData record = makeRecord(sampleBytes(8));
    // A null call and a well-formed call both get 520, so the initialisation check comes before
    // any argument check.
    EXPECT_EQ(lib().send(nullptr, nullptr, 0), 520);
    EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 1), 520);
    CalibInfo info{};
    EXPECT_EQ(lib().notify(&info), 520);
    // The record keeps its marker and the emulator saw nothing, so a 520 neither writes nor sends.
    EXPECT_EQ(record.respDataLength, kUntouchedLength);
    EXPECT_TRUE(emulator().requests().empty());
}

// The URL is checked first: null or empty gives 517 even with a null record. Then the record: a
// null record, a length with no bytes or a negative length gives 537.
TEST_F(CorvaneApiTest, ArgumentChecksComeInTheirOrder) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    StCalibData record = makeRecord(sampleBytes(8));
    StCalibData noBytes = makeRecord(Bytes());
    noBytes.dataLength = 5;  // a length without bytes is refused, never read
    StCalibData negative = makeRecord(sampleBytes(8));
    negative.dataLength = -1;
    const std::string url = emulator().calibrationUrl();
    struct Case {
        const char* url;
        StCalibData* record;
        int expected;
    } cases[] = {
        {nullptr, &record, 517}, {"", &record, 517},           {url.c_str(), nullptr, 537},
        {nullptr, nullptr, 517}, {url.c_str(), &noBytes, 537}, {url.c_str(), &negative, 537},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lib().send(c.url, c.record, 0), c.expected) << (c.url ? c.url : "(null)");
    }
    EXPECT_TRUE(emulator().requests().empty());
}

// The settings have no accessKey; the URL and record are valid, so the 531 comes from the missing
// key before anything is sent.
TEST_F(CorvaneApiTest, EmptyAccessKeyGives531AndSendsNothing) {
    TempDir dir;
    ASSERT_EQ(initWith(dir, "{\"sn\":\"x\",\"caBundle\":\"" +
                                corvane_test::jsonEscaped(caBundle()) + "\"}"),
              0);
    StCalibData record = makeRecord(sampleBytes(8));
    EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 531);
    EXPECT_TRUE(emulator().requests().empty());
}

// Whatever stands at the path the "machineIdFile" setting names, an identifier that cannot be
// read gives 591 at once (a pipe is not waited on) and sends nothing.
TEST_F(CorvaneApiTest, IdentityProviderFailureCodePassesThroughUnchanged) {
    TempDir dir;
    struct Case {
        std::string name;
        std::function<void(const std::string& path)> make;
    };
    // Each case puts something at the identifier path that cannot give an identifier: nothing, a
    // folder, only white space, 257 bytes, or a special file.
    std::vector<Case> cases = {
        {"no file", [](const std::string&) {}},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"an empty file", [](const std::string& path) { writeFile(path, " \r\n"); }},
        {"more than 256 bytes",
         [](const std::string& path) { writeFile(path, std::string(257, 'a')); }},
        {corvane_test::specialFileDescription(),
         [](const std::string& path) {
             std::string error;
             ASSERT_TRUE(corvane_test::makeSpecialFile(path, error)) << error;
         }},
    };
    for (const Case& c : cases) {
        // Every case uses the same path; the end of the loop releases and removes whatever the
        // case made, so the next one starts from nothing.
        const std::string path = dir.file("machine-id");
        c.make(path);
        // The settings name machineIdFile themselves, so withMachineId leaves them as they are and
        // the case's path is used.
        ASSERT_EQ(initWith(dir, std::string("{\"accessKey\":\"") + kAccessKey +
                                    "\",\"caBundle\":\"" + corvane_test::jsonEscaped(caBundle()) +
                                    "\"," + machineIdMember(path) + "}"),
                  0)
            << c.name;
        // Clears what the emulator recorded before the send, so the check covers the send alone.
        emulator().clearRequests();
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 591) << c.name;
        EXPECT_TRUE(emulator().requests().empty()) << c.name;
        // The expected text has two spaces before the code, as the library writes it.
        EXPECT_NE(logOf(dir).find("get fingerprint error, code =  591!"), std::string::npos)
            << c.name;
        // Released before the special file is let go and removed.
        lib().release();
        corvane_test::releaseSpecialFile(path);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

// The identifier follows the file the setting names: the same text (white space around it
// aside) gives the same identifier, another text another one, and neither shows the text itself.
TEST_F(CorvaneApiTest, MachineIdFileSettingGivesTheIdentifier) {
    TempDir dir;
    const std::string url = emulator().calibrationUrl();
    // Inits with an identifier file of the given content, sends one record, releases, and takes
    // the 64 hex characters of hwFingerprint from the single request. On failure it returns an
    // empty text, so the comparisons below fail as well.
    auto fingerprintFor = [&](const std::string& content) {
        writeFile(dir.file("machine-id"), content);
        EXPECT_EQ(initWith(dir, std::string("{\"accessKey\":\"") + kAccessKey +
                                    "\",\"caBundle\":\"" + corvane_test::jsonEscaped(caBundle()) +
                                    "\"," + machineIdMember(dir.file("machine-id")) + "}"),
                  0);
        emulator().clearRequests();
        StCalibData record = makeRecord(sampleBytes(4));
        EXPECT_EQ(lib().send(url.c_str(), &record, 0), 0) << content;
        lib().release();
        const auto requests = emulator().requests();
        std::smatch match;
        if (requests.size() != 1 ||
            !std::regex_search(requests[0].body, match,
                               std::regex("\"hwFingerprint\":\"([0-9a-f]{64})\""))) {
            ADD_FAILURE() << "no identifier sent for " << content;
            return std::string();
        }
        // The raw identifier text must not appear anywhere in the body.
        EXPECT_EQ(requests[0].body.find("feedfacefeedfacefeedfacefeedface"), std::string::npos);
        return match[1].str();
    };
    const std::string first = fingerprintFor("feedfacefeedfacefeedfacefeedface\n");
    // Leading spaces and a CR LF ending give the same identifier as the plain line.
    EXPECT_EQ(fingerprintFor("  feedfacefeedfacefeedfacefeedface\r\n"), first);
    EXPECT_NE(fingerprintFor("0123456789abcdef0123456789abcdef\n"), first);
}

// ---- Initialisation ----

TEST_F(CorvaneApiTest, MissingWorkingDirectoryGives523WithDebuggerTextThen520) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string shown;  // as the debugger text shows it: on one line
    } cases[] = {{"not-there", "not-there"}, {"not\nthere\r", "not\\x0Athere\\x0D"}};
    for (const Case& c : cases) {
        const std::string missing = dir.file(c.name);
        // Captures what init writes for the debugger into stderr.txt until finish returns it.
        corvane_test::DebuggerOutput stderrCapture(dir.file("stderr.txt"));
        const int result = lib().init(missing.c_str());
        const std::string debugText = stderrCapture.finish();
        EXPECT_EQ(result, 523);
        // POSIX takes line feeds and carriage returns as part of a name, so that folder is merely
        // missing; Windows refuses such a name outright. The reason is the one the C library
        // gives when it cannot create the same file.
        const int refused = fopenErrno(missing + "/Corvane.log", "wb");
        EXPECT_NE(refused, 0) << c.name;
        // The message names the log path inside the missing folder, gives the errno and the C
        // library's text for it, and ends with a space and two line feeds.
        EXPECT_EQ(debugText, "open file " + dir.file(c.shown) +
                                 "/Corvane.log fail errno = " + std::to_string(refused) +
                                 " reason = " + std::strerror(refused) + " \n\n")
            << c.name;
        // A failed init creates neither the folder nor the log.
        EXPECT_FALSE(std::filesystem::exists(missing));
        StCalibData record = makeRecord(sampleBytes(8));
        // After a failed init the library counts as not initialised, so a send gets 520.
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 520);
    }
}

// The reason of a 523 reaches standard error on every platform (Windows: besides the debugger
// output), where a caller without a debugger can see it.
TEST_F(CorvaneApiTest, The523ReasonReachesStandardError) {
    TempDir dir;
    const std::string missing = dir.file("not-there");
    std::string written;
    {
        // The block ends the capture before the assertion, so standard error is restored when the
        // check runs.
        corvane_test::CapturedStream capture(stderr, dir.file("stderr.txt"));
        EXPECT_EQ(lib().init(missing.c_str()), 523);
        written = capture.finish();
    }
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(written.rfind("open file " + missing + "/Corvane.log fail errno = ", 0), 0u)
        << written;
}

// Every path is UTF-8, whatever the script of the user's folder: the working folder and the
// settings' caBundle and machineIdFile. A caller that passes the folder in the system's ANSI code
// page (Windows) is still understood. The log, the queue and the pack folder land in the one
// folder, the exchange reads its bundle and identifier from there, and the log holds UTF-8.
TEST_F(CorvaneApiTest, WorkingFoldersInAnyScriptAreTakenAsUtf8) {
    TempDir dir;
    struct Case {
        std::string folder;  // UTF-8
        std::string given;   // what the caller passes
    };
    std::vector<Case> cases;
    // Names in three scripts, with the folder and the given text the same UTF-8.
    for (const char* name : {u8"Bücher Café", u8"Łódź Żółw", u8"眼动追踪 用户"}) {
        cases.push_back({dir.file(name), dir.file(name)});
    }
    // An empty result means no ANSI code page here can hold the name; that case is then left out
    // with a note.
    const std::string ansiName = corvane_test::inAnsiCodePage(u8"Café ANSI");
    if (!ansiName.empty()) {
        cases.push_back({dir.file(u8"Café ANSI"), dir.file(ansiName)});
    } else {
        std::printf("no ANSI code page that holds the name (code page %u): ANSI case left out\n",
                    corvane_test::ansiCodePage());
    }
    for (const Case& c : cases) {
        // u8path reads the name as UTF-8 when it creates the folder.
        std::filesystem::create_directory(std::filesystem::u8path(c.folder));
        corvane_test::writeUtf8File(c.folder + "/ca.pem", readFile(caBundle()));
        corvane_test::writeUtf8File(c.folder + "/machine-id",
                                    readFile(s_shared->file("machine-id")));
        corvane_test::writeUtf8File(c.folder + "/corvane.json",
                                    "{" + machineIdMember(c.folder + "/machine-id") +
                                        ",\"accessKey\":\"" + kAccessKey + "\",\"caBundle\":\"" +
                                        corvane_test::jsonEscaped(c.folder + "/ca.pem") + "\"}");
        ASSERT_EQ(lib().init(c.given.c_str()), 0) << c.folder;
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0) << c.folder;
        lib().release();
        // The log, ".load" and the pack folder, whose name is kAccessKey's text, all have to land
        // in the UTF-8 folder.
        for (const char* name : {"/Corvane.log", "/.load", "/AK-test-0001"}) {
            EXPECT_TRUE(corvane_test::utf8PathExists(c.folder + name)) << c.folder << name;
        }
        const std::string log = corvane_test::readUtf8File(c.folder + "/Corvane.log");
        EXPECT_NE(log.find("CCertMgr::init"), std::string::npos) << c.folder;
        EXPECT_EQ(log.find("cannot be used"), std::string::npos) << c.folder;  // the queue opened
    }
}

// The log is only ever a regular file of its own: a link named "Corvane.log" is not followed (it
// could make every init empty a file elsewhere), and a pipe does not hold up the init.
TEST_F(CorvaneApiTest, LogThatIsNotARegularFileGives523AndTouchesNothing) {
    TempDir dir;
    const std::string log = dir.file("Corvane.log");
    const std::string target = dir.file("precious.txt");
    // Replaces the log path with a symbolic link to the given file.
    const auto link = [&](const std::string& to) {
        std::string error;
        ASSERT_TRUE(corvane_test::makeSymbolicLink(to, log, false, error)) << error;
    };
    struct Case {
        std::string name;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {corvane_test::specialFileDescription(),
         [&] {
             std::string error;
             ASSERT_TRUE(corvane_test::makeSpecialFile(log, error)) << error;
         }},
        {"a folder", [&] { std::filesystem::create_directory(log); }},
    };
    // The link cases are added only where this system can make symbolic links.
    if (corvane_test::symbolicLinksWork()) {
        cases.push_back({"a link to a file", [&] { link(target); }});
        cases.push_back({"a dangling link", [&] { link(dir.file("not-yet.txt")); }});
    } else {
        std::printf("%s\n", corvane_test::kNoLinksNote);
    }
    for (const Case& c : cases) {
        // The target is written afresh before each case, so a change made by an earlier case
        // cannot hide.
        writeFile(target, "keep me\n");
        c.make();
        corvane_test::DebuggerOutput stderrCapture(dir.file("stderr.txt"));
        const int result = lib().init(dir.path().c_str());
        const std::string debugText = stderrCapture.finish();
        EXPECT_EQ(result, 523) << c.name;
        // The debugger text starts with the log's own path, so the refusal is the open of
        // Corvane.log.
        EXPECT_EQ(debugText.rfind("open file " + log + " fail errno = ", 0), 0u) << c.name;
        EXPECT_EQ(readFile(target), "keep me\n") << c.name;
        // A dangling link must not lead init to create its target.
        EXPECT_FALSE(std::filesystem::exists(dir.file("not-yet.txt"))) << c.name;
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 520) << c.name;
        lib().release();
        // The special file is let go before removal, so the next case finds the log path empty.
        corvane_test::releaseSpecialFile(log);
        std::filesystem::remove(log);
    }
}

// No directory, or an empty text, names no working directory: refused like one that cannot be
// opened, and nothing is touched (an empty text would otherwise put the log in the root folder).
TEST_F(CorvaneApiTest, NullOrEmptyWorkingDirectoryIsRefusedAndTouchesNothing) {
    // The root log is checked only when it was absent before, so a machine that already has one
    // does not fail the test.
    const bool rootLogBefore = std::filesystem::exists("/Corvane.log");
    // The cast gives both elements the type const char*; a bare nullptr would not deduce alongside
    // "".
    for (const char* given : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(lib().init(given), 523) << (given ? "empty" : "null");
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 520);
    }
    if (!rootLogBefore) {
        EXPECT_FALSE(std::filesystem::exists("/Corvane.log"));
    }
}

TEST_F(CorvaneApiTest, TrailingSlashOrNotGivesTheSameLogAndSettings) {
    TempDir dir;
    writeFile(dir.file("corvane.json"), withMachineId(keyAndBundle(caBundle())));
    for (const std::string& given : {dir.path(), dir.path() + "/"}) {
        // The log is removed before each init, so finding it afterwards shows that init made it.
        std::filesystem::remove(dir.file("Corvane.log"));
        ASSERT_EQ(lib().init(given.c_str()), 0) << given;
        EXPECT_TRUE(std::filesystem::exists(dir.file("Corvane.log"))) << given;
        // The pack folder is named after the access key in the settings.
        EXPECT_TRUE(std::filesystem::is_directory(dir.file(kAccessKey))) << "pack folder";
        lib().release();
    }
}

TEST_F(CorvaneApiTest, SettingsAreReadAfreshAtEveryInit) {
    TempDir dir;
    ASSERT_EQ(initWith(dir, "{\"accessKey\":\"first\",\"sn\":\"s1\",\"caBundle\":\"" +
                                corvane_test::jsonEscaped(caBundle()) + "\"}"),
              0);
    // The second init is not preceded by a release; the request must carry kAccessKey, not
    // "first".
    ASSERT_EQ(initDefault(dir), 0);  // a second init without release takes the new settings
    StCalibData record = makeRecord(sampleBytes(4));
    ASSERT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0);
    ASSERT_EQ(emulator().requests().size(), 1u);
    EXPECT_NE(emulator().requests()[0].body.find(std::string("\"accessKey\":\"") + kAccessKey),
              std::string::npos);

    // A malformed file is logged and ignored: defaults, so no access key.
    lib().release();
    // withMachineId still adds its member because the text starts with '{', and the file stays
    // malformed.
    ASSERT_EQ(initWith(dir, "{\"accessKey\": oops"), 0);
    EXPECT_NE(logOf(dir).find("corvane.json is malformed"), std::string::npos);
    // The defaults have no access key, so the send gets 531 without a request.
    EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 531);
}

// Whatever is wrong with the settings, an init takes the new file's values or the defaults,
// never the earlier init's: a value that cannot be used keeps its default while the file's other
// values apply; a file that cannot be read as a whole gives every default.
TEST_F(CorvaneApiTest, SettingsProblemsNeverLeaveTheEarlierInitsValues) {
    TempDir dir;
    const std::string key = std::string("\"accessKey\":\"") + kAccessKey + "\",\"caBundle\":\"" +
                            corvane_test::jsonEscaped(caBundle()) + "\"," +
                            machineIdMember(s_shared->file("machine-id"));
    // 100000 opening and 100000 closing brackets, far deeper than any limit on nesting.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string name;
        std::function<void(const std::string& path)> make;
        int expected;  // 0: the file's key and bundle apply; 531: defaults, so no key
    };
    // An expected 0 means the file's key and bundle applied and one request went out; 531 means
    // every default applied and nothing was sent.
    std::vector<Case> cases = {
        {"interval beyond any integer",
         [&](const std::string& path) {
             writeFile(path, "{" + key + ",\"uploadingInterval\":1e19}");
         },
         0},
        {"interval of 2^64 - 1",
         [&](const std::string& path) {
             // 18446744073709551615 is 2^64 - 1; the interval keeps its default while the key and
             // bundle still apply.
             writeFile(path, "{" + key + ",\"uploadingInterval\":18446744073709551615}");
         },
         0},
        {"nested 1001 levels",
         [&](const std::string& path) {
             // The object's own brace plus 1000 brackets make 1001 levels, and the whole file is
             // then taken as unreadable.
             writeFile(path, "{" + key + ",\"x\":" + std::string(1000, '[') +
                                 std::string(1000, ']') + "}");
         },
         531},
        {"nested 100000 levels",
         [&](const std::string& path) { writeFile(path, "{" + key + ",\"x\":" + deep + "}"); },
         531},
        {"larger than 64 KiB",
         [&](const std::string& path) {
             // The object followed by 64 KiB of spaces is larger than 64 KiB, so the whole file is
             // refused.
             writeFile(path, "{" + key + "}" + std::string(64 * 1024, ' '));
         },
         531},
        {corvane_test::specialFileDescription(),
         [&](const std::string& path) {
             std::string error;
             ASSERT_TRUE(corvane_test::makeSpecialFile(path, error)) << error;
         },
         531},
    };
    if (corvane_test::symbolicLinksWork()) {
        cases.push_back({"a link to a good file",
                         [&](const std::string& path) {
                             writeFile(dir.file("real.json"), "{" + key + "}");
                             std::string error;
                             ASSERT_TRUE(corvane_test::makeSymbolicLink(dir.file("real.json"), path,
                                                                        false, error))
                                 << error;
                         },
                         0});
    } else {
        std::printf("%s\n", corvane_test::kNoLinksNote);
    }
    // An empty path means no endless device here, and the link case is left out.
    const std::string device = corvane_test::endlessDevicePath();
    if (!device.empty() && corvane_test::symbolicLinksWork()) {
        cases.push_back({"a link to " + device,
                         [&](const std::string& path) {
                             std::string error;
                             ASSERT_TRUE(corvane_test::makeSymbolicLink(device, path, false, error))
                                 << error;
                         },
                         531});
    }
    const std::string url = emulator().calibrationUrl();
    for (const Case& c : cases) {
        // An earlier init with another key, which the emulator would refuse.
        ASSERT_EQ(initWith(dir, "{\"accessKey\":\"earlier\",\"caBundle\":\"" +
                                    corvane_test::jsonEscaped(caBundle()) + "\"}"),
                  0);
        // Removed first, so the case can make a link or special file at a path that is free.
        std::filesystem::remove(dir.file("corvane.json"));
        c.make(dir.file("corvane.json"));
        // The file is used as the case wrote it, without withMachineId; the key text already names
        // the suite's identifier.
        EXPECT_EQ(lib().init(dir.path().c_str()), 0) << c.name;
        emulator().clearRequests();
        StCalibData record = makeRecord(sampleBytes(4));
        EXPECT_EQ(lib().send(url.c_str(), &record, 0), c.expected) << c.name;
        const auto requests = emulator().requests();
        // A 531 means no request at all; a 0 means exactly one.
        ASSERT_EQ(requests.size(), c.expected == 0 ? 1u : 0u) << c.name;
        if (c.expected == 0) {
            EXPECT_NE(requests[0].body.find(std::string("\"accessKey\":\"") + kAccessKey),
                      std::string::npos)
                << c.name;
        }
        lib().release();
        // The special file is let go before the settings file is removed.
        corvane_test::releaseSpecialFile(dir.file("corvane.json"));
        std::filesystem::remove(dir.file("corvane.json"));
    }
}

TEST_F(CorvaneApiTest, InitReleaseCyclesKeepWorking) {
    TempDir dir;
    StCalibData record = makeRecord(sampleBytes(16));
    for (int cycle = 0; cycle < 4; ++cycle) {
        ASSERT_EQ(initDefault(dir), 0) << cycle;
        // cycle % 2 alternates the compression flag between 0 and 1 across the cycles.
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, cycle % 2), 0) << cycle;
        lib().release();
        // Each release returns the library to its uninitialised state, and the second release in a
        // row does nothing.
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 520) << cycle;
        lib().release();
    }
    // One request per cycle: four in all.
    EXPECT_EQ(emulator().requests().size(), 4u);
}

// ---- The request on the wire ----

TEST_F(CorvaneApiTest, RequestIsOneCompactSortedJsonLineWithTheSingleHeader) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    const Bytes bytes = sampleBytes(200);  // Base64 of 200 bytes is longer than 72 characters
    // The quote in the product code has to reach the body escaped as \".
    StCalibData record = makeRecord(bytes, "P\"1");
    ASSERT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0);

    const auto requests = emulator().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, cloud_emulator::kCalibrationPath);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(request.body, match, std::regex("\"hwFingerprint\":\"([0-9a-f]{64})\"")));
    // One compact line with members in sorted order, ending in a line feed; the identifier is
    // copied from the body, since only its form is checked.
    const std::string expected = std::string("{\"accessKey\":\"") + kAccessKey +
                                 "\",\"hwFingerprint\":\"" + match[1].str() + "\",\"param\":\"" +
                                 base64(bytes) + "\",\"prodCode\":\"P\\\"1\",\"sn\":\"" + kSerial +
                                 "\"}\n";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(request.header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(request.header("User-Agent"), "");
    std::vector<std::string> names;
    for (const auto& header : request.headers) {
        names.push_back(header.first);
    }
    // The header names are exactly these four, so no User-Agent header is sent at all.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Accept", "Content-Length", "Content-Type", "Host"}));
    EXPECT_EQ(answerOf(record), CloudEmulator::calibrationAnswer(bytes));
    // The identifier is stable and is not the machine's own identifier.
    EXPECT_EQ(request.body.find("0123456789abcdef0123456789abcdef"), std::string::npos);
}

TEST_F(CorvaneApiTest, OnlyCompressOneCompressesThePayload) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    const Bytes bytes = sampleBytes(1000);
    // Only flag 1 compresses; 0, 2 and -1 send the bytes as they are.
    for (int flag : {1, 0, 2, -1}) {
        emulator().clearRequests();
        StCalibData record = makeRecord(bytes);
        ASSERT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, flag), 0) << flag;
        const auto requests = emulator().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].payloadWasCompressed, flag == 1) << flag;
        EXPECT_EQ(requests[0].payload, bytes) << flag;
        if (flag == 1) {
            // The sent param must equal zlib's compress() output byte for byte, which uses the
            // default compression level.
            Bytes expected(compressBound(bytes.size()));
            uLongf length = expected.size();
            ASSERT_EQ(compress(expected.data(), &length, bytes.data(), bytes.size()), Z_OK);
            expected.resize(length);
            EXPECT_EQ(requests[0].param, expected);
        }
        // The answer is only decoded, never inflated.
        EXPECT_EQ(answerOf(record), CloudEmulator::calibrationAnswer(bytes)) << flag;
    }
}

TEST_F(CorvaneApiTest, EmptyDataAndEmptySerialAreSentAsEmptyTexts) {
    TempDir dir;
    ASSERT_EQ(initWith(dir, keyAndBundle(caBundle())), 0);
    StCalibData record = makeRecord(Bytes());
    ASSERT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0);
    const auto requests = emulator().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"param\":\"\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"sn\":\"\""), std::string::npos);
    EXPECT_EQ(record.respDataLength, 4);  // the emulator's answer: just the length
}

// ---- Answers and their result codes ----

TEST_F(CorvaneApiTest, EveryAnswerGivesItsResultCodeAndOnlySuccessTouchesTheRecord) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    const std::string url = emulator().calibrationUrl();
    struct Case {
        const char* name;
        Fault fault;
        int expected;
    } cases[] = {
        {"204 no content", Fault::httpStatus(204), 599},
        {"301 not followed", Fault::redirect(301, url), 504},
        {"404", Fault::httpStatus(404), 504},
        {"500", Fault::httpStatus(500), 504},
        {"empty 200", Fault::emptyBody(), 599},
        {"not JSON", Fault::nonJson(), 538},
        {"result a number", Fault::resultNotString(), 538},
        {"result an object", Fault::rawBody("{\"success\":true,\"result\":{}}"), 538},
        {"result missing", Fault::rawBody("{\"success\":true,\"code\":\"0\"}"), 538},
        {"array root", Fault::rawBody("[1,2]"), 538},
        {"success an object", Fault::rawBody("{\"success\":{},\"code\":\"1\"}"), 538},
        {"service code", Fault::failureEnvelope("4012", "x"), 4012},
        {"numeric code", Fault::rawBody("{\"success\":false,\"code\":4013}"), 4013},
        {"fractional code", Fault::rawBody("{\"success\":false,\"code\":4014.5}"), 4014},
        {"code abc", Fault::failureEnvelope("abc", "no number"), 599},
        {"no code", Fault::rawBody("{\"success\":false}"), 599},
        {"no success member", Fault::rawBody("{\"code\":\"77\",\"result\":\"AQID\"}"), 77},
        {"nested 1001 levels",
         Fault::rawBody("{\"success\":true,\"result\":" + std::string(1000, '[') + "\"AQID\"" +
                        std::string(1000, ']') + "}"),
         538},
    };
    for (const Case& c : cases) {
        emulator().setFault(cloud_emulator::kCalibrationPath, c.fault);
        emulator().clearRequests();
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(url.c_str(), &record, 0), c.expected) << c.name;
        EXPECT_EQ(record.respDataLength, kUntouchedLength) << c.name;
        EXPECT_FALSE(record.respData) << c.name;
        EXPECT_EQ(emulator().requests().size(), 1u) << c.name;
    }
    const std::string log = logOf(dir);
    // The refused redirect shows in the log with its status.
    EXPECT_NE(log.find("curl_easy_getinfo info code = 301"), std::string::npos);
    EXPECT_NE(log.find("Exit function CHttpClient::Posts() with code = 504!"), std::string::npos);
    EXPECT_NE(log.find("server response fail code =  4012, reason = x"), std::string::npos);
}

TEST_F(CorvaneApiTest, StatusesUpTo206AreAnsweredAnd207IsNot) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    const std::string url = emulator().calibrationUrl();
    const Bytes bytes = sampleBytes(8);
    struct Case {
        int status;
        int expected;
    } cases[] = {{200, 0}, {206, 0}, {207, 504}, {299, 504}};
    for (const Case& c : cases) {
        // A default Fault gives the emulator's normal answer, so only the status changes.
        Fault fault;  // the normal answer, under this status
        fault.status = c.status;
        emulator().setFault(cloud_emulator::kCalibrationPath, fault);
        StCalibData record = makeRecord(bytes);
        EXPECT_EQ(lib().send(url.c_str(), &record, 0), c.expected) << c.status;
        EXPECT_EQ(answerOf(record),
                  c.expected == 0 ? CloudEmulator::calibrationAnswer(bytes) : Bytes())
            << c.status;
    }
    // A "code" that is a JSON number with a fraction does not spoil a successful answer.
    emulator().setFault(cloud_emulator::kCalibrationPath,
                        Fault::rawBody("{\"success\":true,\"code\":0.5,\"result\":\"AQID\"}"));
    StCalibData record = makeRecord(bytes);
    EXPECT_EQ(lib().send(url.c_str(), &record, 0), 0);
    EXPECT_EQ(answerOf(record), (Bytes{1, 2, 3}));
}

TEST_F(CorvaneApiTest, EachOutcomeLogsExactlyItsOwnLines) {
    TempDir dir;
    // A local port that refuses connections, as the first case needs.
    corvane_test::RefusingPort closedPort;
    ASSERT_GT(closedPort.port(), 0);
    const std::string url = emulator().calibrationUrl();
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(closedPort.port()) + cloud_emulator::kCalibrationPath;
    const std::string enter = "Enter into function CCertMgr::sendCalibrationData()";
    const std::string exit = "Exit function CCertMgr::sendCalibrationData() with code =  ";
    const std::string postsOk = "Exit function CHttpClient::Posts() with code = 0!";
    const std::string processEnter = "Enter into CClibCommMsg::ProcessMsg()";
    const std::string processExit = "Exit CClibCommMsg::ProcessMsg()";
    const std::string inside = "inside CClibCommMsg::ProcessMsg(), ";
    // Each case lists the log messages after the init entry. Transport failures never reach
    // ProcessMsg, and an empty URL logs only the entry and exit.
    struct Case {
        const char* name;
        std::string url;
        Fault fault;
        int expected;
        std::vector<std::string> lines;  // after "CCertMgr::init"
    } cases[] = {
        {"connection refused",
         refused,
         Fault(),
         539,
         {enter, "Inside function CHttpClient::Posts() curl_easy_perform fail with code 7",
          "Exit function CHttpClient::Posts() with code = 539!",
          "inside BaseHttpMsg::SendMsg(), posts fail code 539", exit + "539"}},
        {"status 500",
         url,
         Fault::httpStatus(500),
         504,
         {enter, "Inside function CHttpClient::Posts() curl_easy_getinfo info code = 500",
          "Exit function CHttpClient::Posts() with code = 504!",
          "inside BaseHttpMsg::SendMsg(), posts fail code 504", exit + "504"}},
        {"empty answer",
         url,
         Fault::emptyBody(),
         599,
         {enter, postsOk, processEnter, inside + "server response is null", processExit,
          exit + "599"}},
        {"not JSON",
         url,
         Fault::nonJson(),
         538,
         {enter, postsOk, processEnter, inside + "server response format error", processExit,
          exit + "538"}},
        {"result not a text",
         url,
         Fault::resultNotString(),
         538,
         {enter, postsOk, processEnter, inside + "top level json data is parsed",
          inside + "server response format error in internal data", processExit, exit + "538"}},
        {"refusal",
         url,
         Fault::failureEnvelope("4012", "x"),
         4012,
         {enter, postsOk, processEnter, inside + "top level json data is parsed",
          inside + "server response fail code =  4012, reason = x", processExit, exit + "4012"}},
        // Outside text cannot start an entry of its own: control characters are escaped.
        {"refusal that tries to forge an entry",
         url,
         Fault::failureEnvelope(
             "4012\r\n", "x\r\n\r\n[2026-01-01 00:00:00.000 CertMgr\\CertMgr.cpp:1]forged\t"),
         4012,
         {enter, postsOk, processEnter, inside + "top level json data is parsed",
          inside +
              "server response fail code =  4012\\x0D\\x0A, reason = "
              "x\\x0D\\x0A\\x0D\\x0A[2026-01-01 00:00:00.000 CertMgr\\CertMgr.cpp:1]forged\\x09",
          processExit, exit + "4012"}},
        {"no URL", "", Fault(), 517, {enter, exit + "517"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(initDefault(dir), 0);  // truncates the log
        emulator().setFault(cloud_emulator::kCalibrationPath, c.fault);
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(c.url.c_str(), &record, 0), c.expected) << c.name;
        // Each init truncates the log, so it starts with the init entry alone.
        std::vector<std::string> expected = {"CCertMgr::init"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(corvane_test::logMessages(logOf(dir)), expected) << c.name;
    }

    // Without an access key nothing is sent and only the entry and exit are logged.
    ASSERT_EQ(initWith(dir, "{}"), 0);
    StCalibData record = makeRecord(sampleBytes(8));
    EXPECT_EQ(lib().send(url.c_str(), &record, 0), 531);
    EXPECT_EQ(corvane_test::logMessages(logOf(dir)),
              (std::vector<std::string>{"CCertMgr::init", enter, exit + "531"}));
}

TEST_F(CorvaneApiTest, AnswerWithLineBreaksAndAVeryLargeAnswerDecode) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    const std::string url = emulator().calibrationUrl();
    // The result's Base64 is broken by a line feed, a CR LF and a trailing line feed, and must
    // still decode to the bytes {1, 2, 3, 4}.
    emulator().setFault(cloud_emulator::kCalibrationPath,
                        Fault::rawBody("{\"success\":true,\"code\":\"0\",\"message\":\"\","
                                       "\"result\":\"AQ\\nID\\r\\nBA==\\n\"}"));
    StCalibData record = makeRecord(sampleBytes(8));
    ASSERT_EQ(lib().send(url.c_str(), &record, 0), 0);
    EXPECT_EQ(answerOf(record), (Bytes{1, 2, 3, 4}));

    // 6 MiB, 6291456 bytes, of answer.
    const size_t large = 6 * 1024 * 1024;
    emulator().setFault(cloud_emulator::kCalibrationPath, Fault::largeBody(large));
    // The same record is used again; the large answer replaces the earlier one.
    ASSERT_EQ(lib().send(url.c_str(), &record, 0), 0);
    ASSERT_EQ(record.respDataLength, static_cast<int32_t>(large));
    // Only the last byte is checked against the emulator's pattern, so a cut-short decode would
    // fail here.
    EXPECT_EQ(record.respData.get()[large - 1], static_cast<unsigned char>((large - 1) * 31 + 7));
}

TEST_F(CorvaneApiTest, TransportFailuresGive539) {
    TempDir dir;
    StCalibData record = makeRecord(sampleBytes(8));

    // Nobody listens: connection refused.
    corvane_test::RefusingPort closedPort;
    ASSERT_GT(closedPort.port(), 0);
    ASSERT_EQ(initDefault(dir), 0);
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(closedPort.port()) + cloud_emulator::kCalibrationPath;
    EXPECT_EQ(lib().send(refused.c_str(), &record, 0), 539);

    // A certificate the trust store does not know: no caBundle, and a bundle of another
    // authority.
    TempDir other;
    CloudEmulator otherAuthority(corvane_test::bundleAt(other.file("other-ca.pem")));
    ASSERT_TRUE(otherAuthority.start());
    writeFile(other.file("not-pem.pem"), "not a certificate\n");
    // libcurl reports 60 when it cannot verify the peer's certificate and 77 when it cannot read
    // the CA file it was given.
    struct TrustCase {
        std::string settings;
        int curlCode;  // libcurl's own code in the log line
    } trustCases[] = {
        {std::string("{\"accessKey\":\"") + kAccessKey + "\"}", 60},
        {keyAndBundle(other.file("other-ca.pem")), 60},
        {keyAndBundle(other.file("missing.pem")), 77},
        {keyAndBundle(other.file("not-pem.pem")), 77},
    };
    for (const TrustCase& c : trustCases) {
        ASSERT_EQ(initWith(dir, c.settings), 0);
        EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 539) << c.settings;
        EXPECT_NE(logOf(dir).find("curl_easy_perform fail with code " + std::to_string(c.curlCode)),
                  std::string::npos)
            << c.settings;
    }

    // The bundle is read afresh after every init, even at the same path.
    const std::string swapped = other.file("swapped.pem");
    // Same path, first with the other authority's bundle, then with the emulator's: a send that
    // succeeds after the second init shows the file was read again.
    writeFile(swapped, readFile(other.file("other-ca.pem")));
    const std::string swappedSettings = keyAndBundle(swapped);
    ASSERT_EQ(initWith(dir, swappedSettings), 0);
    EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 539);
    writeFile(swapped, readFile(caBundle()));
    ASSERT_EQ(initWith(dir, swappedSettings), 0);
    EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0);

    // A trusted certificate for another name.
    EmulatorOptions ipOnly = corvane_test::bundleAt(other.file("ip-only-ca.pem"));
    ipOnly.certificateNames = {"127.0.0.1"};
    CloudEmulator wrongName(ipOnly);
    ASSERT_TRUE(wrongName.start());
    ASSERT_EQ(initWith(dir, keyAndBundle(other.file("ip-only-ca.pem"))), 0);
    const std::string byName =
        "https://localhost:" + std::to_string(wrongName.port()) + cloud_emulator::kCalibrationPath;
    EXPECT_EQ(lib().send(wrongName.calibrationUrl().c_str(), &record, 0), 0);
    EXPECT_EQ(lib().send(byName.c_str(), &record, 0), 539);
    // Only the IP request reached the emulator; the name check stops the other one before a
    // request goes out.
    EXPECT_EQ(wrongName.requests().size(), 1u);
}

// Only https leaves the process: a URL of any other scheme, or of none, fails before a byte is
// sent, so the access key never travels in the clear.
TEST_F(CorvaneApiTest, EveryOtherSchemeFailsWith539AndSendsNothing) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    // A listener that records any connection, so a refused scheme is shown to send nothing at all.
    corvane_test::SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string hostPort = "127.0.0.1:" + std::to_string(listener.port());
    // Plain http in both cases, no scheme at all, and four other schemes: seven URLs, each refused
    // before any connection.
    const std::string urls[] = {
        "http://" + hostPort + cloud_emulator::kCalibrationPath,
        "HTTP://" + hostPort + cloud_emulator::kCalibrationPath,
        hostPort + cloud_emulator::kCalibrationPath,
        "gopher://" + hostPort + "/1",
        "dict://" + hostPort + "/d:word",
        "ftp://" + hostPort + "/file",
        "file://" + dir.file("corvane.json"),
    };
    for (const std::string& url : urls) {
        StCalibData record = makeRecord(sampleBytes(8));
        EXPECT_EQ(lib().send(url.c_str(), &record, 0), 539) << url;
        EXPECT_FALSE(listener.contacted()) << url;
        EXPECT_EQ(record.respDataLength, kUntouchedLength) << url;
    }
    const std::string log = logOf(dir);
    size_t refusals = 0;
    // Counts libcurl's code 1 lines, unsupported protocol, which have to appear once per URL.
    for (size_t at = log.find("curl_easy_perform fail with code 1\r\n"); at != std::string::npos;
         at = log.find("curl_easy_perform fail with code 1\r\n", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, sizeof urls / sizeof urls[0]) << log;
}

// ---- Threads ----

TEST_F(CorvaneApiTest, ConcurrentExchangesOnTwoThreadsGetTheirOwnAnswers) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    // A 50 ms delay on every answer makes the two threads' exchanges overlap.
    emulator().setFault(cloud_emulator::kCalibrationPath, Fault::delay(50));
    const std::string url = emulator().calibrationUrl();
    constexpr int kRounds = 6;
    int failures[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value and each thread writes only its own failures slot, so the threads
        // share no counter; thread 0 sends flag 0 and thread 1 flag 1.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const Bytes bytes = sampleBytes(64 + round, t + 1);
                StCalibData record = makeRecord(bytes);
                if (lib().send(url.c_str(), &record, t) != 0 ||
                    answerOf(record) != CloudEmulator::calibrationAnswer(bytes)) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);

    // Every entry both threads logged is whole.
    const std::string log = logOf(dir);
    const std::regex& entry = corvane_test::logEntry();
    size_t entries = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it) {
        ++entries;
    }
    // One init entry plus 2 threads × 6 rounds × 8 entries: 97.
    const size_t expectedEntries = 1 + 2 * kRounds * 8;  // init, then 8 lines per exchange
    EXPECT_EQ(entries, expectedEntries);
    // Removing every whole entry leaves nothing, so no entry was torn or mixed with another.
    EXPECT_EQ(std::regex_replace(log, entry, ""), "");
}

// ---- The log ----

TEST_F(CorvaneApiTest, LogHoldsExactEntriesSinceTheLatestInitAndNothingAfterRelease) {
    TempDir dir;
    ASSERT_EQ(initDefault(dir), 0);
    StCalibData record = makeRecord(sampleBytes(8));
    ASSERT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0);
    // This second init truncates the log, so only the second exchange remains in it.
    ASSERT_EQ(initDefault(dir), 0);  // truncates
    ASSERT_EQ(lib().send(emulator().calibrationUrl().c_str(), &record, 0), 0);
    lib().release();
    const std::string log = logOf(dir);
    StCalibData after = makeRecord(sampleBytes(8));
    EXPECT_EQ(lib().send(emulator().calibrationUrl().c_str(), &after, 0), 520);
    // After release nothing more is written to the log.
    EXPECT_EQ(logOf(dir), log);

    // The stamp at the head of each entry: year, a month from 01 to 12, day, and time to the
    // millisecond.
    const std::string stamp = R"(\[\d{4}-(0[1-9]|1[0-2])-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    const std::vector<std::string> expected = {
        R"(CertMgr\\CertMgr\.cpp:\d+\]CCertMgr::init)",
        R"(CertMgr\\CertMgr\.cpp:\d+\]Enter into function CCertMgr::sendCalibrationData\(\))",
        R"(cloudClient\\httpClient\.cpp:\d+\]Exit function CHttpClient::Posts\(\) with code = 0!)",
        R"(httpMsg\\ClibCommMsg\.cpp:\d+\]Enter into CClibCommMsg::ProcessMsg\(\))",
        R"(httpMsg\\ClibCommMsg\.cpp:\d+\]inside CClibCommMsg::ProcessMsg\(\), top level json data is parsed)",
        R"(httpMsg\\ClibCommMsg\.cpp:\d+\]inside CClibCommMsg::ProcessMsg\(\), caliba data is string, start base64 decoding)",
        R"(httpMsg\\ClibCommMsg\.cpp:\d+\]inside CClibCommMsg::ProcessMsg\(\), after decoding respDataLength = 12)",
        R"(httpMsg\\ClibCommMsg\.cpp:\d+\]Exit CClibCommMsg::ProcessMsg\(\))",
        R"(CertMgr\\CertMgr\.cpp:\d+\]Exit function CCertMgr::sendCalibrationData\(\) with code =  0)",
    };
    std::string pattern = "^";
    for (const std::string& line : expected) {
        // Each entry ends with two CR LF pairs, and the source paths use backslashes.
        pattern += stamp + line + "\r\n\r\n";
    }
    pattern += "$";
    EXPECT_TRUE(std::regex_match(log, std::regex(pattern))) << log;
    // No secret or identity value reaches the log.
    EXPECT_EQ(log.find(kAccessKey), std::string::npos);
    EXPECT_EQ(log.find("hwFingerprint"), std::string::npos);
}

}  // namespace
