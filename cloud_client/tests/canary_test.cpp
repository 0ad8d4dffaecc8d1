// Canary credentials: the emulator issues storage credentials that carry a recognisable marker,
// the pipeline travels its whole road with them through the exported functions of the loaded
// library (and through its failure paths), the transports run with their debug trace on, and
// afterwards neither the log, nor the captured standard streams, nor any file under the working
// directory, the process's current directory or the temporary folder holds a credential, one of
// its Base64 or hex forms, or a request signature the object store received.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "cloudClient/httpClient.h"
#include "cloud_emulator/CloudEmulator.h"
#include "httpMsg/BaseHttpMsg.h"
#include "httpMsg/ClibCommMsg.h"
#include "ossClient/OssClient.h"
#include "pipelineSupport.h"
#include "test_support/loaded_library.h"

namespace {

namespace fs = std::filesystem;
using cloud_emulator::CloudEmulator;
using cloud_emulator::Fault;
using cloud_emulator::RecordedRequest;
using cloud_emulator::StorageCredentials;
using namespace corvane_test;

constexpr char kKey[] = "AK-canary-3";
constexpr char kSerial[] = "SN-canary";
// Begins every issued credential; letters and digits only, as the headers carry them.
constexpr char kMarker[] = "CanaryQ7zX";
// Files larger than this are not searched (nothing the client writes comes near it).
constexpr std::uintmax_t kLargestSearched = 256u << 20;

std::string hex(const std::string& bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string base64(const std::string& bytes) {
    return corvane::encodeBase64OneLine(reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size());
}

// A secret under a name that says what it is, and the forms it could be written in.
struct Needle {
    std::string what;
    std::string bytes;
};

void addForms(std::vector<Needle>& needles, const std::string& what, const std::string& value) {
    needles.push_back({what, value});
    needles.push_back({what + " (Base64)", base64(value)});
    needles.push_back({what + " (hex)", hex(value, false)});
    needles.push_back({what + " (HEX)", hex(value, true)});
}

// Every issued credential and every signature the object store received, in every form.
std::vector<Needle> needlesFrom(const CloudEmulator& emulator) {
    std::vector<Needle> needles = {{"the canary marker", kMarker}};
    for (const StorageCredentials& issued : emulator.issuedCredentials()) {
        addForms(needles, "AccessKeyId " + issued.accessKeyId, issued.accessKeyId);
        addForms(needles, "AccessKeySecret of " + issued.accessKeyId, issued.accessKeySecret);
        addForms(needles, "SecurityToken of " + issued.accessKeyId, issued.securityToken);
    }
    for (const RecordedRequest& request : emulator.requests()) {
        const std::string authorization = request.header("Authorization");
        if (request.method != "PUT" || authorization.empty()) {
            continue;
        }
        const std::string signature = authorization.substr(authorization.rfind(':') + 1);
        needles.push_back({"signature " + signature, signature});
        const std::string digest = corvane::decodeBase64(signature);
        needles.push_back({"signature " + signature + " (raw)", digest});
        needles.push_back({"signature " + signature + " (hex)", hex(digest, false)});
        needles.push_back({"signature " + signature + " (HEX)", hex(digest, true)});
    }
    return needles;
}

// "<where>: <needle>" for every needle found in the text.
void search(const std::string& where, const std::string& text, const std::vector<Needle>& needles,
            std::vector<std::string>& found) {
    for (const Needle& needle : needles) {
        if (!needle.bytes.empty() && text.find(needle.bytes) != std::string::npos) {
            found.push_back(where + ": " + needle.what);
        }
    }
}

// Searches every regular file below folder (symbolic links not followed) changed at or after
// since; unreadable entries are skipped, as they are no file of ours. Counts the files read.
void searchTree(const fs::path& folder, fs::file_time_type since,
                const std::vector<Needle>& needles, std::vector<std::string>& found,
                size_t& searched) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->is_symlink(fileError)) {
            continue;
        }
        const auto changed = fs::last_write_time(it->path(), fileError);
        const auto size = fs::file_size(it->path(), fileError);
        if (fileError || changed < since || size > kLargestSearched) {
            continue;
        }
        search(it->path().string(), readFile(it->path().string()), needles, found);
        ++searched;
    }
}

class CanaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib().client.loaded()) << lib().client.error();
        std::string error;
        ASSERT_TRUE(m_cloud.start(error)) << error;
        m_process.enter();
    }
    void TearDown() override {
        lib().release();
        m_process.leave();
    }

    static LoadedPipeline& lib() {
        static LoadedPipeline loaded(CORVANE_LIBRARY_PATH);
        return loaded;
    }
    CloudEmulator& emulator() { return m_cloud.emulator(); }

    int init() {
        writeFile(m_work.file("corvane.json"), m_cloud.settings(kSerial));
        return lib().init(m_work.path().c_str());
    }
    int notify() {
        CalibInfo info = calibration("sdk 4.0", 0.5f, 0.6f);
        return lib().notify(&info);
    }
    std::string log() const { return readFile(m_work.file("Corvane.log")); }
    bool waitForLog(const std::string& text, size_t count = 1) const {
        return waitUntil([&] { return countMessages(log(), text) >= count; });
    }
    size_t registrations() const {
        return m_cloud.emulator().requestsTo(cloud_emulator::kEyeImageRecordPath).size();
    }
    bool drained() const {
        const QueueDb queue(m_work.file(".load"));
        return queue.uploads().empty() && queue.deletions().empty() &&
               fs::is_empty(m_work.file(kKey));
    }

    // One calibration's pass, from the notification until the upload worker reports `result`.
    void uploadPass(int result) {
        writeTree(m_work.file("armeabi"),
                  {{"left/img001.bmp", imageBytes(3000, 5)}, {"img002.bmp", noiseBytes(700, 9)}});
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(notify(), 0);
        ASSERT_TRUE(waitForLog("Exit function  CUploadWorker::sendData() with code = " +
                               std::to_string(result)));
        lib().release();
        m_logs += log();
    }

    std::string m_logs;  // every pass's log, in order
    EmulatedCloud m_cloud{kKey, "5e6f708192a3b4c5d6e7f8091a2b3c4d\n", kMarker};
    TempDir m_work;
    ProcessDirectory m_process;
    TempDir m_capture;
};

TEST_F(CanaryTest, NoCredentialOrSignatureLeavesTheTransport) {
    // File times may be coarser than the clock; a second's margin keeps every file of the run.
    const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    auto out = std::make_unique<CapturedStream>(stdout, m_capture.file("stdout.txt"));
    auto err = std::make_unique<CapturedStream>(stderr, m_capture.file("stderr.txt"));

    // 1. The whole road: notification, pack, credentials, upload, registration, deletion.
    writeTree(m_work.file("armeabi"), {{"left/img001.bmp", imageBytes(4000, 1)},
                                       {"img002.bmp", noiseBytes(900, 2)},
                                       {"img003.bmp", ""}});
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0"));
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations() == 1 && drained(); }));
    ASSERT_TRUE(waitForLog("Exit function  CFileDelWorker::doWork() with code =  0", 2));
    lib().release();
    m_logs += log();  // each start opens the log afresh
    ASSERT_EQ(emulator().objects().size(), 1u);

    // 2. A refused upload whose error document echoes the credentials it was sent with.
    const StorageCredentials echoed = emulator().issueCredentials(kKey);
    Json::Value result(Json::objectValue);
    result["AccessKeyId"] = echoed.accessKeyId;
    result["AccessKeySecret"] = echoed.accessKeySecret;
    result["SecurityToken"] = echoed.securityToken;
    result["bucket"] = echoed.bucket;
    result["endpoint"] = echoed.endpoint;
    result["filePath"] = echoed.filePath;
    Json::Value answer(Json::objectValue);
    answer["success"] = true;
    answer["code"] = "0";
    answer["message"] = "success";
    answer["result"] = result;
    emulator().setFault(cloud_emulator::kStorageCredentialsPath,
                        Fault::rawBody(corvane::writeRequestBody(answer)));
    emulator().setFault(
        cloud_emulator::kObjectStoreFaults,
        Fault::storeError(403, "InvalidAccessKeyId",
                          "key " + echoed.accessKeyId + " secret " + echoed.accessKeySecret +
                              " token " + echoed.securityToken));
    uploadPass(574);
    emulator().clearFaults();

    // 3. A stored pack whose registration is refused.
    emulator().setFault(cloud_emulator::kEyeImageRecordPath,
                        Fault::failureEnvelope("4013", "registration refused"));
    uploadPass(4013);
    emulator().clearFaults();

    // 4. The transports with their debug trace on: the credentials' answer through the HTTPS
    // client, an upload and a refusal echoing the token through the object store client.
    {
        corvane::CHttpClientMgr::instance();
        corvane::CHttpClient client(true);
        std::string response;
        ASSERT_EQ(client.Posts(emulator().baseUrl() + cloud_emulator::kStorageCredentialsPath,
                               std::string("{\"accessKey\":\"") + kKey + "\",\"sn\":\"" + kSerial +
                                   "\",\"hwFingerprint\":\"f\"}",
                               response, m_cloud.file("ca.pem").c_str()),
                  0);
        ASSERT_NE(response.find(kMarker), std::string::npos) << "the answer held no canary";
        corvane::CHttpClientMgr::release();

        const StorageCredentials traced = emulator().issueCredentials(kKey);
        corvane::oss::ClientConfiguration configuration;
        configuration.caFile = m_cloud.file("ca.pem");
        configuration.debugTrace = true;
        configuration.maxRetries = 0;
        const corvane::oss::OssClient store(traced.endpoint, traced.accessKeyId,
                                            traced.accessKeySecret, traced.securityToken,
                                            configuration);
        writeFile(m_process.file("traced.piz"), noiseBytes(5000, 11));
        EXPECT_TRUE(store
                        .PutObject(traced.bucket, traced.filePath + "traced.piz",
                                   m_process.file("traced.piz"))
                        .isSuccess());
        emulator().setFault(cloud_emulator::kObjectStoreFaults,
                            Fault::storeError(403, "AccessDenied",
                                              "token " + traced.securityToken + " secret " +
                                                  traced.accessKeySecret));
        EXPECT_FALSE(store
                         .PutObject(traced.bucket, traced.filePath + "traced.piz",
                                    m_process.file("traced.piz"))
                         .isSuccess());
        emulator().clearFaults();
    }
    const std::string traceOut = out->finish();
    const std::string traceErr = err->finish();
    out.reset();
    err.reset();

    // The canaries did travel: three passes and two direct uploads, each with its own set.
    const std::vector<Needle> needles = needlesFrom(emulator());
    ASSERT_GE(emulator().issuedCredentials().size(), 5u);
    size_t signatures = 0;
    for (const Needle& needle : needles) {
        signatures += needle.what.find(" (raw)") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(signatures, 5u);
    EXPECT_NE(traceOut.find("[HEADER_OUT]"), std::string::npos) << "the trace was not on";
    // The refusal is still logged, with the echoed credentials masked.
    EXPECT_EQ(countMessages(m_logs,
                            "PutObject fail,code:InvalidAccessKeyId,message:key *** "
                            "secret *** token ***,"),
              1u)
        << m_logs;

    std::vector<std::string> found;
    search("Corvane.log", m_logs, needles, found);
    search("standard output", traceOut, needles, found);
    search("standard error", traceErr, needles, found);
    size_t searched = 0;
    searchTree(m_work.path(), start, needles, found, searched);
    searchTree(fs::current_path(), start, needles, found, searched);
    searchTree(fs::temp_directory_path(), start, needles, found, searched);
    // The queue database, the log and the capture were among the files read.
    EXPECT_GE(searched, 4u);
    for (const std::string& leak : found) {
        ADD_FAILURE() << "secret found in " << leak;
    }

    // The search itself finds a planted secret.
    std::vector<std::string> control;
    writeFile(m_process.file("control.txt"), "x" + base64(echoed.accessKeySecret) + "x");
    searchTree(m_process.path(), start, needles, control, searched);
    EXPECT_EQ(control.size(), 1u);
}

}  // namespace
