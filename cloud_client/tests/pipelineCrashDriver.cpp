// A child process for the crash tests: starts the client in a working directory, notifies one
// low-scored calibration and waits until the queue has drained, then releases and exits 0. With a
// probe point and an occurrence it kills itself (SIGKILL, TerminateProcess) the moment a worker
// reaches that point for that time, so a crash lands exactly between two durable steps.
//
//   pipeline_crash_driver <working dir> [<probe point> <occurrence>]
//
// Exit codes: 0 drained, 2 usage, 3 init failed, 4 notify failed, 5 not drained in time.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "CertMgr/CertMgr.h"
#include "imgTrx/pipelineProbe.h"
#include "testPlatform.h"

namespace {

struct KillPoint {
    std::string point;
    int occurrence = 0;
    std::atomic<int> reached{0};
};

KillPoint g_kill;
std::atomic<int> g_packsQueued{0};

// Whether the compress worker is between starting to save a pack and queuing it. The start-up
// pass over earlier removals runs while this run's pack is compressed; a kill meant for another
// worker's step waits until the pack is queued, so it never also lands inside the compressor's
// save, which the compressor's own kill points test.
std::mutex g_savingMutex;
std::condition_variable g_savingDone;
bool g_saving = false;

void onProbe(const char* point, void*) {
    const bool compressPoint = std::strncmp(point, "compress.", 9) == 0;
    if (std::strcmp(point, "compress.saving") == 0) {
        std::lock_guard<std::mutex> lock(g_savingMutex);
        g_saving = true;
    }
    if (std::strcmp(point, "compress.inserted") == 0) {
        ++g_packsQueued;
        std::lock_guard<std::mutex> lock(g_savingMutex);
        g_saving = false;
        g_savingDone.notify_all();
    }
    if (g_kill.point == point && ++g_kill.reached == g_kill.occurrence) {
        if (!compressPoint) {
            // Bounded: a save that fails never queues its pack.
            std::unique_lock<std::mutex> lock(g_savingMutex);
            g_savingDone.wait_for(lock, std::chrono::seconds(30), [] { return !g_saving; });
        }
        corvane_test::killThisProcess();
    }
}

// Drained: both queue tables are empty. A start sweeps what an earlier crash left and the delete
// worker clears removal rows whose file is already gone, so every row goes in one run.
bool drained(const std::string& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* statement = nullptr;
    const bool done = sqlite3_prepare_v2(db,
                                         "SELECT (SELECT COUNT(*) FROM file_to_upload) + "
                                         "(SELECT COUNT(*) FROM file_to_delete)",
                                         -1, &statement, nullptr) == SQLITE_OK &&
                      sqlite3_step(statement) == SQLITE_ROW &&
                      sqlite3_column_int(statement, 0) == 0;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <working dir> [<probe point> <occurrence>]\n", argv[0]);
        return 2;
    }
    const std::string workingDir = argv[1];
    if (argc == 4) {
        g_kill.point = argv[2];
        g_kill.occurrence = std::atoi(argv[3]);
    }
    corvane::testing_only::PipelineProbe probe;
    probe.reached = onProbe;
    corvane::testing_only::setPipelineProbe(&probe);
    if (corvane_init(workingDir.c_str()) != 0) {
        return 3;
    }
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "crash");
    std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", "dev-A");
    std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", "dev-B");
    info.calibrationPoints = 9;
    info.leftScore = 0.5f;
    info.rightScore = 0.5f;
    if (corvane_Calibration_Complete_Notify(&info) != 0) {
        corvane_release();
        return 4;
    }
    // This run's own pack is queued first, so an empty queue means it went through. Hang guard
    // only: a drained queue ends the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!(done = g_packsQueued > 0 && drained(workingDir + "/.load")) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    corvane_release();
    corvane::testing_only::setPipelineProbe(nullptr);
    return done ? 0 : 5;
}
