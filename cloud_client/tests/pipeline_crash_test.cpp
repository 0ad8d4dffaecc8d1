// Crash durability of the eye-image pipeline: a child process (pipeline_crash_driver) runs the
// client against the emulator in this process and is killed (SIGKILL, TerminateProcess) at each
// durable step of the road (pack written, row queued, credentials fetched, object stored,
// registered, removal queued, row marked done, file removed, removal row gone) and at random
// moments; a second child then restarts in the same working directory and must drive the queue to
// empty. After every kill the working directory and the emulator must hold the invariants below;
// after every restart the queue is empty and the pack folder holds nothing, whatever the kill left.
//
// CORVANE_CRASH_RUNS=<n> adds n random kills (the long mode; CI runs a few).
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_emulator/CloudEmulator.h"
#include "imgTrx/pizReader.h"
#include "pipelineSupport.h"

namespace {

namespace fs = std::filesystem;
using cloud_emulator::CloudEmulator;
using namespace corvane_test;

constexpr char kKey[] = "AK-crash";

using ChildEnd = ProcessEnd;

// Starts the driver with its current directory in cwd.
ProcessHandle startDriver(const std::string& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> all = {CORVANE_CRASH_DRIVER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return startProcess(all, cwd);
}

// Waits for the child's end; a child still running after the hang guard is killed and reported
// as neither exited nor killed by the test.
ChildEnd waitDriver(ProcessHandle process, std::chrono::seconds guard = std::chrono::seconds(180)) {
    return waitProcess(process, guard);
}

// Opened for writing as the client opens it, so a crash's hot journal is rolled back first.
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

// What the kills left for the next start to clear, summed for the report at the end.
struct Tally {
    int kills = 0;
    int restarts = 0;
    int orphanPacks = 0;      // pack on disk without a row: crash after writing, before queuing
    int partialPacks = 0;     // ".part" left by a crash while writing
    int goneRemovalRows = 0;  // removal rows whose file is already gone
    // Registrations of a key registered before: a pack sent again after a crash before its row was
    // marked, or a new pack named like one removed within the same second.
    int repeatedKeys = 0;
    int hotJournals = 0;   // a crash in the middle of a transaction, rolled back at the next open
    int doneRowsLeft = 0;  // uploaded rows left by a crash between the two row deletions
    std::map<std::string, int> killedAt;
};

class PipelineCrashTest : public SharedCloudTest<kKey> {
  protected:
    void SetUp() override {
        cloud().reset();
        writeFile(m_work.file("corvane.json"), cloud().settings("SN-crash"));
        writeTree(m_work.file("armeabi"), {{"a.bmp", imageBytes(2000, 1)},
                                           {"left/b.bmp", imageBytes(1500, 2)},
                                           {"c.bmp", noiseBytes(300, 3)}});
    }

    QueueDb queue() const { return QueueDb(m_work.file(".load")); }
    std::string packFolder() const { return m_work.file(kKey); }

    // Checks what must hold at any moment the client is not running; returns the upload rows
    // still waiting (their packs must reach the store after the restart).
    std::vector<std::string> checkAtRest(const std::string& when) {
        SCOPED_TRACE(when);
        if (fs::exists(m_work.file(".load"))) {
            EXPECT_EQ(integrity(m_work.file(".load")), "ok");
        }
        // The cloud registered only objects its store holds.
        std::set<std::string> stored;
        for (const auto& object : emulator().objects()) {
            stored.insert(object.key);
        }
        for (const auto& registration :
             emulator().requestsTo(cloud_emulator::kEyeImageRecordPath)) {
            Json::Value body;
            EXPECT_TRUE(Json::Reader().parse(registration.body, body));
            EXPECT_EQ(stored.count(body["fileName"].asString()), 1u)
                << "registered but not stored: " << body["fileName"].asString();
        }
        // Rows and files agree: a waiting upload row names an existing pack unless its removal
        // was already queued (then the crash came during the removal); a removal row may name a
        // file already gone.
        std::set<int64_t> removals;
        std::set<std::string> named;
        for (const DeleteRow& row : queue().deletions()) {
            removals.insert(row.fileId);
            named.insert(row.fileName);
            s_tally.goneRemovalRows += fs::exists(row.fileName) ? 0 : 1;
        }
        std::vector<std::string> waiting;
        for (const UploadRow& row : queue().uploads()) {
            named.insert(row.fileName);
            if (row.flag == 0 && removals.count(row.fileId) == 0) {
                EXPECT_TRUE(fs::exists(row.fileName)) << "queued pack missing: " << row.fileName;
                waiting.push_back(baseName(row.fileName));
            }
            if (row.flag == 1 && removals.count(row.fileId) == 0) {
                // A crash between deleting the removal row and the upload row leaves this one;
                // its pack is gone.
                EXPECT_FALSE(fs::exists(row.fileName)) << "uploaded row without its removal";
                ++s_tally.doneRowsLeft;
            }
        }
        if (fs::exists(packFolder())) {
            for (const auto& entry : fs::directory_iterator(packFolder())) {
                // Named as the client names its packs (and its rows), with forward slashes on
                // every platform: the iterator would join them with the system's separator.
                const std::string path = packFolder() + "/" + entry.path().filename().string();
                if (named.count(path) == 0) {
                    // Only a crash while writing a pack or between writing and queuing it leaves
                    // one without rows; the next start removes it.
                    EXPECT_TRUE(m_allowOrphans) << "pack without rows: " << path;
                    const bool partial = entry.path().extension() == ".part";
                    s_tally.partialPacks += partial ? 1 : 0;
                    s_tally.orphanPacks += partial ? 0 : 1;
                }
            }
        }
        return waiting;
    }

    // After a start has drained the queue: nothing of any kill is left, in the queue or on disk.
    void checkClean() {
        SCOPED_TRACE("after the restart");
        EXPECT_EQ(integrity(m_work.file(".load")), "ok");
        for (const UploadRow& row : queue().uploads()) {
            ADD_FAILURE() << "upload row left: " << row.fileName << " flag " << row.flag;
        }
        for (const DeleteRow& row : queue().deletions()) {
            ADD_FAILURE() << "removal row left: " << row.fileName;
        }
        if (fs::exists(packFolder())) {
            for (const auto& entry : fs::directory_iterator(packFolder())) {
                ADD_FAILURE() << "left in the pack folder: " << entry.path().filename().string();
            }
        }
    }

    // Every waiting pack of before the restart reached the store as a readable pack.
    void checkStored(const std::vector<std::string>& waiting) {
        for (const std::string& name : waiting) {
            cloud_emulator::StoredObject object;
            ASSERT_TRUE(emulator().object(cloud_emulator::kBucket,
                                          std::string("eyeImage/") + kKey + "/" + name, object))
                << "queued pack never stored: " << name;
            writeFile(m_process.file("stored.piz"), object.content);
            corvane::PizReader reader;
            std::string why;
            EXPECT_TRUE(reader.open(m_process.file("stored.piz"), &why)) << name << ": " << why;
            EXPECT_EQ(reader.entries().size(), 3u) << name;
        }
    }

    // One kill (at a probe point, or after a delay when point is empty) and one restart.
    void cycle(const std::string& point, int occurrence, std::chrono::milliseconds delay) {
        SCOPED_TRACE(point.empty() ? "random " + std::to_string(delay.count()) + " ms" : point);
        std::vector<std::string> args = {m_work.path()};
        if (!point.empty()) {
            args.push_back(point);
            args.push_back(std::to_string(occurrence));
        }
        const ProcessHandle pid = startDriver(m_process.path(), args);
        ASSERT_NE(pid, kNoProcess);
        if (point.empty()) {
            std::this_thread::sleep_for(delay);  // a random moment, on purpose
            killProcess(pid);
        }
        const ChildEnd killed = waitDriver(pid);
        if (!point.empty()) {
            ASSERT_TRUE(killed.killed) << "the point was never reached, exit " << killed.code;
        }
        if (killed.killed) {
            ++s_tally.kills;
            ++s_tally.killedAt[point.empty() ? "random" : point];
        }
        m_allowOrphans =
            point.empty() || point == "compress.partial" || point == "compress.written";
        s_tally.hotJournals += fs::exists(m_work.file(".load-journal")) ? 1 : 0;
        const std::vector<std::string> waiting = checkAtRest("after the kill");

        const ChildEnd restarted = waitDriver(startDriver(m_process.path(), {m_work.path()}));
        ASSERT_TRUE(restarted.exited && restarted.code == 0)
            << "the restart did not drain the queue, exit " << restarted.code;
        ++s_tally.restarts;
        m_allowOrphans = false;
        checkAtRest("after the restart");
        checkClean();
        checkStored(waiting);
    }

    void countRepeatedKeys() {
        const auto registrations = emulator().requestsTo(cloud_emulator::kEyeImageRecordPath);
        std::set<std::string> keys;
        for (const auto& registration : registrations) {
            Json::Value body;
            Json::Reader().parse(registration.body, body);
            const std::string key =
                body["fileName"].asString() + "@" + body["timestamp"].asString();
            keys.insert(key);
        }
        s_tally.repeatedKeys += static_cast<int>(registrations.size() - keys.size());
    }

    static void report(const char* name) {
        std::printf(
            "[%s] kills %d, restarts %d; left by the kills and cleared by the next start: orphan "
            "packs %d, partial packs %d, removal rows with the file gone %d, done rows without a "
            "removal row %d; keys registered again %d, hot journals %d\n",
            name, s_tally.kills, s_tally.restarts, s_tally.orphanPacks, s_tally.partialPacks,
            s_tally.goneRemovalRows, s_tally.doneRowsLeft, s_tally.repeatedKeys,
            s_tally.hotJournals);
        for (const auto& point : s_tally.killedAt) {
            std::printf("    killed at %-22s %d\n", point.first.c_str(), point.second);
        }
        s_tally = Tally();
    }

    TempDir m_work;
    TempDir m_process;
    bool m_allowOrphans = false;
    static Tally s_tally;
};

Tally PipelineCrashTest::s_tally;

// Every durable step once, in the order of the road, in one working directory that carries what
// each crash left over into the next cycle.
TEST_F(PipelineCrashTest, AKillAtEveryStepIsRecoveredByTheNextStart) {
    const char* points[] = {"compress.file",    "compress.saving",   "compress.partial",
                            "compress.written", "compress.inserted", "upload.credentials",
                            "upload.stored",    "upload.registered", "upload.deleteQueued",
                            "upload.updated",   "delete.row",        "delete.removed",
                            "delete.unqueued"};
    for (const char* point : points) {
        cycle(point, 1, std::chrono::milliseconds(0));
        if (HasFatalFailure()) {
            break;
        }
    }
    countRepeatedKeys();
    report("every step");
}

// Kills at random moments: a few in CI, CORVANE_CRASH_RUNS in the long mode.
TEST_F(PipelineCrashTest, KillsAtRandomMomentsAreRecoveredByTheNextStart) {
    const char* runs = std::getenv("CORVANE_CRASH_RUNS");
    const int count = runs != nullptr ? std::atoi(runs) : 6;
    // A clean run sets the scale of the random moments.
    const auto start = std::chrono::steady_clock::now();
    const ChildEnd clean = waitDriver(startDriver(m_process.path(), {m_work.path()}));
    ASSERT_TRUE(clean.exited && clean.code == 0) << clean.code;
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::mt19937 random(20261216u);
    std::uniform_int_distribution<long> moment(0, span + span / 5);
    for (int i = 0; i < count; ++i) {
        cycle("", 0, std::chrono::milliseconds(moment(random)));
        if (HasFatalFailure()) {
            std::printf("stopped at run %d\n", i);
            break;
        }
        if ((i + 1) % 50 == 0) {
            std::printf("%d runs, %d kills\n", i + 1, s_tally.kills);
            std::fflush(stdout);
        }
    }
    countRepeatedKeys();
    std::printf("clean run %lld ms\n", static_cast<long long>(span));
    report("random");
}

}  // namespace
