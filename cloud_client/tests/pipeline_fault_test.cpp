// The pipeline under faults, one table row per fault: the cloud's three paths answering every
// class of status, dropping the connection, sending huge bodies, a server the client cannot
// trust; and the working directory's file system and database failing under it. Every row must
// end with the expected code, without a crash or a hang, and the pack must stay queued until a
// later pass, with the fault gone, takes it through.
//
// The client runs from the same objects as the shipped library, linked in, so the test probe can
// change the image folder in the middle of a pack.
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CertMgr/CCertMgr.h"
#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "imgTrx/pipelineProbe.h"
#include "imgTrx/pizReader.h"
#include "pipelineSupport.h"
#include "test_support/directories.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using cloud_emulator::CloudEmulator;
using cloud_emulator::Fault;
using namespace corvane_test;

constexpr char kKey[] = "AK-fault";

// Runs an action when a worker reaches a probe point for the given time.
class ProbeAction {
  public:
    ProbeAction(std::string point, int occurrence, std::function<void()> action)
        : m_point(std::move(point)), m_occurrence(occurrence), m_action(std::move(action)) {
        m_probe.reached = [](const char* point, void* self) {
            static_cast<ProbeAction*>(self)->reached(point);
        };
        m_probe.context = this;
        testing_only::setPipelineProbe(&m_probe);
    }
    // The pipeline must not outlive the probe.
    ~ProbeAction() {
        corvane_release();
        testing_only::setPipelineProbe(nullptr);
    }
    ProbeAction(const ProbeAction&) = delete;
    ProbeAction& operator=(const ProbeAction&) = delete;

  private:
    void reached(const char* point) {
        if (m_point == point && ++m_seen == m_occurrence) {
            m_action();
        }
    }

    std::string m_point;
    int m_occurrence;
    std::function<void()> m_action;
    testing_only::PipelineProbe m_probe;
    int m_seen = 0;
};

class PipelineFaultTest : public SharedCloudTest<kKey> {
  protected:
    static void SetUpTestSuite() {
        SharedCloudTest::SetUpTestSuite();
        if (HasFatalFailure()) {
            return;
        }
        std::string error;
        // An authority of another emulator: the client must not trust ours through it.
        CloudEmulator other(bundleAt(cloud().file("other-ca.pem")));
        ASSERT_TRUE(other.start(&error)) << error;
    }
    void SetUp() override {
        m_process.enter();
        cloud().reset();
        writeTree(collection(), {{"a.bmp", imageBytes(1500, 1)}, {"b.bmp", noiseBytes(400, 2)}});
    }
    void TearDown() override {
        emulator().clearFaults();
        emulator().releaseHeld();
        corvane_release();
        m_process.leave();
    }

    // Each row of a table starts with the client stopped, no queue, no packs and a clean cloud.
    void startAfresh() {
        corvane_release();
        fs::remove(m_work.file(".load"));
        fs::remove_all(m_work.file(kKey));
        emulator().clearFaults();
        emulator().clearRequests();
        emulator().clearObjects();
    }

    int init(const std::string& caBundle = "ca.pem") {
        writeFile(m_work.file("corvane.json"), cloud().settings("SN-f", caBundle));
        return corvane_init(m_work.path().c_str());
    }
    int notify() {
        CalibInfo info = calibration("fault", 0.5f, 0.5f);
        return corvane_Calibration_Complete_Notify(&info);
    }
    std::string log() const { return readFile(m_work.file("Corvane.log")); }
    size_t logCount(const std::string& text) const { return countMessages(log(), text); }
    bool waitForLog(const std::string& text, size_t count = 1) const {
        return waitUntil([&] { return logCount(text) >= count; });
    }
    QueueDb queue() const { return QueueDb(m_work.file(".load")); }
    std::string collection() const { return m_work.file("armeabi"); }
    size_t registrations() const {
        return emulator().requestsTo(cloud_emulator::kEyeImageRecordPath).size();
    }
    // Every queued pack went through: no waiting row, and no pack left on disk.
    bool drained() const {
        if (!queue().deletions().empty()) {
            return false;
        }
        for (const UploadRow& row : queue().uploads()) {
            if (row.flag == 0) {
                return false;
            }
        }
        return !fs::exists(m_work.file(kKey)) || fs::is_empty(m_work.file(kKey));
    }
    // With the fault gone, one more pack takes every waiting one through.
    void expectQueuedPacksGoThrough(size_t packs) {
        emulator().clearFaults();
        emulator().releaseHeld();
        ASSERT_EQ(notify(), 0);
        ASSERT_TRUE(waitUntil([&] { return drained() && registrations() >= packs; }))
            << "queued packs were lost or stuck";
    }

    TempDir m_work;
    ProcessDirectory m_process;
};

// ---- The cloud's three paths ----

TEST_F(PipelineFaultTest, EveryCloudFaultKeepsThePackQueuedUntilItGoesThrough) {
    const std::string credentials = cloud_emulator::kStorageCredentialsPath;
    const std::string store = cloud_emulator::kObjectStoreFaults;
    const std::string record = cloud_emulator::kEyeImageRecordPath;
    struct Row {
        const char* name;
        std::string path;
        Fault fault;
        const char* caBundle;
        int result;  // of the failed pass
    } rows[] = {
        {"credentials: 301", credentials, Fault::redirect(301, "/elsewhere"), "ca.pem", 504},
        {"credentials: 404", credentials, Fault::httpStatus(404), "ca.pem", 504},
        {"credentials: 503", credentials, Fault::httpStatus(503), "ca.pem", 504},
        {"credentials: dropped", credentials, Fault::dropConnection(), "ca.pem", 539},
        {"credentials: 16 MiB body", credentials, Fault::largeBody(16u << 20), "ca.pem", 538},
        {"credentials: untrusted server", "", Fault(), "other-ca.pem", 539},
        {"store: 403", store, Fault::storeError(403, "AccessDenied", "no"), "ca.pem", 574},
        {"store: 404", store, Fault::storeError(404, "NoSuchBucket", "gone"), "ca.pem", 574},
        {"store: 503 every attempt", store, Fault::storeError(503, "SlowDown", "busy"), "ca.pem",
         574},
        {"store: dropped every attempt", store, Fault::dropConnection(), "ca.pem", 574},
        {"store: wrong checksum", store, Fault::wrongCrc(), "ca.pem", 574},
        {"registration: 302", record, Fault::redirect(302, "/elsewhere"), "ca.pem", 504},
        {"registration: 400", record, Fault::httpStatus(400), "ca.pem", 504},
        {"registration: 502", record, Fault::httpStatus(502), "ca.pem", 504},
        {"registration: dropped", record, Fault::dropConnection(), "ca.pem", 539},
        {"registration: 16 MiB body", record,
         Fault::rawBody("{\"success\":false,\"code\":\"4100\",\"message\":\"" +
                        std::string(16u << 20, 'x') + "\"}"),
         "ca.pem", 538},  // refused past 1 MiB, unread
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startAfresh();
        if (!row.path.empty()) {
            emulator().setFault(row.path, row.fault);
        }
        ASSERT_EQ(init(row.caBundle), 0);
        ASSERT_EQ(notify(), 0);
        const std::string exit =
            "Exit function  CUploadWorker::sendData() with code = " + std::to_string(row.result);
        ASSERT_TRUE(waitForLog(exit))
            << log().substr(log().size() > 3000 ? log().size() - 3000 : 0);
        const auto waiting = queue().uploads();
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].flag, 0);
        EXPECT_TRUE(fs::exists(waiting[0].fileName));
        EXPECT_TRUE(queue().deletions().empty());
        // The same pack and a new one go through once the fault is gone.
        corvane_release();
        ASSERT_EQ(init(), 0);
        expectQueuedPacksGoThrough(2);
        EXPECT_EQ(emulator().objects().size(), 2u);
    }
}

// The time limits are fixed (20 s per message, 10 s per store attempt), so the stalls past them
// run only in the long mode, CORVANE_FAULT_STALLS=1.
TEST_F(PipelineFaultTest, StallsPastTheTimeLimitsEndThePassAndKeepThePack) {
    if (std::getenv("CORVANE_FAULT_STALLS") == nullptr) {
        GTEST_SKIP() << "long mode only";
    }
    struct Row {
        const char* name;
        std::string path;
        int delayMs;
        int result;
    } rows[] = {
        {"credentials", cloud_emulator::kStorageCredentialsPath, 21000, 539},
        {"registration", cloud_emulator::kEyeImageRecordPath, 21000, 539},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startAfresh();
        emulator().setFault(row.path, Fault::delay(row.delayMs));
        ASSERT_EQ(init(), 0);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(notify(), 0);
        ASSERT_TRUE(waitForLog("Exit function  CUploadWorker::sendData() with code = " +
                               std::to_string(row.result)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        ASSERT_EQ(queue().uploads().size(), 1u);
        corvane_release();
        ASSERT_EQ(init(), 0);
        expectQueuedPacksGoThrough(2);
    }
}

// ---- The working directory ----

TEST_F(PipelineFaultTest, ADatabaseLockedByAnotherConnectionOnlyDelaysTheQueue) {
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(pipelineStarted(m_work.file("Corvane.log")));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_work.file(".load").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(notify(), 0);
    // The pack is ready to be named, which reads the queue: the worker waits in its busy handler.
    ASSERT_TRUE(waitForLog("Inside function CCompressWorker::doWork(): compress rtn= 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the lock's holding time
    EXPECT_EQ(logCount("compressed file name"), 0u) << "the queue was read through the lock";
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return registrations() == 1 && drained(); }));
    // Well inside the 60 s busy timeout: the worker went on once the lock was gone.
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(30));
    EXPECT_EQ(logCount("database is locked"), 0u);
}

TEST_F(PipelineFaultTest, ACorruptDatabaseIsLeftAloneAndQueuesNothing) {
    const std::string garbage(8192, 'G');
    writeFile(m_work.file(".load"), garbage);
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(waitForLog("Exit function  CCompressWorker::doWork()"));
    corvane_release();
    EXPECT_EQ(readFile(m_work.file(".load")), garbage);
    // Every table operation fails and says why.
    EXPECT_GE(logCount("file is not a database"), 2u);
    EXPECT_TRUE(emulator().requests().empty());
    // No pack is made while the queue cannot take its row: nothing would ever send or remove it.
    EXPECT_EQ(logCount("the upload queue is not usable, no pack is made"), 1u);
    ASSERT_TRUE(fs::exists(m_work.file(kKey)));
    EXPECT_TRUE(fs::is_empty(m_work.file(kKey)));
    // Once the file is taken away, the next start queues and sends again.
    fs::remove(m_work.file(".load"));
    ASSERT_EQ(init(), 0);
    expectQueuedPacksGoThrough(1);
}

TEST_F(PipelineFaultTest, AFullDiskLeavesNoHalfPackAndTheNextPackGoesThrough) {
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(pipelineStarted(m_work.file("Corvane.log")));
    writeTree(collection(), {{"big.bmp", noiseBytes(64 * 1024, 9)}});
    // Writes past 32 KiB fail instead of ending the process: the pack cannot be written while the
    // log and the queue, still small, can.
    if (!limitFileSize(32 * 1024)) {
        GTEST_SKIP() << "no file size limit on this system: the full disk is not simulated";
    }
    ASSERT_EQ(notify(), 0);
    const bool ended = waitForLog("Exit function  CCompressWorker::doWork()");
    restoreFileSizeLimit();
    ASSERT_TRUE(ended);
    if (fs::exists(m_work.file(kKey))) {
        EXPECT_TRUE(fs::is_empty(m_work.file(kKey))) << "a half-written pack was left";
    }
    expectQueuedPacksGoThrough(1);
}

// A working directory the pack cannot be written into: read-only for an ordinary POSIX user; for
// root, whom permissions do not stop, and on Windows, where a folder's read-only attribute does
// not stop writing into it, the pack's folder is taken by a plain file.
TEST_F(PipelineFaultTest, AnUnwritablePackFolderQueuesNothingAndTheNextPackGoesThrough) {
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(pipelineStarted(m_work.file("Corvane.log")));
    const bool root = !readOnlyFoldersStopThisProcess();
    if (root) {
        fs::remove_all(m_work.file(kKey));
        writeFile(m_work.file(kKey), "not a folder");
    } else {
        fs::permissions(m_work.path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(waitForLog("Exit function  CCompressWorker::doWork()"));
    if (root) {
        EXPECT_EQ(readFile(m_work.file(kKey)), "not a folder");
        fs::remove(m_work.file(kKey));
    } else {
        fs::permissions(m_work.path(), fs::perms::owner_all);
    }
    EXPECT_TRUE(queue().uploads().empty());
    EXPECT_TRUE(emulator().requests().empty());
    // The pack folder is made at the start: the next start makes it again.
    corvane_release();
    ASSERT_EQ(init(), 0);
    expectQueuedPacksGoThrough(1);
}

TEST_F(PipelineFaultTest, ImagesChangingDuringAPackGiveAReadablePackOfTheListing) {
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(pipelineStarted(m_work.file("Corvane.log")));
    writeTree(collection(), {{"c.bmp", imageBytes(800, 3)}});
    {
        // After the first file: one listed file goes, and a new one comes.
        ProbeAction change("compress.file", 2, [&] {
            for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
                if (fs::exists(collection() + "/" + name) &&
                    logCount(std::string("zip file ") + collection() + "/" + name) == 0) {
                    fs::remove(collection() + "/" + name);
                    break;
                }
            }
            writeFile(collection() + "/d.bmp", imageBytes(700, 4));
        });
        ASSERT_EQ(notify(), 0);
        ASSERT_TRUE(waitUntil([&] { return registrations() == 1 && drained(); }));
    }
    const auto objects = emulator().objects();
    ASSERT_EQ(objects.size(), 1u);
    writeFile(m_process.file("stored.piz"), objects[0].content);
    PizReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(m_process.file("stored.piz"), &why)) << why;
    // Two of the three listed files: the one gone in between is left out (never packed as empty)
    // and said so; the new one waits for the next pack.
    ASSERT_EQ(reader.entries().size(), 2u);
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(reader.extract(i, bytes, &why)) << why;
        EXPECT_NE(reader.entries()[i].name, "d.bmp");
        EXPECT_FALSE(bytes.empty()) << reader.entries()[i].name;
    }
    EXPECT_EQ(logCount("cannot be read whole, left out of the pack"), 1u);
}

}  // namespace
}  // namespace corvane
