// Helpers shared by the image pipeline's tests: the emulated cloud with the machine identifier and
// the settings that lead the client to it, a private current directory, the queue database read
// (and seeded) with SQLite's own C interface, the log's entries with their source files, eye images
// on disk, calibration records and a polling wait with a hang guard.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "test_support/directories.h"
#include "test_support/environment.h"
#include "test_support/loaded_library.h"

namespace corvane_test {

// The machine identifier the pipeline's tests give the client.
constexpr char kPipelineMachineId[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9\n";

// The cloud side of a pipeline test: the emulator for one access key, with its authority's bundle
// ("ca.pem") and a machine identifier file ("machine-id") in a private folder.
class EmulatedCloud {
  public:
    // A credentialMarker that is not empty begins every credential the emulator issues.
    explicit EmulatedCloud(std::string accessKey, const std::string& machineId = kPipelineMachineId,
                           const std::string& credentialMarker = std::string())
        : m_accessKey(std::move(accessKey)),
          m_emulator(options(m_folder, m_accessKey, credentialMarker)) {
        writeFile(file("machine-id"), machineId);
    }

    // False with the reason in error.
    bool start(std::string& error) { return m_emulator.start(&error); }

    // Forgets what an earlier test left: faults, recorded requests, stored objects, held requests.
    void reset() {
        m_emulator.clearFaults();
        m_emulator.clearRequests();
        m_emulator.clearObjects();
        m_emulator.releaseHeld();
    }

    cloud_emulator::CloudEmulator& emulator() { return m_emulator; }
    const cloud_emulator::CloudEmulator& emulator() const { return m_emulator; }
    // A file of the private folder.
    std::string file(const std::string& name) const { return m_folder.file(name); }

    // The settings ("corvane.json") of a client that uses this emulator, trusts the authority in
    // caBundle (a file of the private folder) and takes this cloud's machine identifier; every
    // calibration passes the upload interval, and a score below 0.9 asks for a collection.
    std::string settings(const std::string& serial, const std::string& caBundle = "ca.pem") const {
        return "{\"accessKey\":\"" + m_accessKey + "\",\"sn\":\"" + serial +
               "\",\"scoreThreshold\":0.9,\"uploadingInterval\":0,\"cloudApiHost\":\"127.0.0.1:" +
               std::to_string(m_emulator.port()) + "\",\"caBundle\":\"" +
               jsonEscaped(file(caBundle)) + "\",\"machineIdFile\":\"" +
               jsonEscaped(file("machine-id")) + "\"}";
    }

  private:
    static cloud_emulator::EmulatorOptions options(const TempDir& folder,
                                                   const std::string& accessKey,
                                                   const std::string& credentialMarker) {
        cloud_emulator::EmulatorOptions options = bundleAt(folder.file("ca.pem"));
        options.accessKey = accessKey;
        options.credentialMarker = credentialMarker;
        return options;
    }

    TempDir m_folder;
    std::string m_accessKey;
    cloud_emulator::CloudEmulator m_emulator;
};

// The pipeline's exported functions, from the shared library at path loaded the way its caller
// loads it; null where the library or a function is missing.
struct LoadedPipeline {
    explicit LoadedPipeline(const std::string& path) : client(path) {}

    test_support::LoadedLibrary client;
    int (*init)(const char*) = client.function<int (*)(const char*)>("corvane_init");
    void (*release)() = client.function<void (*)()>("corvane_release");
    int (*notify)(CalibInfo*) =
        client.function<int (*)(CalibInfo*)>("corvane_Calibration_Complete_Notify");
};

// A test suite whose tests share one emulated cloud for kAccessKey, started before the first test
// and stopped after the last.
template <const char* kAccessKey>
class SharedCloudTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_cloud = std::make_unique<EmulatedCloud>(kAccessKey);
        std::string error;
        ASSERT_TRUE(s_cloud->start(error)) << error;
    }
    static void TearDownTestSuite() { s_cloud.reset(); }

    static EmulatedCloud& cloud() { return *s_cloud; }
    static cloud_emulator::CloudEmulator& emulator() { return s_cloud->emulator(); }

  private:
    static inline std::unique_ptr<EmulatedCloud> s_cloud;
};

// A private folder that is the process's current directory between enter() and leave() (the
// client writes ".mt" there).
class ProcessDirectory {
  public:
    void enter() { m_current = std::make_unique<test_support::CurrentDirectory>(m_folder.path()); }
    void leave() { m_current.reset(); }
    const std::string& path() const { return m_folder.path(); }
    std::string file(const std::string& name) const { return m_folder.file(name); }

  private:
    TempDir m_folder;
    std::unique_ptr<test_support::CurrentDirectory> m_current;
};

// One file_to_upload row as SQLite returns it (the scores as their stored text).
struct UploadRow {
    int64_t fileId = 0;
    std::string fileName;
    int64_t timeStamp = 0;
    int64_t flag = 0;
    std::string sdkVersion, deviceIdA, deviceIdB, firmwareVersionA, firmwareVersionB;
    int64_t calibrationPoints = 0;
    std::string leftScore, rightScore, accessKey, sn;
};

struct DeleteRow {
    int64_t fileId = 0;
    std::string fileName;
    int64_t flag = 0;
};

// The queue database ".load" of a working directory, opened afresh for every call (never created:
// a missing file reads as empty tables) and closed again, so the test holds no lock meanwhile.
class QueueDb {
  public:
    explicit QueueDb(std::string path) : m_path(std::move(path)) {}

    std::vector<UploadRow> uploads() const {
        std::vector<UploadRow> rows;
        query(
            "SELECT file_id, file_name, time_stamp, flag, sdkVersion, deviceId_A, deviceId_B, "
            "firmwareVersion_A, firmwareVersion_B, calibrationPoints, leftScore, rightScore, "
            "AccessKey, SN FROM file_to_upload ORDER BY file_id",
            [&](sqlite3_stmt* s) {
                UploadRow row;
                row.fileId = sqlite3_column_int64(s, 0);
                row.fileName = text(s, 1);
                row.timeStamp = sqlite3_column_int64(s, 2);
                row.flag = sqlite3_column_int64(s, 3);
                row.sdkVersion = text(s, 4);
                row.deviceIdA = text(s, 5);
                row.deviceIdB = text(s, 6);
                row.firmwareVersionA = text(s, 7);
                row.firmwareVersionB = text(s, 8);
                row.calibrationPoints = sqlite3_column_int64(s, 9);
                row.leftScore = text(s, 10);
                row.rightScore = text(s, 11);
                row.accessKey = text(s, 12);
                row.sn = text(s, 13);
                rows.push_back(row);
            });
        return rows;
    }

    std::vector<DeleteRow> deletions() const {
        std::vector<DeleteRow> rows;
        query("SELECT file_id, file_name, flag FROM file_to_delete ORDER BY file_id",
              [&](sqlite3_stmt* s) {
                  rows.push_back(
                      {sqlite3_column_int64(s, 0), text(s, 1), sqlite3_column_int64(s, 2)});
              });
        return rows;
    }

    // Runs SQL with no result rows (for seeding a queue); false when it failed.
    bool exec(const std::string& sql, bool create = false) const {
        sqlite3* db = open(create);
        if (db == nullptr) {
            return false;
        }
        const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

  private:
    sqlite3* open(bool create = false) const {
        sqlite3* db = nullptr;
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(m_path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, 60000);
        return db;
    }

    void query(const char* sql, const std::function<void(sqlite3_stmt*)>& each) const {
        sqlite3* db = open();
        if (db == nullptr) {
            return;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                each(statement);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    static std::string text(sqlite3_stmt* s, int column) {
        const unsigned char* value = sqlite3_column_text(s, column);
        return value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
    }

    std::string m_path;
};

// The empty tables the library creates, for a test that seeds a queue before the first start.
inline const char* queueSchema() {
    return "CREATE TABLE file_to_upload(file_id INT PRIMARY KEY NOT NULL, file_name TEXT NOT NULL,"
           " time_stamp INTEGER, flag INTEGER, sdkVersion TEXT, deviceId_A TEXT, deviceId_B TEXT,"
           " firmwareVersion_A TEXT, firmwareVersion_B TEXT, calibrationPoints INT,"
           " leftScore TEXT, rightScore TEXT, AccessKey TEXT, SN TEXT);"
           "CREATE TABLE file_to_delete(file_id INT PRIMARY KEY NOT NULL, file_name TEXT NOT NULL,"
           " flag INT NOT NULL);";
}

// One entry of the log: the source file (e.g. imgTrx\compressWorker.cpp) and the message.
struct LogEntry {
    std::string source;
    std::string message;
};

inline std::vector<LogEntry> logEntries(const std::string& log) {
    const std::regex& entry = logEntry();
    std::vector<LogEntry> entries;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it) {
        entries.push_back({(*it)[1].str(), (*it)[2].str()});
    }
    return entries;
}

// The messages of the entries written from files whose path starts with one of the prefixes.
inline std::vector<std::string> messagesFrom(const std::string& log,
                                             const std::vector<std::string>& prefixes) {
    std::vector<std::string> messages;
    for (const LogEntry& entry : logEntries(log)) {
        for (const std::string& prefix : prefixes) {
            if (entry.source.compare(0, prefix.size(), prefix) == 0) {
                messages.push_back(entry.message);
                break;
            }
        }
    }
    return messages;
}

// How many messages contain the text.
inline size_t countMessages(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (const LogEntry& entry : logEntries(log)) {
        count += entry.message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Polls until the condition holds; false after the hang guard's deadline. Only for waiting on the
// pipeline's outcome, never for ordering.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Deterministic bytes that compress (a grey-scale gradient with a seed).
inline std::string imageBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i % 64) * 2 + seed);
    }
    return bytes;
}

// Bytes that do not shrink under compression.
inline std::string noiseBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Writes files (relative path, content) below folder, creating subfolders.
inline void writeTree(const std::string& folder,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& file : files) {
        const std::filesystem::path path = std::filesystem::path(folder) / file.first;
        std::filesystem::create_directories(path.parent_path());
        writeFile(path.string(), file.second);
    }
}

inline CalibInfo calibration(const char* sdkVersion, float left, float right, int points = 9) {
    CalibInfo info{};
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", sdkVersion);
    std::snprintf(info.deviceId_A, sizeof info.deviceId_A, "%s", "dev-A");
    std::snprintf(info.deviceId_B, sizeof info.deviceId_B, "%s", "dev-B");
    std::snprintf(info.firmwareVersion_A, sizeof info.firmwareVersion_A, "%s", "fw-A 1.2");
    std::snprintf(info.firmwareVersion_B, sizeof info.firmwareVersion_B, "%s", "fw-B 3.4");
    info.calibrationPoints = points;
    info.leftScore = left;
    info.rightScore = right;
    return info;
}

// The text after the last "/".
inline std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace corvane_test
