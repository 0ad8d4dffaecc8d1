// The eye-image pipeline through the exported C functions, loaded with dlopen as the caller loads
// the library, in a real working directory with a real queue database, against the cloud service
// emulator (credentials, object store, registration) over real TLS on loopback. Hand-overs use the
// emulator's held requests; waiting for an outcome polls the database, the log or the emulator
// under a hang guard.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "cloud_emulator/FaultyLink.h"
#include "imgTrx/pizFormat.h"
#include "imgTrx/pizReader.h"
#include "pipelineSupport.h"
#include "test_support/loaded_library.h"

namespace {

namespace fs = std::filesystem;
using cloud_emulator::CloudEmulator;
using cloud_emulator::Fault;
using cloud_emulator::RecordedRequest;
using namespace corvane_test;

constexpr char kKey[] = "AK-road-7";
constexpr char kSerial[] = "SN-road";

// Whether expected appears in lines in this order, other lines allowed between.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto position = lines.begin();
    for (const std::string& line : expected) {
        position = std::find(position, lines.end(), line);
        if (position == lines.end()) {
            return false;
        }
        ++position;
    }
    return true;
}

// The bytes the object store holds under key (in any bucket).
bool storedObject(const CloudEmulator& emulator, const std::string& key, std::string& bytes) {
    for (const cloud_emulator::StoredObject& object : emulator.objects()) {
        if (object.key == key) {
            bytes = object.content;
            return true;
        }
    }
    return false;
}

size_t storedObjectCount(const CloudEmulator& emulator) {
    return emulator.objects().size();
}

class PipelineTest : public SharedCloudTest<kKey> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib().client.loaded()) << lib().client.error();
        m_process.enter();
        cloud().reset();
    }
    void TearDown() override {
        emulator().clearFaults();
        emulator().releaseHeld();
        lib().release();
        emulator().setStorageEndpoint("");
        m_process.leave();
    }

    static LoadedPipeline& lib() {
        static LoadedPipeline loaded(CORVANE_LIBRARY_PATH);
        return loaded;
    }

    // Every calibration passes the interval; a score below 0.9 asks for a collection.
    int init() {
        writeFile(m_work.file("corvane.json"), cloud().settings(kSerial));
        return lib().init(m_work.path().c_str());
    }
    int notify(const char* sdkVersion, float left = 0.85f, float right = 1.0f) {
        CalibInfo info = calibration(sdkVersion, left, right);
        return lib().notify(&info);
    }

    std::string log() const { return readFile(m_work.file("Corvane.log")); }
    std::vector<std::string> linesOf(const char* source) const {
        return messagesFrom(log(), {source});
    }
    QueueDb queue() const { return QueueDb(m_work.file(".load")); }
    std::string collection() const { return m_work.file("armeabi"); }
    std::string packFolder() const { return m_work.file(kKey); }
    size_t packCount() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(packFolder()), fs::directory_iterator()));
    }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : emulator().requests()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }
    std::vector<RecordedRequest> registrations() const {
        return requestsTo(cloud_emulator::kEyeImageRecordPath);
    }
    size_t logCount(const std::string& text) const { return countMessages(log(), text); }
    bool waitForLog(const std::string& text, size_t count = 1) const {
        return waitUntil([&] { return logCount(text) >= count; });
    }
    // Everything the queue held is done: both tables empty and no pack left on disk.
    bool drained() const {
        return queue().uploads().empty() && queue().deletions().empty() && packCount() == 0;
    }

    TempDir m_work;
    ProcessDirectory m_process;
};

const std::vector<std::pair<std::string, std::string>>& images() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"img001.bmp", imageBytes(4000, 1)},
        {"left/img002.bmp", imageBytes(6000, 2)},
        {"left/deep/img003.bmp", noiseBytes(900, 3)},
        {"img004.bmp", ""},
    };
    return files;
}

// The files below the collection folder in the order the file system lists them, depth first.
std::vector<std::string> listing(const std::string& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = prefix + entry.path().filename().string();
        if (entry.is_directory()) {
            const auto below = listing(entry.path().string(), name + "/");
            names.insert(names.end(), below.begin(), below.end());
        } else {
            names.push_back(name);
        }
    }
    return names;
}

// ---- The whole road ----

TEST_F(PipelineTest, OneCalibrationTravelsTheWholeRoad) {
    writeTree(collection(), images());
    ASSERT_EQ(init(), 0);
    // The delete worker's start pass first, so the upload's notification gives a pass of its own.
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0"));
    ASSERT_EQ(notify("sdk \"3.1\""), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1 && drained(); }));
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0", 2));
    lib().release();

    // The registration: thirteen members, the scores widened, the key the object was stored under.
    const RecordedRequest registration = registrations()[0];
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(registration.body, body));
    EXPECT_EQ(body.getMemberNames(),
              (std::vector<std::string>{"accessKey", "calibrationPoints", "deviceId_A",
                                        "deviceId_B", "fileName", "firmwareVersion_A",
                                        "firmwareVersion_B", "hwFingerprint", "leftScore",
                                        "rightScore", "sdkVersion", "sn", "timestamp"}));
    const int64_t timestamp = body["timestamp"].asInt64();
    const std::string objectKey = body["fileName"].asString();
    const std::string expected =
        std::string("{\"accessKey\":\"") + kKey +
        "\",\"calibrationPoints\":9,\"deviceId_A\":\"dev-A\",\"deviceId_B\":\"dev-B\","
        "\"fileName\":\"" +
        objectKey +
        "\",\"firmwareVersion_A\":\"fw-A 1.2\",\"firmwareVersion_B\":\"fw-B 3.4\","
        "\"hwFingerprint\":\"" +
        body["hwFingerprint"].asString() +
        "\",\"leftScore\":0.85000002384185791,\"rightScore\":1.0,"
        "\"sdkVersion\":\"sdk \\\"3.1\\\"\",\"sn\":\"" +
        kSerial + "\",\"timestamp\":" + std::to_string(timestamp) + "}\n";
    EXPECT_EQ(registration.body, expected);
    EXPECT_TRUE(std::regex_match(body["hwFingerprint"].asString(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(objectKey,
              std::string("eyeImage/") + kKey + "/" + corvane::pizFileName(timestamp, kKey));
    EXPECT_GE(timestamp, 1700000000);

    // The stored object, byte for byte, holds a fresh read of every source image in listing
    // order.
    std::string stored;
    ASSERT_TRUE(storedObject(emulator(), objectKey, stored));
    writeFile(m_process.file("stored.piz"), stored);
    corvane::PizReader reader;
    std::string why;
    ASSERT_TRUE(reader.open(m_process.file("stored.piz"), &why)) << why;
    const std::vector<std::string> names = listing(collection());
    ASSERT_EQ(reader.entries().size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(reader.entries()[i].name, names[i]);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(reader.extract(i, bytes, &why)) << why;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), readFile(collection() + "/" + names[i]))
            << names[i];
    }

    // The requests of the road, in order, and nothing secret in the log.
    const auto requests = emulator().requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, cloud_emulator::kStorageCredentialsPath);
    EXPECT_EQ(requests.back().path, cloud_emulator::kEyeImageRecordPath);
    const std::string path = packFolder() + "/" + corvane::pizFileName(timestamp, kKey);
    EXPECT_TRUE(inOrder(linesOf("imgTrx\\uploadWorker"),
                        {"Enter into  function  CUploadWorker::notify",
                         "Enter into  function  CUploadWorker::doWork()",
                         "Inside function  CUploadWorker::doWork(): will do the new uploading task",
                         "Inside function  CUploadWorker::doWork(): 1 files need to be loaded",
                         "Inside function  CUploadWorker::doWork(): 0 file = " + path,
                         "Enter into  function  CUploadWorker::sendData()",
                         "Inside  function  CUploadWorker::sendData(): start uploading files",
                         "In function CUploadWorker::sendData: file = " + path +
                             " uploaded to oss server, and notified the file delete worker!",
                         "Exit function  CUploadWorker::sendData() with code = 0",
                         "Enter into  function  CUploadWorker::stop(): will exit"}));
    EXPECT_TRUE(inOrder(
        linesOf("imgTrx\\fileDelWorker"),
        {"Enter function  CFileDelWorker::notify",
         "Inside function  CFileDelWorker::doWork(): 0 files need to be deleted",
         "Enter function  CFileDelWorker::notify",
         "Inside function  CFileDelWorker::doWork(): 1 files need to be deleted",
         "Inside  function  CFileDelWorker::doWork(), file = " + path + " removed successfully",
         "Exit function  CFileDelWorker::doWork() with code =  0"}));
    const std::string wholeLog = log();
    for (const char* secret : {"AccessKeySecret", "SecurityToken", "Authorization", "STS."}) {
        EXPECT_EQ(wholeLog.find(secret), std::string::npos) << secret;
    }
    // The images stay; only the pack went.
    EXPECT_EQ(listing(collection()).size(), images().size());
}

// A released client holds nothing open in its working directory, so its caller may move or
// remove what is there (Windows refuses both for a file that any handle still holds).
TEST_F(PipelineTest, ReleaseLeavesNoFileOfTheWorkingDirectoryOpen) {
    writeTree(collection(), images());
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0"));
    ASSERT_EQ(notify("sdk 3.1"), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1 && drained(); }));
    lib().release();

    // Compared in the system's own separators: the working directory's name may mix them.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(m_work.path())) {
        if (entry.is_regular_file()) {
            files.push_back(fs::path(entry.path()).make_preferred().string());
        }
    }
    for (const char* name : {"Corvane.log", ".load", "corvane.json"}) {
        const std::string expected = fs::path(m_work.file(name)).make_preferred().string();
        EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << name;
    }
    for (const std::string& file : files) {
        EXPECT_FALSE(fileHeldOpen(file)) << file;
        std::error_code error;
        fs::rename(file, file + ".moved", error);
        EXPECT_FALSE(error) << file << ": " << error.message();
        fs::remove(file + ".moved", error);
        EXPECT_FALSE(error) << file << ": " << error.message();
    }
}

// Every way the caller may spell the working folder (on Windows a drive-letter path with either
// separator), with or without a separator at its end, names the same folder: the log begun
// afresh there, the settings read from there, the pack folder made inside it, and packs written,
// sent and removed there.
TEST_F(PipelineTest, EverySpellingOfTheWorkingFolderNamesTheSameFiles) {
    writeTree(collection(), images());
    writeFile(m_work.file("corvane.json"), cloud().settings(kSerial));
    size_t inits = 0;
    for (const std::string& spelling : folderSpellings(m_work.path())) {
        const char separator = spelling.find('\\') != std::string::npos ? '\\' : '/';
        for (const std::string& given : {spelling, spelling + separator}) {
            SCOPED_TRACE(given);
            fs::remove(packFolder());  // empty: every pack of the previous round was removed
            fs::remove(m_work.file("Corvane.log"));
            ASSERT_EQ(lib().init(given.c_str()), 0);
            ++inits;
            EXPECT_EQ(logCount("CCertMgr::init"), 1u);
            EXPECT_TRUE(fs::is_directory(packFolder())) << "named by the settings' key";

            ASSERT_EQ(notify("v"), 0);
            ASSERT_TRUE(waitUntil([&] { return registrations().size() == inits && drained(); }));
            lib().release();
            const std::regex removed(
                "Inside  function  CFileDelWorker::doWork\\(\\), file = (.*) removed successfully");
            std::vector<std::string> paths;
            for (const std::string& line : linesOf("imgTrx\\fileDelWorker")) {
                std::smatch match;
                if (std::regex_match(line, match, removed)) {
                    paths.push_back(match[1]);
                }
            }
            ASSERT_EQ(paths.size(), 1u);
            EXPECT_EQ(paths.back().compare(0, given.size(), given), 0) << paths.back();
            EXPECT_TRUE(fs::equivalent(fs::path(paths.back()).parent_path(), packFolder()))
                << paths.back();
        }
    }
}

// ---- Upload failures ----

// A credentials answer that names the emulator's own store with credentials it refuses.
std::string refusedCredentials(const CloudEmulator& emulator) {
    return "{\"success\":true,\"code\":\"0\",\"message\":\"\",\"result\":{\"AccessKeyId\":"
           "\"nobody\","
           "\"AccessKeySecret\":\"s3cr3t-never-logged\",\"SecurityToken\":\"t\",\"bucket\":\"eye-"
           "images\","
           "\"endpoint\":\"127.0.0.1:" +
           std::to_string(emulator.port()) + "\",\"filePath\":\"x/\"}}";
}

TEST_F(PipelineTest, EachUploadFailureLeavesThePackWaiting) {
    const std::string credentials = cloud_emulator::kStorageCredentialsPath;
    const std::string record = cloud_emulator::kEyeImageRecordPath;
    struct Case {
        const char* name;
        std::string path;
        Fault fault;
        int result;           // of the pass
        bool stored;          // the object reached the store
        const char* logText;  // a line of the failure
    } cases[] = {
        {"credentials: status 500", credentials, Fault::httpStatus(500), 504, false,
         "inside BaseHttpMsg::SendMsg(), posts fail code 504"},
        {"credentials: empty", credentials, Fault::emptyBody(), 599, false,
         "inside  CGetOssInfoMsg::ProcessMsg(), server response is null"},
        {"credentials: not JSON", credentials, Fault::nonJson(), 538, false,
         "inside CGetOssInfoMsg::ProcessMsg(), server response format error"},
        {"credentials: refusal", credentials, Fault::failureEnvelope("4012", "no"), 4012, false,
         "server response fail code =  4012, reason = no"},
        {"credentials: refusal with code 0", credentials, Fault::failureEnvelope("0", "no"), 599,
         false, "server response fail code =  0, reason = no"},
        {"credentials: result not an object", credentials,
         Fault::rawBody("{\"success\":true,\"result\":\"x\"}"), 538, false,
         "inside CGetOssInfoMsg::ProcessMsg(), server response format error"},
        {"storage: credentials refused", credentials,
         Fault::rawBody(refusedCredentials(emulator())), 574, false,
         "In function CUploadWorker::sendData upload error, reason =  PutObject fail,code:"},
        {"storage: no credentials", credentials, Fault::rawBody("{\"success\":true}"), 574, false,
         "In function CUploadWorker::sendData upload error, reason =  PutObject fail,code:"},
        {"registration: status 500", record, Fault::httpStatus(500), 504, true,
         "inside BaseHttpMsg::SendMsg(), posts fail code 504"},
        {"registration: empty", record, Fault::emptyBody(), 599, true,
         "inside  CSendImgInfoMsg::ProcessMsg(), server response is null"},
        {"registration: refusal", record, Fault::failureEnvelope("4013", "full"), 4013, true,
         "server response failed, code = 4013. reason = full"},
        {"registration: refusal with empty code", record, Fault::failureEnvelope("", "odd"), 0,
         true, "In function CUploadWorker::sendData get eye info error, code =  0, reason = odd!"},
    };
    writeTree(collection(), {{"a.bmp", imageBytes(500, 4)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator().clearRequests();
        emulator().clearObjects();
        emulator().clearFaults();
        emulator().setFault(c.path, c.fault);
        fs::remove(m_work.file(".load"));
        fs::remove_all(packFolder());
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(notify("v"), 0);
        const std::string exit =
            "Exit function  CUploadWorker::sendData() with code = " + std::to_string(c.result);
        ASSERT_TRUE(waitForLog(exit));
        lib().release();
        EXPECT_EQ(logCount(c.logText), 1u);
        const auto rows = queue().uploads();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].flag, 0);
        EXPECT_TRUE(fs::exists(rows[0].fileName));
        EXPECT_TRUE(queue().deletions().empty());
        EXPECT_EQ(registrations().size(), c.path == record ? 1u : 0u);
        EXPECT_EQ(storedObjectCount(emulator()) > 0, c.stored);
        EXPECT_EQ(log().find("s3cr3t-never-logged"), std::string::npos)
            << "a secret reached the log";
    }
}

TEST_F(PipelineTest, ANegativeCodeEndsTheUploadWorkerAfterTheLastPassOfAWakeUp) {
    writeTree(collection(), {{"a.bmp", imageBytes(500, 5)}});
    Fault refusal = Fault::failureEnvelope("-7", "stop");
    refusal.hold = true;
    emulator().setFault(cloud_emulator::kStorageCredentialsPath, refusal);
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify("first"), 0);
    ASSERT_TRUE(emulator().waitForHeld(1, 120000));
    // A second pack arrives during the pass: one more pass follows, refused again.
    ASSERT_EQ(notify("second"), 0);
    ASSERT_TRUE(waitForLog("calling  m_uploadWorker->notify()", 2));
    emulator().releaseHeld();
    ASSERT_TRUE(emulator().waitForHeld(2, 120000));
    emulator().releaseHeld();
    ASSERT_TRUE(waitForLog("Exit function  CUploadWorker::sendData() with code = -7", 2));
    // The thread has ended: a third pack is queued but no pass runs.
    ASSERT_EQ(notify("third"), 0);
    ASSERT_TRUE(waitForLog("calling  m_uploadWorker->notify()", 3));
    lib().release();
    EXPECT_EQ(logCount("Enter into  function  CUploadWorker::doWork()"), 1u);
    EXPECT_EQ(logCount("will do again"), 1u);
    EXPECT_EQ(requestsTo(cloud_emulator::kStorageCredentialsPath).size(), 2u);
    EXPECT_EQ(queue().uploads().size(), 3u);
}

// ---- Several notifications, release, restart ----

TEST_F(PipelineTest, NotificationsDuringAnUploadPassEachGiveOneMorePass) {
    writeTree(collection(), {{"a.bmp", imageBytes(500, 6)}});
    emulator().setFault(cloud_emulator::kStorageCredentialsPath, Fault::held());
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify("0"), 0);
    ASSERT_TRUE(emulator().waitForHeld(1, 120000));
    for (const char* version : {"1", "2", "3"}) {
        ASSERT_EQ(notify(version), 0);
        ASSERT_TRUE(waitUntil([&] {
            return logCount("Exit function  CCompressWorker::doWork()") ==
                   static_cast<size_t>(version[0] - '0' + 1);
        }));
    }
    ASSERT_EQ(queue().uploads().size(), 4u);
    emulator().clearFaults();
    emulator().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 4 && drained(); }));
    ASSERT_TRUE(
        waitForLog("Inside function  CUploadWorker::doWork(): 0 files need to be loaded", 2));
    lib().release();
    EXPECT_EQ(logCount("will do again"), 3u);
    EXPECT_EQ(logCount("Inside function  CUploadWorker::doWork(): 3 files need to be loaded"), 1u);
    std::set<std::string> keys;
    for (const auto& registration : registrations()) {
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(registration.body, body));
        keys.insert(body["fileName"].asString());
    }
    EXPECT_EQ(keys.size(), 4u) << "four packs under four names";
}

// A release does not wait for a storage transfer, which on a slow link may take long: the
// transfer is abandoned (its connection reset) and the pack waits, whole, for the next start. The
// request the stop queued still gives one more pass, which sends nothing.
TEST_F(PipelineTest, ReleaseDuringAnUploadPassAbandonsItsTransfer) {
    writeTree(collection(), {{"a.bmp", imageBytes(500, 7)}});
    emulator().setFault(cloud_emulator::kStorageCredentialsPath, Fault::held());
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify("v"), 0);
    ASSERT_TRUE(emulator().waitForHeld(1, 120000));
    std::thread releaser([] { lib().release(); });
    ASSERT_TRUE(waitForLog("Enter into  function  CUploadWorker::stop(): will exit"));
    emulator().clearFaults();
    emulator().releaseHeld();
    releaser.join();
    EXPECT_TRUE(registrations().empty());
    EXPECT_EQ(storedObjectCount(emulator()), 0u);
    EXPECT_EQ(logCount("Exit function  CUploadWorker::sendData() with code = 574"), 1u);
    EXPECT_EQ(logCount("Inside function  CUploadWorker::doWork(): will do again"), 1u);
    EXPECT_EQ(logCount("Inside function  CUploadWorker::doWork(): 1 files need to be loaded"), 2u);
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].flag, 0);
    EXPECT_TRUE(fs::exists(rows[0].fileName));
}

TEST_F(PipelineTest, RestartFinishesDeletionsAtOnceAndSendsWaitingPacksAfterTheNextPack) {
    // An earlier run left a pack uploaded but not deleted, and one not uploaded.
    fs::create_directories(packFolder());
    const std::string uploaded = packFolder() + "/11.piz";
    const std::string waiting = packFolder() + "/12.piz";
    writeFile(uploaded, "uploaded earlier");
    writeFile(waiting, "waiting earlier");
    ASSERT_TRUE(queue().exec(
        std::string(queueSchema()) + "INSERT INTO file_to_upload VALUES(11,'" + uploaded +
            "',1700000011,1,'s','a','b','fa','fb',9,'0.5','0.5','" + kKey + "','" + kSerial +
            "');INSERT INTO file_to_delete VALUES(11,'" + uploaded +
            "',0);INSERT INTO file_to_upload VALUES(12,'" + waiting +
            "',1700000012,0,'s','a','b','fa','fb',9,'0.5','0.5','" + kKey + "','" + kSerial + "');",
        true));
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(uploaded); }));
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0"));
    EXPECT_TRUE(queue().deletions().empty());
    EXPECT_TRUE(emulator().requests().empty()) << "no upload before the next pack";

    writeTree(collection(), {{"a.bmp", imageBytes(500, 8)}});
    ASSERT_EQ(notify("next"), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 2 && drained(); }));
    lib().release();
    std::string stored;
    ASSERT_TRUE(storedObject(emulator(), std::string("eyeImage/") + kKey + "/12.piz", stored));
    EXPECT_EQ(stored, "waiting earlier");
    EXPECT_EQ(queue().uploads().size(), 0u);
}

TEST_F(PipelineTest, AGonePackIsPassedOverAndTheRowsAfterItGoOn) {
    fs::create_directories(packFolder());
    const std::string gone = packFolder() + "/21.piz";
    const std::string elsewhere = m_process.file("22.piz");
    writeFile(elsewhere, "not a pack of the working directory");
    std::string seed = queueSchema();
    int id = 21;
    for (const std::string& path : {gone, elsewhere}) {
        seed += "INSERT INTO file_to_upload VALUES(" + std::to_string(id++) + ",'" + path +
                "',1700000021,0,'s','a','b','fa','fb',9,'0.5','0.5','" + kKey + "','" + kSerial +
                "');";
    }
    ASSERT_TRUE(queue().exec(seed, true));
    writeTree(collection(), {{"a.bmp", imageBytes(500, 9)}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify("v"), 0);
    ASSERT_TRUE(waitForLog("Exit function  CUploadWorker::sendData() with code = 574"));
    ASSERT_TRUE(waitUntil([&] { return queue().uploads().size() == 2; }));
    lib().release();
    EXPECT_EQ(registrations().size(), 1u);
    EXPECT_EQ(logCount("file = " + gone + " no longer exists, skipped"), 1u);
    EXPECT_EQ(logCount("file = " + elsewhere + " is not an image pack of the working directory"),
              1u);
    EXPECT_EQ(readFile(elsewhere), "not a pack of the working directory");
    for (const auto& row : queue().uploads()) {
        EXPECT_EQ(row.flag, 0) << row.fileName;
    }
}

// A start sweeps what a crash left before any worker runs: half-written packs, packs no row names
// and uploaded rows whose removal already happened. Queued packs, files of other kinds and links
// stay. The cloud is unreachable here (nothing listens on port 1), so nothing is sent meanwhile.
TEST_F(PipelineTest, AStartSweepsWhatACrashLeft) {
    fs::create_directories(packFolder());
    struct Entry {
        const char* name;
        bool stays;
    };
    const Entry entries[] = {
        {"41.piz", true},        // queued for upload
        {"43.piz", false},       // written, never queued
        {"44.piz.part", false},  // half written
        {"45.piz.part", false},  // half written, the name of a queued pack
        {"notes.txt", true},     // not the client's
    };
    for (const Entry& entry : entries) {
        writeFile(packFolder() + "/" + entry.name, entry.name);
    }
    const bool links = symbolicLinksWork();
    if (links) {
        std::string error;
        ASSERT_TRUE(
            makeSymbolicLink(packFolder() + "/41.piz", packFolder() + "/46.piz", false, error))
            << error;
    } else {
        std::printf("%s\n", kNoLinksNote);
    }
    const auto row = [&](int id, const std::string& name, int flag) {
        return "INSERT INTO file_to_upload(file_id, file_name, time_stamp, flag) VALUES(" +
               std::to_string(id) + ",'" + packFolder() + "/" + name + "',1700000041," +
               std::to_string(flag) + ");";
    };
    ASSERT_TRUE(queue().exec(std::string(queueSchema()) + row(41, "41.piz", 0) +
                                 row(45, "45.piz", 0) + row(47, "47.piz", 1) + row(48, "48.piz", 0),
                             true));
    writeFile(m_work.file("corvane.json"),
              std::regex_replace(cloud().settings(kSerial), std::regex("127\\.0\\.0\\.1:[0-9]+"),
                                 "127.0.0.1:1"));
    ASSERT_EQ(lib().init(m_work.path().c_str()), 0);
    lib().release();

    for (const Entry& entry : entries) {
        EXPECT_EQ(fs::exists(packFolder() + "/" + entry.name), entry.stays) << entry.name;
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(packFolder() + "/46.piz")), links);
    EXPECT_EQ(logCount("43.piz, a pack no queue row names"), 1u);
    EXPECT_EQ(logCount("44.piz.part, a pack left half written"), 1u);
    // The uploaded row whose file is gone and has no removal row is deleted; a waiting row whose
    // file is gone is the upload worker's to report.
    std::vector<int64_t> ids;
    for (const auto& upload : queue().uploads()) {
        ids.push_back(upload.fileId);
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{41, 45, 48}));
    EXPECT_EQ(logCount("deleted the uploaded row of " + packFolder() + "/47.piz, its file is gone"),
              1u);
}

// A crash between a removal and its rows' deletion leaves a removal row whose file is gone. It is
// cleared as removed, and a file that cannot be removed (here a folder with content under a pack's
// name) keeps its rows, is tried at every pass and never stops the packs uploaded after it from
// being removed in the same session.
TEST_F(PipelineTest, RemovalsGoOnPastAGoneFileAndAFileThatCannotBeRemoved) {
    fs::create_directories(packFolder());
    const std::string present = packFolder() + "/31.piz";
    const std::string gone = packFolder() + "/32.piz";
    const std::string stuck = packFolder() + "/33.piz";
    writeFile(present, "p");
    writeTree(stuck, {{"inside", "x"}});
    std::string seed = queueSchema();
    int id = 31;
    for (const std::string& path : {present, stuck, gone}) {
        const std::string number = std::to_string(id++);
        seed += "INSERT INTO file_to_upload(file_id, file_name, time_stamp, flag) VALUES(" +
                number + ",'" + path + "',1700000031,1);INSERT INTO file_to_delete VALUES(" +
                number + ",'" + path + "',0);";
    }
    ASSERT_TRUE(queue().exec(seed, true));
    ASSERT_EQ(init(), 0);
    // The start pass ends on the gone file, which once ended the worker for the session.
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0"));
    EXPECT_FALSE(fs::exists(present));
    EXPECT_EQ(logCount("file = " + gone + " was already gone, its rows are deleted"), 1u);

    // Two packs uploaded one after the other are each removed within this session.
    for (int pack = 1; pack <= 2; ++pack) {
        SCOPED_TRACE(pack);
        writeTree(collection(), {{"a.bmp", imageBytes(500, 10 + pack)}});
        ASSERT_EQ(notify("v"), 0);
        ASSERT_TRUE(waitUntil([&] {
            return registrations().size() == static_cast<size_t>(pack) &&
                   queue().uploads().size() == 1 && packCount() == 1;
        }));
    }
    lib().release();
    // Only the stuck file's rows are left, and the folder stands where it stood.
    const auto uploads = queue().uploads();
    const auto deletions = queue().deletions();
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(uploads[0].fileName, stuck);
    EXPECT_EQ(deletions[0].fileName, stuck);
    EXPECT_TRUE(fs::is_directory(stuck));
    // Tried at the start pass and again at the pass after each upload.
    EXPECT_EQ(logCount("file = " + stuck + " removed failed"), 3u);
    EXPECT_EQ(logCount("removed successfully"), 3u);
}

// ---- The store: no overwrite, no pack starving the rest, the rate cap ----

// The key under which the store holds a pack file of this working directory.
std::string objectKeyOf(const std::string& packPath) {
    return std::string("eyeImage/") + kKey + "/" + baseName(packPath);
}

std::string registeredKey(const RecordedRequest& registration) {
    Json::Value body;
    Json::Reader().parse(registration.body, body);
    return body["fileName"].asString();
}

// The name a pack takes may hold an object already: another device's on the same access key,
// or this very pack's, left by an attempt given up after it arrived. The first is never
// replaced: the pack moves to the next second's name and is registered there. The second is
// recognised by its CRC-64 and registered as it is.
TEST_F(PipelineTest, AStoredObjectIsNeverOverwritten) {
    struct Case {
        const char* name;
        bool samePack;
    } cases[] = {{"another device's object", false}, {"this pack, from a given-up attempt", true}};
    writeTree(collection(), {{"a.bmp", imageBytes(3000, 11)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud().reset();
        fs::remove(m_work.file(".load"));
        fs::remove_all(packFolder());
        emulator().setFault(cloud_emulator::kStorageCredentialsPath, Fault::held());
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(notify("v"), 0);
        ASSERT_TRUE(emulator().waitForHeld(1, 120000));
        // The pack waits for its credentials: its name is known, the store gets an object there.
        const auto rows = queue().uploads();
        ASSERT_EQ(rows.size(), 1u);
        const std::string pack = readFile(rows[0].fileName);
        const std::string key = objectKeyOf(rows[0].fileName);
        const std::string there = c.samePack ? pack : noiseBytes(5000, 12);
        emulator().putObject(cloud_emulator::kBucket, key, there);
        emulator().clearFaults();
        emulator().releaseHeld();
        ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1 && drained(); }));
        lib().release();

        EXPECT_EQ(emulator().overwritesRefused(), 1u);
        std::string bytes;
        ASSERT_TRUE(storedObject(emulator(), key, bytes));
        EXPECT_TRUE(bytes == there) << "the object under the first name is untouched";
        const std::string registered = registeredKey(registrations()[0]);
        ASSERT_TRUE(storedObject(emulator(), registered, bytes));
        EXPECT_TRUE(bytes == pack) << "the registered object holds this pack";
        if (c.samePack) {
            EXPECT_EQ(registered, key);
            EXPECT_EQ(storedObjectCount(emulator()), 1u);
        } else {
            EXPECT_EQ(registered, objectKeyOf(corvane::pizFileName(rows[0].timeStamp + 1, kKey)));
            EXPECT_EQ(storedObjectCount(emulator()), 2u);
        }
    }
}

// Packs made, uploaded and removed within one second do not share a name: each object the store
// holds is one registration's, with its own bytes, and the store never had to refuse a name.
TEST_F(PipelineTest, PacksOfOneSecondKeepNamesOfTheirOwn) {
    ASSERT_EQ(init(), 0);
    for (size_t i = 0; i < 3; ++i) {
        writeTree(collection(), {{"a.bmp", noiseBytes(2000, 20 + static_cast<uint32_t>(i))}});
        ASSERT_EQ(notify("v"), 0);
        ASSERT_TRUE(waitUntil([&] { return registrations().size() == i + 1 && drained(); }));
    }
    lib().release();
    std::set<std::string> keys;
    std::set<std::string> contents;
    for (const RecordedRequest& registration : registrations()) {
        std::string bytes;
        ASSERT_TRUE(storedObject(emulator(), registeredKey(registration), bytes));
        keys.insert(registeredKey(registration));
        contents.insert(bytes);
    }
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(contents.size(), 3u);
    EXPECT_EQ(storedObjectCount(emulator()), 3u);
    EXPECT_EQ(emulator().overwritesRefused(), 0u);
}

// A pack the store refuses does not hold back the packs behind it, and goes behind them in the
// next pass; a store that fails for everything ends the pass at once.
TEST_F(PipelineTest, NoPackStarvesTheOthers) {
    fs::create_directories(packFolder());
    const int64_t t0 = 1700000100;
    std::string seed = queueSchema();
    std::vector<std::string> seeded;
    for (int i = 1; i <= 3; ++i) {
        const std::string path = corvane::pizFilePath(m_work.path() + "/", kKey, t0 + i);
        writeFile(path, "waiting pack " + std::to_string(i));
        seeded.push_back(path);
        seed += "INSERT INTO file_to_upload VALUES(" + std::to_string(i) + ",'" + path + "'," +
                std::to_string(t0 + i) + ",0,'s','a','b','fa','fb',9,'0.5','0.5','" + kKey + "','" +
                kSerial + "');";
    }
    ASSERT_TRUE(queue().exec(seed, true));
    const std::string refusedPath =
        std::string("/") + cloud_emulator::kBucket + "/" + objectKeyOf(seeded[0]);
    emulator().setFault(refusedPath, Fault::storeError(400, "InvalidArgument", "not this one"));
    writeTree(collection(), {{"a.bmp", imageBytes(500, 13)}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify("v"), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return queue().uploads().size() == 1; }));
    EXPECT_EQ(queue().uploads()[0].fileName, seeded[0]);

    // The store fails for everything: the new pack goes first (it has not failed yet) and the
    // pass ends with it; the refused pack is not tried.
    emulator().clearFaults();
    emulator().clearRequests();
    emulator().setFault(cloud_emulator::kObjectStoreFaults,
                        Fault::storeError(503, "ServiceUnavailable", "down"));
    writeTree(collection(), {{"a.bmp", imageBytes(500, 14)}});
    ASSERT_EQ(notify("v2"), 0);
    ASSERT_TRUE(waitForLog("Exit function  CUploadWorker::sendData() with code = 574", 2));
    lib().release();
    const auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> tried;
    for (const RecordedRequest& request : emulator().requests()) {
        if (request.method == "PUT") {
            tried.insert(request.path);
        }
    }
    EXPECT_EQ(tried.count(refusedPath), 0u) << "the pack that failed before waits behind";
    EXPECT_EQ(tried.size(), 1u);
}

// The upload rate cap of the settings holds the PUT to its pace: a lower bound on the time, which
// a loaded machine can only lengthen.
TEST_F(PipelineTest, TheUploadRateCapPacesThePut) {
    std::string settings = cloud().settings(kSerial);
    settings.insert(settings.size() - 1, ",\"uploadRateLimitKbps\":800");  // 100 kB/s
    writeFile(m_work.file("corvane.json"), settings);
    writeTree(collection(), {{"a.bmp", noiseBytes(300 * 1024, 31)}});
    ASSERT_EQ(lib().init(m_work.path().c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(notify("v"), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    lib().release();
    EXPECT_GE(elapsed, std::chrono::seconds(2)) << "300 KiB at 100 kB/s take about 3 s";
}

// Resets on the way to the store, during the TLS handshake or in the middle of the body, are the
// link's doing: the upload is tried again and the pack stored once and registered.
TEST_F(PipelineTest, ResetsOnTheLinkToTheStoreAreRetried) {
    cloud_emulator::FaultyLink link("127.0.0.1", emulator().port());
    ASSERT_TRUE(link.start());
    emulator().setStorageEndpoint(link.endpoint());
    struct Case {
        const char* name;
        bool inHandshake;
        long long afterBytes;
    } cases[] = {{"handshake", true, -1}, {"body", false, 20 * 1024}};
    size_t resets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud().reset();
        cloud_emulator::LinkFaults faults;
        faults.resetInHandshake = c.inHandshake;
        faults.resetAfterBytes = c.afterBytes;
        faults.connections = 2;
        link.setFaults(faults);
        writeTree(collection(), {{"a.bmp", noiseBytes(100 * 1024, 50)}});
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(notify("v"), 0);
        ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1 && drained(); }));
        lib().release();
        resets += 2;
        EXPECT_EQ(link.injectedResets(), resets);
        EXPECT_EQ(storedObjectCount(emulator()), 1u);
        EXPECT_EQ(registeredKey(registrations()[0]), emulator().objects()[0].key);
    }
}

}  // namespace
