// The object store client: PutObject against the emulator's object store over real TLS on
// loopback, with real files (its request forms: oss_protocol_test.cpp, the error document:
// oss_error_document_test.cpp).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CertMgr/SystemVariable.h"
#include "cloudClient/httpClient.h"
#include "cloud_emulator/CloudEmulator.h"
#include "cloud_emulator/FaultyLink.h"
#include "log/LogFile.h"
#include "ossClient/OssClient.h"
#include "ossClient/ossErrorDocument.h"
#include "ossClient/ossProtocol.h"
#include "testSupport.h"

namespace corvane {
namespace oss {
namespace {

using cloud_emulator::CloudEmulator;
using cloud_emulator::Fault;
using cloud_emulator::FaultyLink;
using cloud_emulator::LinkFaults;
using cloud_emulator::StorageCredentials;
using cloud_emulator::StoredObject;
using corvane_test::mixedBytes;
using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

// ---- PutObject against the emulator ----

class OssClientTest : public ::testing::Test {
  protected:
    // A single emulator serves the whole suite. Its CA bundle lives in s_shared, so s_shared must
    // be created first. Each test reaches the emulator through emulator().
    static void SetUpTestSuite() {
        s_shared = std::make_unique<TempDir>();
        s_emulator = std::make_unique<CloudEmulator>(corvane_test::bundleAt(caBundle()));
        std::string error;
        ASSERT_TRUE(s_emulator->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        // The emulator is destroyed before the folder that holds its CA bundle.
        s_emulator.reset();
        s_shared.reset();
    }
    void SetUp() override {
        // The emulator is shared, so each test starts from no faults, no recorded requests and no
        // stored objects, with fresh credentials for AK-7.
        emulator().clearFaults();
        emulator().clearRequests();
        emulator().clearObjects();
        m_credentials = emulator().issueCredentials("AK-7");
        m_configuration.caFile = caBundle();
        // A 1 ms retry base delay keeps the retry cases fast.
        m_configuration.retryBaseDelayMs = 1;
    }

    static CloudEmulator& emulator() { return *s_emulator; }
    static std::string caBundle() { return s_shared->file("emulator-ca.pem"); }

    // A new client is built from m_configuration on each call, so a test that changes
    // m_configuration before calling sees its change take effect.
    OssClient client(const std::string& endpoint) const {
        return OssClient(endpoint, m_credentials.accessKeyId, m_credentials.accessKeySecret,
                         m_credentials.securityToken, m_configuration);
    }
    OssClient client() const { return client(m_credentials.endpoint); }
    // The key is the credentials' filePath followed by the name. For AK-7 that gives
    // "eyeImage/AK-7/" + name.
    std::string key(const std::string& name) const { return m_credentials.filePath + name; }
    // A file of mixed bytes in the test's folder.
    std::string packFile(const std::string& name, size_t size, unsigned seed = 1) const {
        const std::string path = m_dir.file(name);
        writeFile(path, mixedBytes(size, seed));
        return path;
    }
    // This counts every request the emulator recorded since the last clearRequests, whatever its
    // method.
    size_t uploadsSeen() const { return emulator().requests().size(); }

    static std::unique_ptr<TempDir> s_shared;
    static std::unique_ptr<CloudEmulator> s_emulator;
    TempDir m_dir;
    StorageCredentials m_credentials;
    ClientConfiguration m_configuration;
};

std::unique_ptr<TempDir> OssClientTest::s_shared;
std::unique_ptr<CloudEmulator> OssClientTest::s_emulator;

TEST_F(OssClientTest, StoresAMultiMebibyteFileByteForByteUnderAnEncodedKey) {
    // The file is over five mebibytes plus 123 bytes, and is sent in one PUT.
    const std::string path = packFile("1700000000123.piz", 5 * 1024 * 1024 + 123);
    const auto sentAt = std::chrono::system_clock::now();
    const PutObjectOutcome outcome =
        client().PutObject(m_credentials.bucket, key("1700000000123.piz"), path);
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().Code << " " << outcome.error().Message;
    EXPECT_EQ(outcome.attempts(), 1);

    StoredObject stored;
    ASSERT_TRUE(emulator().object("eye-images", "eyeImage/AK-7/1700000000123.piz", stored));
    EXPECT_TRUE(stored.content == readFile(path));  // not EXPECT_EQ: 5 MiB in a failure message
    EXPECT_EQ(stored.contentType, "application/octet-stream");
    EXPECT_EQ(outcome.eTag(), stored.eTag);
    EXPECT_EQ(emulator().objects().size(), 1u);

    const auto requests = emulator().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "PUT");
    // Slashes in the key are sent percent-encoded as %2F, so the target holds only the bucket and
    // one encoded key.
    EXPECT_EQ(request.target, "/eye-images/eyeImage%2FAK-7%2F1700000000123.piz");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(5 * 1024 * 1024 + 123));
    EXPECT_EQ(request.header("x-oss-security-token"), m_credentials.securityToken);
    EXPECT_EQ(request.header("Authorization").rfind("OSS " + m_credentials.accessKeyId + ":", 0),
              0u);
    EXPECT_EQ(request.header("User-Agent"), "Corvane-ObjectStoreClient/1.0");
    // An empty Transfer-Encoding next to the Content-Length checked above shows the body was sent
    // with its length known, not in chunks.
    EXPECT_EQ(request.header("Transfer-Encoding"), "");
    // A date of the moment of sending, to the second.
    const std::string date = request.header("Date");
    // The Date header is whole seconds. Trying each second from the truncated moment of sending up
    // to now allows for a send that crossed a second boundary.
    const auto lower = std::chrono::time_point_cast<std::chrono::seconds>(sentAt);
    const auto upper = std::chrono::system_clock::now();
    bool matched = false;
    for (auto moment = lower; moment <= upper; moment += std::chrono::seconds(1)) {
        matched = matched || httpDate(moment) == date;
    }
    EXPECT_TRUE(matched) << date;
    EXPECT_FALSE(outcome.requestId().empty());
}

// The way the upload worker uses it: credentials from the service, then the upload to the
// endpoint named there.
TEST_F(OssClientTest, CredentialsFromTheServiceReachTheEmulatorsOwnStore) {
    std::string response;
    CHttpClient transport(false);
    // The transport manager is set up before the transport is used and released at the end of the
    // test.
    CHttpClientMgr::instance();
    ASSERT_EQ(transport.Posts(emulator().baseUrl() + cloud_emulator::kStorageCredentialsPath,
                              "{\"accessKey\":\"AK-9\",\"hwFingerprint\":\"f\",\"sn\":\"s\"}\n",
                              response, caBundle().c_str()),
              0);
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(response, answer)) << response;
    const Json::Value& result = answer["result"];
    // The endpoint names the emulator's own port, so the client built from the answer reaches this
    // same emulator.
    EXPECT_EQ(result["endpoint"].asString(), "127.0.0.1:" + std::to_string(emulator().port()));
    const std::string path = packFile("42.piz", 4096);
    const OssClient fromService(result["endpoint"].asString(), result["AccessKeyId"].asString(),
                                result["AccessKeySecret"].asString(),
                                result["SecurityToken"].asString(), m_configuration);
    const std::string objectKey = result["filePath"].asString() + "42.piz";
    EXPECT_EQ(objectKey, "eyeImage/AK-9/42.piz");
    const PutObjectOutcome outcome =
        fromService.PutObject(result["bucket"].asString(), objectKey, path);
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().Code;
    StoredObject stored;
    ASSERT_TRUE(emulator().object("eye-images", objectKey, stored));
    EXPECT_EQ(stored.content, readFile(path));

    // Every answer issues fresh credentials.
    std::string second;
    ASSERT_EQ(transport.Posts(emulator().baseUrl() + cloud_emulator::kStorageCredentialsPath,
                              "{\"accessKey\":\"AK-9\",\"hwFingerprint\":\"f\",\"sn\":\"s\"}\n",
                              second, caBundle().c_str()),
              0);
    Json::Value again;
    ASSERT_TRUE(Json::Reader().parse(second, again));
    // Each request for credentials yields a different key id, secret and token.
    EXPECT_NE(again["result"]["AccessKeyId"], result["AccessKeyId"]);
    EXPECT_NE(again["result"]["AccessKeySecret"], result["AccessKeySecret"]);
    EXPECT_NE(again["result"]["SecurityToken"], result["SecurityToken"]);
    CHttpClientMgr::release();
}

TEST_F(OssClientTest, RetriesExactlyTheRetriableFailures) {
    const std::string path = packFile("7.piz", 200 * 1024);
    struct Case {
        const char* name;
        Fault fault;
        bool success;
        int attempts;
        const char* code;
    } cases[] = {
        {"500 once", Fault::storeError(500, "InternalError", "x").times(1), true, 2, ""},
        {"503 three times", Fault::httpStatus(503).times(3), true, 4, ""},
        {"503 always", Fault::httpStatus(503), false, 4, "ServerError:503"},
        {"599 is not retried", Fault::httpStatus(599), false, 1, "ServerError:599"},
        {"skewed once", Fault::storeError(403, "RequestTimeTooSkewed", "x").times(1), true, 2, ""},
        {"access denied", Fault::storeError(403, "AccessDenied", "x"), false, 1, "AccessDenied"},
        {"no such bucket", Fault::storeError(404, "NoSuchBucket", "x"), false, 1, "NoSuchBucket"},
        {"wrong CRC", Fault::wrongCrc(), false, 1, "ClientError:100001"},
        {"dropped twice", Fault::dropConnection().times(2), true, 3, ""},
        // Cut off in the middle of the answer's body it announced.
        {"dropped always", Fault::dropConnection(), false, 4, "ClientError:200018"},
    };
    // Each case starts from an empty request log and an empty store. "503 always" stops after four
    // requests, so four attempts is the cap, while 599 is not retried at all.
    for (const Case& c : cases) {
        emulator().clearRequests();
        emulator().clearObjects();
        emulator().setFault(cloud_emulator::kObjectStoreFaults, c.fault);
        const PutObjectOutcome outcome = client().PutObject("eye-images", key("7.piz"), path);
        // Faults are cleared right after the call so the checks below and the next case run
        // against a clean emulator.
        emulator().clearFaults();
        EXPECT_EQ(outcome.isSuccess(), c.success) << c.name;
        EXPECT_EQ(outcome.attempts(), c.attempts) << c.name;
        // Each attempt is exactly one request to the store, so the count of requests equals the
        // attempts.
        EXPECT_EQ(uploadsSeen(), static_cast<size_t>(c.attempts)) << c.name;
        EXPECT_EQ(outcome.error().Code, c.code) << c.name;
        StoredObject stored;
        const bool kept = emulator().object("eye-images", key("7.piz"), stored);
        // A wrong CRC answer still stores: the client finds out from the header.
        EXPECT_EQ(kept, c.success || c.fault.corruptCrc) << c.name;
        if (kept) {
            EXPECT_TRUE(stored.content == readFile(path)) << c.name;
        }
    }
}

TEST_F(OssClientTest, TheStoresOwnRefusalsAreNotRetried) {
    const std::string path = packFile("8.piz", 1000);
    // A second issue for the same key gives another secret and token. Mixing them with
    // m_credentials gives a signature or token that does not match.
    const StorageCredentials other = emulator().issueCredentials("AK-7");
    struct Case {
        const char* name;
        std::string keyId;
        std::string secret;
        std::string token;
        std::string bucket;
        const char* code;
    } cases[] = {
        {"wrong secret", m_credentials.accessKeyId, other.accessKeySecret,
         m_credentials.securityToken, "eye-images", "SignatureDoesNotMatch"},
        {"unknown key id", "STS.unknown", m_credentials.accessKeySecret,
         m_credentials.securityToken, "eye-images", "InvalidAccessKeyId"},
        {"another key's token", m_credentials.accessKeyId, m_credentials.accessKeySecret,
         other.securityToken, "eye-images", "InvalidSecurityToken"},
        {"bucket not granted", m_credentials.accessKeyId, m_credentials.accessKeySecret,
         m_credentials.securityToken, "other-bucket", "AccessDenied"},
    };
    for (const Case& c : cases) {
        emulator().clearRequests();
        const OssClient refused(m_credentials.endpoint, c.keyId, c.secret, c.token,
                                m_configuration);
        const PutObjectOutcome outcome = refused.PutObject(c.bucket, key("8.piz"), path);
        EXPECT_FALSE(outcome.isSuccess()) << c.name;
        EXPECT_EQ(outcome.error().Code, c.code) << c.name;
        EXPECT_EQ(outcome.attempts(), 1) << c.name;
        // 24 characters is the length of the request id the emulator sends in its header.
        EXPECT_EQ(outcome.error().RequestId.size(), 24u) << c.name;
        // A single request per case shows that the store's own refusals are never retried.
        EXPECT_EQ(uploadsSeen(), 1u) << c.name;
    }
    EXPECT_TRUE(emulator().objects().empty());
}

// The store's clock check, with a request signed correctly but dated 16 minutes ago.
TEST_F(OssClientTest, TheStoreRefusesAStaleDateAsRequestTimeTooSkewed) {
    // The request is built by hand with libcurl, because the client always stamps the current
    // time.
    const std::string date = httpDate(std::chrono::system_clock::now() - std::chrono::minutes(16));
    const std::string token = m_credentials.securityToken;
    // It is signed the same way the client signs, so the stale date is the only thing wrong with
    // it.
    const std::string authorization = authorizationV1(
        "PUT", "", "application/octet-stream", date, "x-oss-security-token:" + token + "\n",
        "/eye-images/stale.piz", m_credentials.accessKeyId, m_credentials.accessKeySecret);
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_slist* headers = nullptr;
    for (const std::string& line :
         {"Date: " + date, std::string("Content-Type: application/octet-stream"),
          "x-oss-security-token: " + token, "Authorization: " + authorization}) {
        headers = curl_slist_append(headers, line.c_str());
    }
    std::string body;
    const std::string url = emulator().baseUrl() + "/eye-images/stale.piz";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    // Together with CUSTOMREQUEST "PUT", this sends "abc" as the body of a PUT.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "abc");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle().c_str());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // The header list is freed only after the handle is cleaned up, because the handle uses the
    // list until then.
    curl_slist_free_all(headers);
    EXPECT_EQ(status, 403);
    ErrorDocument document;
    ASSERT_TRUE(parseErrorDocument(body, document)) << body;
    EXPECT_EQ(document.code, "RequestTimeTooSkewed");
    EXPECT_TRUE(emulator().objects().empty());
}

TEST_F(OssClientTest, ErrorAnswersBecomeCodesMessagesAndRequestIds) {
    const std::string path = packFile("9.piz", 1000);
    struct Case {
        const char* name;
        Fault fault;
        const char* code;
        const char* message;
        bool requestIdFromBody;
    } cases[] = {
        {"error document", Fault::storeError(409, "ObjectNotAppendable", "not appendable"),
         "ObjectNotAppendable", "not appendable", true},
        {"not XML", Fault::statusWithBody(400, "<html>Bad Request</html>"), "ParseXMLError",
         "the store's answer with status 400 is not an error document", false},
        {"empty", Fault::httpStatus(409), "ServerError:409",
         "the store answered status 409 without a body", false},
        {"far too long", Fault::statusWithBody(400, "<Error>" + std::string(1 << 20, ' ')),
         "ParseXMLError", "the store's answer with status 400 is not an error document", false},
    };
    // Every case takes one attempt, so none of these error answers is retried.
    for (const Case& c : cases) {
        emulator().clearRequests();
        emulator().setFault(cloud_emulator::kObjectStoreFaults, c.fault);
        const PutObjectOutcome outcome = client().PutObject("eye-images", key("9.piz"), path);
        EXPECT_FALSE(outcome.isSuccess()) << c.name;
        EXPECT_EQ(outcome.attempts(), 1) << c.name;
        EXPECT_EQ(outcome.error().Code, c.code) << c.name;
        EXPECT_EQ(outcome.error().Message, c.message) << c.name;
        // From the document's <RequestId> when it has one, else the x-oss-request-id header.
        EXPECT_EQ(outcome.error().RequestId.rfind("FAULT", 0) == 0, c.requestIdFromBody) << c.name;
        EXPECT_EQ(outcome.error().RequestId.size(), c.requestIdFromBody ? 29u : 24u) << c.name;
    }
}

TEST_F(OssClientTest, AStallPastTheRequestLimitTimesOutAndIsRetried) {
    const std::string path = packFile("10.piz", 1000);
    // The stall lasts a minute. The 1000 ms no-progress limit ends each attempt, and maxRetries 1
    // allows two attempts, about two seconds in all.
    emulator().setFault(cloud_emulator::kObjectStoreFaults, Fault::delay(60000));
    m_configuration.requestTimeoutMs = 1000;
    m_configuration.maxRetries = 1;
    const auto start = std::chrono::steady_clock::now();
    const PutObjectOutcome outcome = client().PutObject("eye-images", key("10.piz"), path);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().Code, "ClientError:200028");
    EXPECT_EQ(outcome.error().Message, "no byte moved for 1000 ms; the attempt was given up");
    EXPECT_EQ(outcome.attempts(), 2);
    EXPECT_LT(elapsed, std::chrono::seconds(30));  // hang guard: the stall lasts a minute
}

TEST_F(OssClientTest, OnlyATrustedCertificateIsAccepted) {
    const std::string path = packFile("11.piz", 1000);
    TempDir other;
    CloudEmulator otherAuthority(corvane_test::bundleAt(other.file("other-ca.pem")));
    ASSERT_TRUE(otherAuthority.start());
    // The settings are reset to their defaults before the cases, so no caBundle set by an earlier
    // test carries over.
    CSystemVariable::instance()->applySettings(CorvaneSettings());
    struct Case {
        const char* name;
        std::string caFile;    // of the configuration
        std::string caBundle;  // the client's setting
        const char* code;
    } cases[] = {
        {"the platform's trust store", "", "", "ClientError:200060"},
        {"another authority", other.file("other-ca.pem"), "", "ClientError:200060"},
        {"another authority in the setting", "", other.file("other-ca.pem"), "ClientError:200060"},
        {"the emulator's authority in the setting", "", caBundle(), ""},
    };
    // Trust comes from the configuration's caFile or from the settings' caBundle. Only the
    // emulator's authority set in the settings is accepted. A rejected certificate is never
    // retried.
    for (const Case& c : cases) {
        CorvaneSettings settings;
        settings.caBundle = c.caBundle;
        CSystemVariable::instance()->applySettings(settings);
        m_configuration.caFile = c.caFile;
        const PutObjectOutcome outcome = client().PutObject("eye-images", key("11.piz"), path);
        EXPECT_EQ(outcome.error().Code, c.code) << c.name;
        EXPECT_EQ(outcome.attempts(), 1) << c.name;
        StoredObject stored;
        // An empty expected code marks the success case, the only one that stores the object.
        EXPECT_EQ(emulator().object("eye-images", key("11.piz"), stored), *c.code == '\0')
            << c.name;
    }
    CSystemVariable::instance()->applySettings(CorvaneSettings());
    forgetTrustStore();
}

TEST_F(OssClientTest, OnlyHttpsIsSpokenAndRefusalsSendNothing) {
    const std::string path = packFile("12.piz", 1000);
    // The listener accepts connections but never answers. If contacted() is true, a refusal
    // reached the network instead of being decided before sending.
    corvane_test::SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string silent = "127.0.0.1:" + std::to_string(listener.port());
    const std::string own = m_credentials.endpoint;
    struct Case {
        const char* name;
        std::string endpoint;
        std::string scheme;  // of the configuration
        std::string bucket;
        std::string key;
        std::string localPath;
        const char* code;
    } cases[] = {
        {"http endpoint", "http://" + silent, "https", "eye-images", "k", path,
         "ClientError:200001"},
        {"gopher endpoint", "gopher://" + silent, "https", "eye-images", "k", path,
         "ClientError:200001"},
        {"no scheme with http configured", silent, "http", "eye-images", "k", path,
         "ClientError:200001"},
        {"malformed endpoint", "user@" + silent, "https", "eye-images", "k", path,
         "ClientError:200003"},
        {"bucket that would change the host", silent, "https", "evil.example/x", "k", path,
         "ClientError:100002"},
        {"empty key", silent, "https", "eye-images", "", path, "ClientError:100002"},
        {"missing local file", silent, "https", "eye-images", "k", m_dir.file("gone.piz"),
         "ClientError:200026"},
        {"a folder, not a file", silent, "https", "eye-images", "k", m_dir.path(),
         "ClientError:200026"},
        {"no scheme goes over https", own, "https", "eye-images", "k", path, ""},
        {"upper-case https", "HTTPS://" + own, "https", "eye-images", "k2", path, ""},
    };
    for (const Case& c : cases) {
        m_configuration.scheme = c.scheme;
        const PutObjectOutcome outcome = client(c.endpoint).PutObject(c.bucket, c.key, c.localPath);
        EXPECT_EQ(outcome.error().Code, c.code) << c.name;
        // A refused request makes no attempt at all. A successful case makes exactly one.
        EXPECT_EQ(outcome.attempts(), *c.code == '\0' ? 1 : 0) << c.name;
        EXPECT_FALSE(listener.contacted()) << c.name;
    }
    // Only the two successful cases reached the emulator.
    EXPECT_EQ(uploadsSeen(), 2u);

    const OssClient unusable(own, m_credentials.accessKeyId, m_credentials.accessKeySecret,
                             "token\r\nX-Injected: 1", m_configuration);
    EXPECT_EQ(unusable.PutObject("eye-images", "k", path).error().Code, "ClientError:100002");
    // Empty credentials are refused in the same way.
    const OssClient empty(own, "", "", "", m_configuration);
    EXPECT_EQ(empty.PutObject("eye-images", "k", path).error().Code, "ClientError:100002");
    EXPECT_EQ(uploadsSeen(), 2u);
}

// With the debug trace on and the log open, neither holds a credential or the signature, on
// success or on a refusal.
TEST_F(OssClientTest, NoSecretReachesTheLogOrTheTrace) {
    const std::string path = packFile("13.piz", 300 * 1024);
    ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    m_configuration.debugTrace = true;
    // The debug trace goes to stdout, which is captured into a file in the test's folder.
    corvane_test::CapturedStream captured(stdout, m_dir.file("stdout.txt"));
    const PutObjectOutcome stored = client().PutObject("eye-images", key("13.piz"), path);
    emulator().setFault(cloud_emulator::kObjectStoreFaults,
                        Fault::storeError(403, "AccessDenied", "denied"));
    const PutObjectOutcome refused = client().PutObject("eye-images", key("13.piz"), path);
    const std::string trace = captured.finish();
    CLogFile::instance().close();
    EXPECT_TRUE(stored.isSuccess()) << stored.error().Code;
    EXPECT_EQ(refused.error().Code, "AccessDenied");

    const auto requests = emulator().requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string authorization = requests[0].header("Authorization");
    // The signature is what follows the last ':' in "OSS id:signature". 28 characters is the
    // base64 length of a 20-byte digest.
    const std::string signature = authorization.substr(authorization.rfind(':') + 1);
    ASSERT_EQ(signature.size(), 28u);
    EXPECT_NE(trace.find("[HEADER_OUT]PUT /eye-images/eyeImage%2FAK-7%2F13.piz HTTP/1.1\r\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\r\nAuthorization: ***\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\r\nx-oss-security-token: ***\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[DATA_OUT] "), std::string::npos);
    // Every file in the folder except the .piz uploads is searched too, which includes the log and
    // the captured stdout. The uploads are random bytes.
    std::string everything = trace + readFile(m_dir.file("Corvane.log"));
    for (const auto& file : std::filesystem::directory_iterator(m_dir.path())) {
        if (file.path().extension() != ".piz") {
            everything += readFile(file.path().string());
        }
    }
    for (const std::string& secret :
         {m_credentials.accessKeyId, m_credentials.accessKeySecret, m_credentials.securityToken,
          signature, requests[1].header("Authorization")}) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    }
}

// Two uploads at once, from two threads, each of its own file.
TEST_F(OssClientTest, TwoThreadsUploadAtOnce) {
    const std::string paths[2] = {packFile("20.piz", 700 * 1024, 1),
                                  packFile("21.piz", 900 * 1024, 2)};
    PutObjectOutcome outcomes[2];
    // Both threads use one const client at the same time.
    const OssClient shared = client();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Each thread writes only its own slot in outcomes. t is captured by value so each thread
        // keeps its own index.
        threads.emplace_back([&, t] {
            outcomes[t] =
                shared.PutObject("eye-images", key(std::to_string(20 + t) + ".piz"), paths[t]);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(outcomes[t].isSuccess()) << outcomes[t].error().Code;
        StoredObject stored;
        ASSERT_TRUE(emulator().object("eye-images", key(std::to_string(20 + t) + ".piz"), stored));
        EXPECT_TRUE(stored.content == readFile(paths[t])) << t;
    }
}

// The set-up flag, next to the transport's own use of libcurl's global state.
TEST_F(OssClientTest, SdkSetUpIsOneFlagBesideTheTransport) {
    // The flag starts false. ShutdownSdk without setup does nothing, and a second InitializeSdk
    // leaves the flag set.
    EXPECT_FALSE(IsSdkInitialized());
    ShutdownSdk();  // not initialised: nothing
    InitializeSdk();
    InitializeSdk();
    EXPECT_TRUE(IsSdkInitialized());
    // The transport manager is live across ShutdownSdk, and the transport below must still work
    // afterwards.
    CHttpClientMgr::instance();
    ShutdownSdk();
    EXPECT_FALSE(IsSdkInitialized());
    // The transport's own set-up still stands.
    std::string response;
    CHttpClient transport(false);
    EXPECT_EQ(transport.Posts(emulator().baseUrl() + cloud_emulator::kStorageCredentialsPath,
                              "{\"accessKey\":\"a\",\"hwFingerprint\":\"f\",\"sn\":\"s\"}\n",
                              response, caBundle().c_str()),
              0);
    // The reverse order: the SDK is set up again and then the transport manager is released. The
    // client must still upload.
    InitializeSdk();
    CHttpClientMgr::release();
    const std::string path = packFile("14.piz", 1000);
    EXPECT_TRUE(client().PutObject("eye-images", key("14.piz"), path).isSuccess());
    ShutdownSdk();
    EXPECT_FALSE(IsSdkInitialized());
}

// ---- Over a faulty link: progress-based limits, resets, the no-overwrite rule ----

class OssLinkTest : public OssClientTest {
  protected:
    void SetUp() override {
        OssClientTest::SetUp();
        // The link relays to the emulator's port. linked() points the client at the link, so
        // faults on the link hit the store's traffic.
        m_link = std::make_unique<FaultyLink>("127.0.0.1", emulator().port());
        std::string error;
        ASSERT_TRUE(m_link->start(&error)) << error;
    }
    void TearDown() override { m_link.reset(); }

    OssClient linked() const { return client(m_link->endpoint()); }
    // The bytes the store holds under key; empty when it holds nothing there.
    std::string stored(const std::string& name) const {
        StoredObject object;
        // A missing object and an empty one both read as "", which these tests accept because
        // every file they upload is non-empty.
        return emulator().object("eye-images", key(name), object) ? object.content : std::string();
    }
    size_t requestsWith(const std::string& method) const {
        size_t count = 0;
        for (const auto& request : emulator().requests()) {
            count += request.method == method ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<FaultyLink> m_link;
};

// An attempt is given up only when nothing moves: then its connection is reset (the link sees the
// client's reset), nothing of it is stored, and the next attempt stores the file whole.
TEST_F(OssLinkTest, AStalledAttemptIsResetAndTheNextOneStoresTheFile) {
    const std::string path = packFile("20.piz", 600 * 1024);
    LinkFaults faults;
    // Only the first connection stalls. After 1500 ms with no progress that attempt is reset, and
    // the second connection carries the whole file.
    faults.stallAfterBytes = 200 * 1024;  // well into the body; held until the connection ends
    faults.connections = 1;
    m_link->setFaults(faults);
    m_configuration.requestTimeoutMs = 1500;
    const PutObjectOutcome outcome = linked().PutObject("eye-images", key("20.piz"), path);
    // Stalls held by the link are released only after the call returns, so the first attempt can
    // end only by the client giving up.
    m_link->releaseStalls();
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().Code << " " << outcome.error().Message;
    EXPECT_EQ(outcome.attempts(), 2);
    // The link is given up to 60 s to see the client's single reset.
    EXPECT_TRUE(m_link->waitForClientResets(1, 60000));
    EXPECT_EQ(m_link->clientResets(), 1u);
    EXPECT_EQ(stored("20.piz"), readFile(path));
    EXPECT_EQ(emulator().objects().size(), 1u);
}

// A slow link that keeps moving is never cut, however long the whole transfer takes, and pauses
// shorter than the no-progress limit in every attempt do not cut it either. The whole transfer
// is still bounded by the file's size at the floor rate.
TEST_F(OssLinkTest, TheLimitsWatchProgressNotTheWholeTransfer) {
    const std::string path = packFile("21.piz", 400 * 1024);
    LinkFaults faults;
    // 400 KiB at 200 KiB/s takes about two seconds, longer than the 1500 ms limit. The upload
    // still succeeds because the limit measures time without progress.
    faults.bytesPerSecond = 200 * 1024;  // two seconds for the file
    faults.stallAfterBytes = 100 * 1024;
    faults.stallMs = 300;  // in every connection
    m_link->setFaults(faults);
    m_configuration.requestTimeoutMs = 1500;  // shorter than the transfer, longer than the stall
    m_configuration.maxRetries = 0;
    const PutObjectOutcome outcome = linked().PutObject("eye-images", key("21.piz"), path);
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().Code << " " << outcome.error().Message;
    EXPECT_EQ(stored("21.piz"), readFile(path));

    // A bound of a tenth of the link's time: given up, reset, nothing stored.
    emulator().clearObjects();
    m_link->clearFaults();
    faults = LinkFaults();
    faults.bytesPerSecond = 50 * 1024;
    m_link->setFaults(faults);
    // The bound is the size over the floor rate: 400 KiB / 500 KiB/s = 800 ms, with no slack. The
    // link at 50 KiB/s needs about eight seconds, ten times the bound.
    m_configuration.floorBytesPerSecond = 500 * 1024;
    m_configuration.transferSlackMs = 0;
    const PutObjectOutcome bounded = linked().PutObject("eye-images", key("21.piz"), path);
    EXPECT_FALSE(bounded.isSuccess());
    EXPECT_EQ(bounded.error().Code, "ClientError:200028");
    EXPECT_EQ(bounded.error().Message,
              "the attempt outlasted its bound of 800 ms for the file's size");
    // storeUnavailable is false because body bytes did move, so the failure concerns this file
    // rather than the store.
    EXPECT_FALSE(bounded.storeUnavailable());  // the body moved: about this file
    EXPECT_TRUE(m_link->waitForClientResets(1, 60000));
    EXPECT_EQ(m_link->clientResets(), 1u);
    EXPECT_EQ(stored("21.piz"), "");
}

// A reset during the TLS handshake or in the body is the link's doing and is retried; the store
// then holds the file once.
TEST_F(OssLinkTest, ResetsDuringTheHandshakeOrTheBodyAreRetried) {
    const std::string path = packFile("22.piz", 300 * 1024);
    struct Case {
        const char* name;
        bool inHandshake;
        // -1 means the body is never reset. It is used for the handshake case, where the reset
        // comes earlier.
        long long afterBytes;
    } cases[] = {{"handshake", true, -1}, {"body", false, 100 * 1024}};
    for (const Case& c : cases) {
        emulator().clearObjects();
        LinkFaults faults;
        faults.resetInHandshake = c.inHandshake;
        faults.resetAfterBytes = c.afterBytes;
        // The first two connections are reset, so the third attempt succeeds: three in all.
        faults.connections = 2;
        m_link->setFaults(faults);
        const PutObjectOutcome outcome = linked().PutObject("eye-images", key("22.piz"), path);
        ASSERT_TRUE(outcome.isSuccess()) << c.name << ": " << outcome.error().Code;
        EXPECT_EQ(outcome.attempts(), 3) << c.name;
        EXPECT_EQ(stored("22.piz"), readFile(path)) << c.name;
    }
    // Every attempt reset in the handshake: the store could not be reached.
    LinkFaults always;
    always.resetInHandshake = true;
    m_link->setFaults(always);
    m_configuration.maxRetries = 1;
    const PutObjectOutcome failed = linked().PutObject("eye-images", key("23.piz"), path);
    EXPECT_FALSE(failed.isSuccess());
    EXPECT_EQ(failed.attempts(), 2);
    EXPECT_TRUE(failed.storeUnavailable());
}

// A cancel (the client stopping) ends a stalled attempt at once with a reset, and no retry
// follows.
TEST_F(OssLinkTest, ACancelAbandonsTheAttemptWithAReset) {
    const std::string path = packFile("24.piz", 600 * 1024);
    LinkFaults faults;
    faults.stallAfterBytes = 100 * 1024;
    m_link->setFaults(faults);
    // The client watches this flag through the configuration. The thread sets it only once the
    // link reports a stall.
    std::atomic<bool> cancel{false};
    m_configuration.cancel = &cancel;
    // A 600-second limit means the no-progress timeout cannot end the attempt during the test.
    m_configuration.requestTimeoutMs = 600000;  // only the cancel can end it
    std::thread canceller([&] {
        if (m_link->waitForStalls(1, 60000)) {
            cancel = true;
        }
    });
    const PutObjectOutcome outcome = linked().PutObject("eye-images", key("24.piz"), path);
    canceller.join();
    m_link->releaseStalls();
    EXPECT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().Code, "ClientError:200042");
    // One attempt only: a cancel is never followed by a retry.
    EXPECT_EQ(outcome.attempts(), 1);
    EXPECT_TRUE(outcome.storeUnavailable());
    EXPECT_TRUE(m_link->waitForClientResets(1, 60000));
    EXPECT_EQ(m_link->clientResets(), 1u);
    EXPECT_EQ(stored("24.piz"), "");
}

// Never overwrite: the upload carries the signed header; a taken name holding this very file is
// success without a second copy, one holding other bytes is left alone and reported as taken.
TEST_F(OssLinkTest, ATakenNameIsNeverOverwritten) {
    const std::string path = packFile("25.piz", 50 * 1024, 3);
    const PutObjectOutcome first = client().PutObject("eye-images", key("25.piz"), path);
    ASSERT_TRUE(first.isSuccess()) << first.error().Code;
    EXPECT_FALSE(first.foundStored());
    // This is the PUT of the first upload, the only request recorded so far.
    const auto put = emulator().requests().front();
    EXPECT_EQ(put.header("x-oss-forbid-overwrite"), "true");

    // The same bytes again: the store refuses the name, a HEAD shows the object is this file.
    emulator().clearRequests();
    const PutObjectOutcome again = client().PutObject("eye-images", key("25.piz"), path);
    EXPECT_TRUE(again.isSuccess()) << again.error().Code;
    EXPECT_TRUE(again.foundStored());
    EXPECT_EQ(requestsWith("PUT"), 1u);
    EXPECT_EQ(requestsWith("HEAD"), 1u);

    // Another device's object under the name: kept, and the file needs another name.
    const std::string theirs = mixedBytes(70 * 1024, 9);
    // Bytes of another size and seed are placed straight into the store under the name, standing
    // for another device's object.
    emulator().putObject("eye-images", key("26.piz"), theirs);
    const std::string other = packFile("26.piz", 50 * 1024, 4);
    const PutObjectOutcome taken = client().PutObject("eye-images", key("26.piz"), other);
    EXPECT_FALSE(taken.isSuccess());
    EXPECT_TRUE(taken.nameTaken());
    EXPECT_FALSE(taken.storeUnavailable());
    EXPECT_EQ(taken.error().Code, "FileAlreadyExists");
    // A taken name is reported after one attempt, and the stored bytes stay as they were.
    EXPECT_EQ(taken.attempts(), 1);
    EXPECT_EQ(stored("26.piz"), theirs);
}

}  // namespace
}  // namespace oss
}  // namespace corvane
