// The image pipeline from inside: the collection policy with its ".mt" file, the folder listing,
// and the compress and delete workers held mid-work through the pipeline's test probe, with a real
// working directory and a real queue database read with SQLite itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CertMgr/CCertMgr.h"
#include "CertMgr/CertMgr.h"
#include "imgTrx/compressWorker.h"
#include "imgTrx/pipelineProbe.h"
#include "imgTrx/pizFormat.h"
#include "imgTrx/pizReader.h"
#include "imgTrx/workerContext.h"
#include "log/LogFile.h"
#include "pipelineSupport.h"
#include "sqliteDB/DBTools.h"
#include "test_support/environment.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace corvane_test;

constexpr char kKey[] = "AK-pipe";

// Holds the worker that reaches a chosen probe point until the test lets it go; the other points
// pass freely. Runs an action instead of holding when one is given.
class Gate {
  public:
    explicit Gate(std::string point, int occurrence = 1, std::function<void()> action = nullptr)
        : m_point(std::move(point)), m_occurrence(occurrence), m_action(std::move(action)) {
        m_probe.reached = [](const char* point, void* self) {
            static_cast<Gate*>(self)->reached(point);
        };
        m_probe.context = this;
        testing_only::setPipelineProbe(&m_probe);
    }
    // The pipeline must not outlive the probe: it is released first.
    ~Gate() {
        open();
        corvane_release();
        testing_only::setPipelineProbe(nullptr);
    }

    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    void reached(const char* point) {
        if (m_point != point) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (++m_seen != m_occurrence) {
            return;
        }
        if (m_action) {
            lock.unlock();
            m_action();
            return;
        }
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }

    std::string m_point;
    int m_occurrence;
    std::function<void()> m_action;
    testing_only::PipelineProbe m_probe;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_seen = 0;
    bool m_held = false;
    bool m_open = false;
};

class PipelineInternalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(m_process.file("machine-id"), "00112233445566778899aabbccddeeff\n");
        // ".mt" is read and written in the process's current directory.
        m_cwd = std::make_unique<test_support::CurrentDirectory>(m_process.path());
    }
    void TearDown() override {
        corvane_release();
        m_cwd.reset();
    }

    // Settings: the key, a serial number, the policy values, and no cloud API host, so every
    // upload fails at once and the packs stay queued.
    int init(int interval = 0, double threshold = 0.9) {
        writeFile(m_work.file("corvane.json"),
                  std::string("{\"accessKey\":\"") + kKey +
                      "\",\"sn\":\"SN-1\",\"scoreThreshold\":" + std::to_string(threshold) +
                      ",\"uploadingInterval\":" + std::to_string(interval) +
                      ",\"machineIdFile\":\"" +
                      corvane_test::jsonEscaped(m_process.file("machine-id")) + "\"}");
        return corvane_init(m_work.path().c_str());
    }
    int notify(const char* sdkVersion, float left = 0.5f, float right = 0.95f) {
        CalibInfo info = calibration(sdkVersion, left, right);
        return corvane_Calibration_Complete_Notify(&info);
    }
    std::string log() const { return readFile(m_work.file("Corvane.log")); }
    std::string collection() const { return m_work.file("armeabi"); }
    QueueDb queue() const { return QueueDb(m_work.file(".load")); }
    std::vector<std::string> packs() const {
        std::vector<std::string> found;
        // Named as the client names them, with forward slashes on every platform.
        for (const auto& entry : fs::directory_iterator(m_work.file(kKey))) {
            found.push_back(m_work.file(kKey) + "/" + entry.path().filename().string());
        }
        return found;
    }
    // Waits until the compress worker has finished as many jobs as given.
    bool jobsDone(size_t jobs) {
        return waitUntil([&] {
            return countMessages(log(), "Exit function  CCompressWorker::doWork()") >= jobs;
        });
    }

    TempDir m_work;
    TempDir m_process;
    std::unique_ptr<test_support::CurrentDirectory> m_cwd;
};

int64_t readMt(const std::string& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() != 8) {
        return -1;
    }
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<int64_t>(value);
}

void writeMt(const std::string& path, int64_t value, size_t length = 8) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>(static_cast<uint64_t>(value) >> (8 * (i % 8)));
    }
    writeFile(path, bytes);
}

// ---- The collection policy ----

TEST_F(PipelineInternalTest, PolicyTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr int64_t kNoFile = LLONG_MIN + 1;  // no ".mt" before the call
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* name;
        int interval;
        double threshold;
        int64_t before;  // ".mt" before, or kNoFile
        float left, right;
        int expected;
        bool rewritten;  // ".mt" holds the time of the call afterwards
    } cases[] = {
        {"first collection", 3600, 0.9, kNoFile, 0.5f, 0.5f, 0, true},
        {"within the interval", 3600, 0.9, now - 10, 0.5f, 0.5f, 578, false},
        {"interval passed", 60, 0.9, now - 120, 0.5f, 0.5f, 0, true},
        {"interval 0", 0, 0.9, now, 0.5f, 0.5f, 0, true},
        {"clock set back", 60, 0.9, now + 1000, 0.5f, 0.5f, 578, false},
        {"clock set back, interval 0", 0, 0.9, now + 1000, 0.5f, 0.5f, 578, false},
        {"far past", 3600, 0.9, LLONG_MIN, 0.5f, 0.5f, 0, true},
        {"far future", 0, 0.9, LLONG_MAX, 0.5f, 0.5f, 578, false},
        {"file of another length", 3600, 0.9, now, 0.5f, 0.5f, 0, true},
        {"one eye below", 0, 0.9, kNoFile, 0.95f, 0.85f, 0, true},
        {"both at or above", 0, 0.9, kNoFile, 0.95f, 0.9f, 599, true},
        {"NaN left, right below", 0, 0.9, kNoFile, nan, 0.85f, 0, true},
        {"left below, NaN right", 0, 0.9, kNoFile, 0.85f, nan, 0, true},
        {"both NaN", 0, 0.9, kNoFile, nan, nan, 599, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(".mt");
        if (c.before != kNoFile) {
            writeMt(".mt", c.before, std::string(c.name) == "file of another length" ? 7 : 8);
        }
        const std::string before = readFileIfPresent(".mt");
        // Every init reads ".mt" afresh at its first calibration.
        ASSERT_EQ(init(c.interval, c.threshold), 0);
        const int64_t start = static_cast<int64_t>(std::time(nullptr));
        EXPECT_EQ(notify("v1", c.left, c.right), c.expected);
        const int64_t end = static_cast<int64_t>(std::time(nullptr));
        if (c.rewritten) {
            EXPECT_GE(readMt(".mt"), start);
            EXPECT_LE(readMt(".mt"), end);
        } else {
            EXPECT_EQ(readFileIfPresent(".mt"), before);
        }
        EXPECT_EQ(countMessages(log(), "Enter into function CImgTrxMgr::transferImage()!"),
                  c.expected == 0 ? 1u : 0u);
        corvane_release();
    }
    EXPECT_FALSE(fs::exists(m_work.file(".mt"))) << "only in the current directory";
}

// ".mt" is written beside itself and moved into place: an existing file is replaced (what a
// plain rename refuses on Windows), nothing is left behind, and a write that fails half-way
// leaves the earlier time whole rather than a short file that would read as no collection yet.
TEST_F(PipelineInternalTest, TimeFileIsReplacedInOneStep) {
    const int64_t earlier = static_cast<int64_t>(std::time(nullptr)) - 120;
    const auto entries = [] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(".")) {
            names.insert(entry.path().filename().string());
        }
        return names;
    };

    writeMt(".mt", earlier);
    ASSERT_EQ(init(60), 0);
    const int64_t start = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(notify("v1"), 0);
    EXPECT_GE(readMt(".mt"), start);
    EXPECT_EQ(entries(), (std::set<std::string>{".mt", "machine-id"})) << "no temporary left";
    corvane_release();

    // The temporary name is taken by a folder: the write fails before ".mt" is touched, and the
    // folder, which is not the client's, stays.
    writeMt(".mt", earlier);
    const std::string before = readFile(".mt");
    ASSERT_TRUE(fs::create_directory(".mt.tmp"));
    ASSERT_EQ(init(60), 0);
    EXPECT_EQ(notify("v1"), 0);
    EXPECT_EQ(readFile(".mt"), before);
    EXPECT_TRUE(fs::is_directory(".mt.tmp"));
    EXPECT_NE(log().find("The file  .mt.tmp can not be opened"), std::string::npos);
    corvane_release();
    fs::remove(".mt.tmp");
}

TEST_F(PipelineInternalTest, PolicyLogsExactlyItsLines) {
    const std::string enter = "Enter into function CCertMgr::CalibrationCompleteNotify()";
    const std::string exit = "Exit function CCertMgr::CalibrationCompleteNotify() with code =  ";
    const std::string inside = "Inside function CCertMgr::CalibrationCompleteNotify(): CalibInfo->";

    // Before initialisation: 520, with only the two lines and no file touched.
    ASSERT_EQ(CLogFile::instance().open(m_work.path() + "/", "Corvane.log"), 0);
    EXPECT_EQ(notify("v1"), 520);
    CLogFile::instance().close();
    EXPECT_EQ(logMessages(log()), (std::vector<std::string>{enter, exit + "520"}));
    EXPECT_FALSE(fs::exists(".mt"));

    ASSERT_EQ(init(3600), 0);
    EXPECT_EQ(corvane_Calibration_Complete_Notify(nullptr), 537);
    EXPECT_FALSE(fs::exists(".mt")) << "a missing record uses up no interval";
    CalibInfo info = calibration("sdk\n2.0", 0.954f, 0.9f, 5);
    std::memset(info.deviceId_A, 'A', sizeof info.deviceId_A);  // no NUL: read to the width
    EXPECT_EQ(corvane_Calibration_Complete_Notify(&info), 599);
    info.leftScore = 0.5f;
    EXPECT_EQ(corvane_Calibration_Complete_Notify(&info), 578);
    EXPECT_EQ(messagesFrom(log(), {"CertMgr\\CertMgr"}),
              (std::vector<std::string>{
                  "CCertMgr::init", enter, exit + "537", enter, inside + "sdkVersion = sdk\\x0A2.0",
                  inside + "deviceId_A = " + std::string(128, 'A'),
                  inside + "firmwareVersion_A = fw-A 1.2", inside + "firmwareVersion_B = fw-B 3.4",
                  inside + "calibrationPoints = 5", inside + "rightScore = 0.90",
                  inside + "leftScore = 0.95",
                  "Exit function CCertMgr::CalibrationCompleteNotify() eye iamge uploading "
                  "threshold is not reached",
                  exit + "599", enter,
                  "Enter into function CCertMgr::CalibrationCompleteNotify(): the eye uploading "
                  "intervel = 3600 is not reached",
                  exit + "578"}));
}

TEST_F(PipelineInternalTest, ConcurrentCalibrationsPassTheIntervalOnce) {
    ASSERT_EQ(init(3600), 0);
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            const int result = notify("v");
            accepted += result == 0 ? 1 : 0;
            refused += result == 578 ? 1 : 0;
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(refused, 3);
}

// ---- The folder listing ----

TEST(GetFiles, ListsRegularFilesDepthFirstAndFollowsNoLink) {
    TempDir dir;
    const std::string root = dir.file("armeabi");
    writeTree(root, {{"a.bmp", "1"}, {"left/b.bmp", "2"}, {"left/deep/c.bmp", "3"}, {"d.bmp", ""}});
    TempDir outside;
    writeFile(outside.file("secret"), "x");
    std::string error;
    if (symbolicLinksWork()) {
        ASSERT_TRUE(makeSymbolicLink(outside.path(), root + "/linked-folder", true, error))
            << error;
        ASSERT_TRUE(makeSymbolicLink(outside.file("secret"), root + "/linked-file", false, error))
            << error;
    } else {
        std::printf("%s\n", kNoLinksNote);
    }
    // Not a regular file on POSIX (a FIFO), left out; on Windows a regular file held open by
    // another handle, listed (the pack then finds it unreadable).
    ASSERT_TRUE(makeSpecialFile(root + "/pipe", error)) << error;
    const bool specialIsListed = specialFileIsRegular();

    // The expected order from the file system's own listing of each folder. The links are known by
    // name: not every C++ library tells a Windows link from its target.
    std::function<void(const std::string&, std::vector<std::string>&)> expect =
        [&](const std::string& folder, std::vector<std::string>& out) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                const std::string path = folder + "/" + name;
                if (name.rfind("linked-", 0) == 0 || (name == "pipe" && !specialIsListed)) {
                    continue;
                }
                if (entry.is_directory()) {
                    expect(path, out);
                } else if (entry.is_regular_file()) {
                    out.push_back(path);
                }
            }
        };
    std::vector<std::string> expected;
    expect(root, expected);
    std::vector<std::string> listed;
    getFiles(root, listed);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.size(), specialIsListed ? 5u : 4u);
    releaseSpecialFile(root + "/pipe");

    std::vector<std::string> none;
    getFiles(dir.file("missing"), none);
    EXPECT_TRUE(none.empty());
}

// ---- The compress worker ----

std::vector<std::pair<std::string, std::string>> someImages() {
    return {{"img001.bmp", imageBytes(3000, 1)},
            {"left/img002.bmp", imageBytes(5000, 2)},
            {"img003.bmp", noiseBytes(700, 3)},
            {"empty.bmp", ""}};
}

// Every entry of the pack, read back, against the files below the collection folder now.
void expectPackHolds(const std::string& pack, const std::string& folder, size_t files) {
    PizReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(pack, &why)) << why;
    ASSERT_EQ(reader.entries().size(), files);
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(reader.extract(i, bytes, &why)) << why;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                  readFile(folder + "/" + reader.entries()[i].name))
            << reader.entries()[i].name;
    }
}

// A compress worker takes the working directory, the identity and the clock from the context it
// is built with, whatever the settings record holds: the pack goes to the context's pack folder
// under the name of the context's second, and its row carries the context's key and serial.
TEST_F(PipelineInternalTest, ACompressWorkerTakesWhatItNeedsFromItsContext) {
    constexpr int64_t kSecond = 1700000000;
    ASSERT_EQ(CLogFile::instance().open(m_work.path() + "/", "Corvane.log"), 0);
    CDBTools::getInstance().openFile(m_work.file(".load"));
    ASSERT_EQ(CDBTools::createFileToUploadTbl(), 0);
    fs::create_directory(m_work.file("AK-context"));
    writeTree(collection(), {{"a.bmp", imageBytes(800, 5)}});
    WorkerContext context;
    context.workingDir = m_work.path() + "/";
    context.settings.accessKey = "AK-context";
    context.settings.sn = "SN-context";
    context.now = [] { return kSecond; };
    {
        CCompressWorker worker(context);
        worker.start();
        worker.setCalibInfo(calibration("v-context", 0.5f, 0.95f));
        worker.notify();
        ASSERT_TRUE(jobsDone(1));
        worker.stop();
    }
    CDBTools::getInstance().closeFile();
    CLogFile::instance().close();
    const std::vector<UploadRow> rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, pizFilePath(context.workingDir, "AK-context", kSecond));
    EXPECT_EQ(rows[0].timeStamp, kSecond);
    EXPECT_EQ(rows[0].accessKey, "AK-context");
    EXPECT_EQ(rows[0].sn, "SN-context");
    EXPECT_EQ(rows[0].sdkVersion, "v-context");
    expectPackHolds(rows[0].fileName, collection(), 1);
}

TEST_F(PipelineInternalTest, ANewerCalibrationDuringTheFileLoopRestartsTheJob) {
    writeTree(collection(), someImages());
    ASSERT_EQ(init(), 0);
    // At the second file, a newer calibration arrives (on the worker's own thread: the export
    // only hands it over).
    Gate gate("compress.file", 2, [&] { EXPECT_EQ(notify("newer"), 0); });
    ASSERT_EQ(notify("older"), 0);
    ASSERT_TRUE(jobsDone(1));
    corvane_release();

    // The worker's own lines, in order: the notification's lines come from another thread and
    // may fall anywhere between them.
    std::vector<std::string> lines;
    for (const std::string& line : messagesFrom(log(), {"imgTrx\\compressWorker"})) {
        if (line.rfind("Inside function  CCompressWorker::doWork()", 0) == 0) {
            lines.push_back(line);
        }
    }
    const std::vector<std::string> restart = {
        "Inside function  CCompressWorker::doWork(): will abandon the already compressed job",
        "Inside function  CCompressWorker::doWork(): m_action = 2!",
        "Inside function  CCompressWorker::doWork(): total file = 4!"};
    EXPECT_NE(std::search(lines.begin(), lines.end(), restart.begin(), restart.end()), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(
        countMessages(log(), "compress worker is compressing, will abandon the previous work"), 1u);
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sdkVersion, "newer");
    EXPECT_EQ(rows[0].flag, 0);
    EXPECT_EQ(rows[0].accessKey, kKey);
    EXPECT_EQ(rows[0].sn, "SN-1");
    EXPECT_EQ(rows[0].leftScore, "0.5");
    EXPECT_EQ(rows[0].rightScore, "0.95");
    EXPECT_EQ(packs(), std::vector<std::string>{rows[0].fileName});
    EXPECT_EQ(baseName(rows[0].fileName), pizFileName(rows[0].timeStamp, kKey));
    expectPackHolds(rows[0].fileName, collection(), 4);
}

TEST_F(PipelineInternalTest, ANotificationWhileSavingGivesASecondPackThatReplacesNothing) {
    writeTree(collection(), someImages());
    ASSERT_EQ(init(), 0);
    Gate gate("compress.saving", 1, [&] { EXPECT_EQ(notify("late"), 0); });
    ASSERT_EQ(notify("first"), 0);
    ASSERT_TRUE(jobsDone(1));
    corvane_release();

    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sdkVersion, "first");
    EXPECT_EQ(rows[1].sdkVersion, "late");
    EXPECT_EQ(rows[1].fileId, rows[0].fileId + 1);
    // Both made within a second or two: distinct names, each the CRC of its own row's time.
    EXPECT_NE(rows[0].fileName, rows[1].fileName);
    for (const auto& row : rows) {
        EXPECT_EQ(baseName(row.fileName), pizFileName(row.timeStamp, kKey));
        expectPackHolds(row.fileName, collection(), 4);
    }
    EXPECT_EQ(packs().size(), 2u);
    EXPECT_EQ(countMessages(log(), "total file = 4!"), 2u);
}

TEST_F(PipelineInternalTest, APackNeverTakesTheNameOfAQueuedRowOrAnExistingFile) {
    writeTree(collection(), {{"a.bmp", "abc"}});
    // Every second of the next minute already names a pack waiting in the queue, or a file that
    // is there without a row (put there after the start, which would sweep it).
    fs::create_directories(m_work.file(kKey));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::string seed = queueSchema();
    int64_t highest = 0;
    for (int64_t t = now; t < now + 60; t += 2) {
        highest = 1000 + t - now;
        seed += "INSERT INTO file_to_upload(file_id, file_name, time_stamp, flag) VALUES(" +
                std::to_string(highest) + ",'" + pizFilePath(m_work.path() + "/", kKey, t) + "'," +
                std::to_string(t) + ",0);";
    }
    ASSERT_TRUE(queue().exec(seed, true));
    ASSERT_EQ(init(), 0);
    for (int64_t t = now + 1; t < now + 60; t += 2) {
        writeFile(pizFilePath(m_work.path() + "/", kKey, t), "someone else's");
    }
    ASSERT_EQ(notify("v"), 0);
    ASSERT_TRUE(jobsDone(1));
    corvane_release();
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 31u);
    const UploadRow& made = rows.back();
    EXPECT_EQ(made.fileId, highest + 1) << "numbers go on after the highest row";
    EXPECT_EQ(made.timeStamp, now + 60);
    EXPECT_EQ(baseName(made.fileName), pizFileName(now + 60, kKey));
    expectPackHolds(made.fileName, collection(), 1);
    for (int64_t t = now + 1; t < now + 60; t += 2) {
        EXPECT_EQ(readFile(pizFilePath(m_work.path() + "/", kKey, t)), "someone else's");
    }
}

// Names of more than 255 characters do not fit in the pack; a name that fits is packed however
// long the whole path is (on Windows deeper than MAX_PATH, 260 characters, which the system's
// narrow functions cannot reach).
TEST_F(PipelineInternalTest, NamesThePackCannotHoldAreLeftOutAndTheRestIsPacked) {
    const std::string longName = std::string(200, 'd') + "/" + std::string(60, 'f') + ".bmp";
    const std::string deepName = std::string(200, 'd') + "/" + std::string(40, 'e') + ".bmp";
    ASSERT_LT(deepName.size(), kPizNameSize);
    ASSERT_GT(collection().size() + 1 + deepName.size(), 260u);
    // On Windows a backslash separates folders: "b\c.bmp" is c.bmp in folder b, a name the pack
    // holds as "b/c.bmp". Only POSIX file systems have names with a backslash in them.
    const bool backslashIsName = !fs::path("b\\c.bmp").has_parent_path();
    writeTree(collection(),
              {{"a.bmp", "a"}, {longName, "long"}, {deepName, "deep"}, {"b\\c.bmp", "b"}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify("v"), 0);
    ASSERT_TRUE(jobsDone(1));
    corvane_release();
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    PizReader reader;
    ASSERT_TRUE(reader.open(rows[0].fileName));
    std::map<std::string, std::string> packed;
    for (std::size_t i = 0; i < reader.entries().size(); ++i) {
        std::vector<unsigned char> content;
        EXPECT_TRUE(reader.extract(i, content)) << reader.entries()[i].name;
        packed[reader.entries()[i].name] = std::string(content.begin(), content.end());
    }
    std::map<std::string, std::string> expected = {{"a.bmp", "a"}, {deepName, "deep"}};
    if (!backslashIsName) {
        expected["b/c.bmp"] = "b";
    }
    EXPECT_EQ(packed, expected);
    EXPECT_EQ(countMessages(log(), backslashIsName ? "total file = 2!" : "total file = 3!"), 1u);
    EXPECT_EQ(countMessages(log(), "/armeabi/" + longName + " skipped"), 1u);
    EXPECT_EQ(countMessages(log(), "/armeabi/b\\c.bmp skipped"), backslashIsName ? 1u : 0u);
    EXPECT_EQ(countMessages(log(), "cannot be listed"), 0u);
}

TEST_F(PipelineInternalTest, AFailedWriteLeavesNoPartOfAPackAndNoRow) {
    writeTree(collection(), {{"big.bmp", noiseBytes(3 << 20, 9)}, {"small.bmp", "s"}});
    ASSERT_EQ(init(), 0);

    // The folder is not there: the header cannot even be written.
    fs::remove(m_work.file(kKey));
    ASSERT_EQ(notify("no folder"), 0);
    ASSERT_TRUE(jobsDone(1));
    EXPECT_EQ(
        countMessages(log(),
                      ".piz.part can not be opened.rrno = 2 reason = No such file or directory "),
        1u);
    EXPECT_FALSE(fs::exists(m_work.file(kKey)));

    // The disk fills up in the middle of the data area: nothing of the pack stays.
    fs::create_directory(m_work.file(kKey));
    // Windows has no per-process limit on file sizes to stand in for a full disk: there this part
    // is left out, and says so.
    const bool fullDisk = limitFileSize(1 << 20);
    if (fullDisk) {
        ASSERT_EQ(notify("full disk"), 0);
        const bool done = jobsDone(2);
        restoreFileSizeLimit();
        ASSERT_TRUE(done);
    } else {
        std::printf("no file size limit on this system: the full disk is not simulated\n");
    }
    corvane_release();
    EXPECT_TRUE(packs().empty());
    EXPECT_TRUE(queue().uploads().empty());
    EXPECT_EQ(countMessages(log(), "compressed file name =  "), fullDisk ? 2u : 1u);
}

// An image that cannot be read whole is never packed as what could be read of it (nothing, before):
// it is left out, said with its path, and stays in the collection folder for the next pack, which
// takes it once it can be read. On every platform an image removed between the listing and its
// reading (moved away by the capture software, say); on Windows also one that another program (a
// virus scanner) holds open without sharing.
TEST_F(PipelineInternalTest, AnImageThatCannotBeReadWholeIsLeftOutUntilItCanBe) {
    struct Case {
        std::string name;
        bool applies;
        std::function<void(const std::string& path)> beforeNotify;
        std::function<void(const std::string& path)> beforeRead;  // at the pass's first file
        std::function<void(const std::string& path)> afterwards;
    };
    const std::string held = specialFileDescription();
    const Case cases[] = {
        {"removed before it is read", true, [](const std::string&) {},
         [](const std::string& path) { fs::remove(path); }, [](const std::string&) {}},
        {held, specialFileIsRegular(),
         [](const std::string& path) {
             fs::remove(path);
             std::string error;
             ASSERT_TRUE(makeSpecialFile(path, error)) << error;
         },
         [](const std::string&) {}, [](const std::string& path) { releaseSpecialFile(path); }},
    };
    for (const Case& c : cases) {
        if (!c.applies) {
            std::printf("%s: not a regular file here, case left out\n", c.name.c_str());
            continue;
        }
        SCOPED_TRACE(c.name);
        // Each case from an empty working folder.
        corvane_release();
        for (const auto& entry : fs::directory_iterator(m_work.path())) {
            fs::remove_all(entry.path());
        }
        writeTree(collection(), {{"kept.bmp", imageBytes(900, 1)}, {"spoilt.bmp", "was here"}});
        const std::string spoilt = collection() + "/spoilt.bmp";
        ASSERT_EQ(init(), 0);
        c.beforeNotify(spoilt);
        {
            Gate gate("compress.file", 1, [&] { c.beforeRead(spoilt); });
            ASSERT_EQ(notify("first"), 0);
            ASSERT_TRUE(jobsDone(1));
        }
        c.afterwards(spoilt);
        EXPECT_EQ(
            countMessages(log(), "file " + spoilt + " cannot be read whole, left out of the pack"),
            1u);
        auto rows = queue().uploads();
        ASSERT_EQ(rows.size(), 1u);
        expectPackHolds(rows[0].fileName, collection(), 1);

        // Readable again: the next pack takes it.
        writeFile(spoilt, "back again");
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(notify("second"), 0);
        ASSERT_TRUE(jobsDone(1));  // the log holds what came since the latest init
        corvane_release();
        rows = queue().uploads();
        ASSERT_EQ(rows.size(), 2u);
        const UploadRow& second = rows[0].sdkVersion == "second" ? rows[0] : rows[1];
        EXPECT_EQ(second.sdkVersion, "second");
        expectPackHolds(second.fileName, collection(), 2);
    }
}

// A queue that cannot be opened (a folder has taken its name) is said at init; while it is closed
// no pack is made (it could never be sent nor removed); the next calibration opens it again.
TEST_F(PipelineInternalTest, NoPackIsMadeWhileTheQueueCannotOpenAndTheNextCalibrationOpensIt) {
    writeTree(collection(), someImages());
    fs::create_directory(m_work.file(".load"));
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(countMessages(log(), "the upload queue " + m_work.file(".load") +
                                       " cannot be used, code = 572: no eye images are packed "
                                       "until it opens"),
              1u);
    // Tried again at the calibration, still in vain.
    ASSERT_EQ(notify("closed"), 0);
    ASSERT_TRUE(jobsDone(1));
    EXPECT_EQ(countMessages(log(), "the upload queue is not open, opening it again"), 1u);
    EXPECT_EQ(countMessages(log(), "cannot be used, code = 572"), 2u);
    EXPECT_EQ(countMessages(log(), "the upload queue is not usable, no pack is made"), 1u);
    EXPECT_EQ(countMessages(log(), "total file = "), 0u);
    EXPECT_TRUE(packs().empty());

    fs::remove(m_work.file(".load"));
    ASSERT_EQ(notify("opened"), 0);
    ASSERT_TRUE(jobsDone(2));
    corvane_release();
    EXPECT_EQ(countMessages(log(), "the upload queue is not open, opening it again"), 2u);
    EXPECT_EQ(countMessages(log(), "cannot be used"), 2u);
    EXPECT_EQ(countMessages(log(), "no pack is made"), 1u);
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sdkVersion, "opened");
    EXPECT_EQ(packs(), std::vector<std::string>{rows[0].fileName});
    expectPackHolds(rows[0].fileName, collection(), someImages().size());
}

TEST_F(PipelineInternalTest, ReleaseDuringACompressJobReturnsAfterTheJob) {
    writeTree(collection(), someImages());
    ASSERT_EQ(init(), 0);
    Gate gate("compress.file", 3);
    ASSERT_EQ(notify("v"), 0);
    gate.waitUntilHeld();
    std::thread releaser([] { corvane_release(); });
    ASSERT_TRUE(waitUntil([&] { return countMessages(log(), "CCompressWorker::stop()") == 1; }));
    gate.open();
    releaser.join();
    // The job ended with its pack queued before the release returned.
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(fs::exists(rows[0].fileName));
    EXPECT_EQ(countMessages(log(), "Exit function  CCompressWorker::doWork()"), 1u);
}

TEST_F(PipelineInternalTest, SecondInitStopsTheRunningWorkersFirst) {
    writeTree(collection(), someImages());
    ASSERT_EQ(init(), 0);
    Gate gate("compress.file", 2);
    ASSERT_EQ(notify("v"), 0);
    gate.waitUntilHeld();
    std::thread again([&] { EXPECT_EQ(init(), 0); });
    ASSERT_TRUE(waitUntil([&] { return countMessages(log(), "CCompressWorker::stop()") == 1; }));
    gate.open();
    again.join();
    // The old job finished into the queue; the fresh workers take the next calibration.
    ASSERT_EQ(queue().uploads().size(), 1u);
    ASSERT_EQ(notify("after"), 0);
    ASSERT_TRUE(waitUntil([&] { return queue().uploads().size() == 2; }));
    corvane_release();
    EXPECT_EQ(queue().uploads()[1].fileId, 2);
}

// ---- The file delete worker ----

TEST_F(PipelineInternalTest, ReleaseDuringADeletionPassReturnsAfterThePass) {
    // An earlier run left two uploaded packs waiting for deletion, and a row that names a file
    // outside the working directory.
    TempDir outside;
    writeFile(outside.file("keep.piz"), "not ours");
    fs::create_directories(m_work.file(kKey));
    std::string seed = queueSchema();
    for (int id = 1; id <= 2; ++id) {
        const std::string path = m_work.file(kKey) + "/" + std::to_string(id) + ".piz";
        writeFile(path, "pack");
        seed += "INSERT INTO file_to_upload(file_id, file_name, time_stamp, flag) VALUES(" +
                std::to_string(id) + ",'" + path + "',1,1);INSERT INTO file_to_delete VALUES(" +
                std::to_string(id) + ",'" + path + "',0);";
    }
    seed += "INSERT INTO file_to_delete VALUES(0,'" + outside.file("keep.piz") + "',0);";
    ASSERT_TRUE(queue().exec(seed, true));

    Gate gate("delete.row", 2);
    ASSERT_EQ(init(), 0);
    gate.waitUntilHeld();
    std::thread releaser([] { corvane_release(); });
    // The delete worker is stopped last; its stop wakes it with a second notification.
    ASSERT_TRUE(waitUntil(
        [&] { return countMessages(log(), "Enter function  CFileDelWorker::notify") == 2; }));
    gate.open();
    releaser.join();
    EXPECT_EQ(readFile(outside.file("keep.piz")), "not ours");
    const auto deletions = queue().deletions();
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].fileId, 0);
    EXPECT_TRUE(queue().uploads().empty());
    EXPECT_FALSE(fs::exists(m_work.file(kKey) + "/1.piz"));
    EXPECT_FALSE(fs::exists(m_work.file(kKey) + "/2.piz"));
    EXPECT_EQ(countMessages(log(), "Enter into function  CFileDelWorker::doWork()"), 1u);
    EXPECT_EQ(countMessages(
                  log(), "Inside function  CFileDelWorker::doWork(): 3 files need to be deleted"),
              1u);
    EXPECT_EQ(countMessages(log(), "keep.piz removed failed"), 1u);
}

}  // namespace
}  // namespace corvane
