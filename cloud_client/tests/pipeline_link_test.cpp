// The upload worker on a faulty link (the emulator's FaultyLink between the client and the object
// store), with its limits and retry delays shortened through the worker's own policy: an attempt
// that stops moving is given up and reset, waiting packs are tried again without a notification,
// and a release abandons a transfer that would hold it. Faults trigger on byte counts and hand
// over to the test; nothing waits on the clock's luck.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "CertMgr/CCertMgr.h"
#include "CertMgr/CertMgr.h"
#include "cloud_emulator/FaultyLink.h"
#include "imgTrx/workerContext.h"
#include "pipelineSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using cloud_emulator::Fault;
using cloud_emulator::FaultyLink;
using cloud_emulator::LinkFaults;
using namespace corvane_test;

constexpr char kKey[] = "AK-link-3";
constexpr char kSerial[] = "SN-link";

class PipelineLinkTest : public SharedCloudTest<kKey> {
  protected:
    void SetUp() override {
        m_process.enter();
        cloud().reset();
        m_link = std::make_unique<FaultyLink>("127.0.0.1", emulator().port());
        std::string error;
        ASSERT_TRUE(m_link->start(&error)) << error;
        emulator().setStorageEndpoint(m_link->endpoint());
        m_policy.storage.requestTimeoutMs = 1000;
        m_policy.storage.retryBaseDelayMs = 1;
    }
    void TearDown() override {
        m_link->releaseStalls();
        corvane_release();
        emulator().setStorageEndpoint("");
        m_link.reset();
        m_process.leave();
    }

    // The client's initialisation, its pipeline given the test's upload policy.
    int init() {
        writeFile(m_work.file("corvane.json"), cloud().settings(kSerial));
        return CCertMgr::obtain()->init(m_work.path().c_str(), m_policy);
    }
    int notify() {
        CalibInfo info = calibration("v", 0.5f, 0.95f);
        return corvane_Calibration_Complete_Notify(&info);
    }
    std::vector<cloud_emulator::RecordedRequest> registrations() const {
        return emulator().requestsTo(cloud_emulator::kEyeImageRecordPath);
    }
    std::string log() const { return readFile(m_work.file("Corvane.log")); }
    QueueDb queue() const { return QueueDb(m_work.file(".load")); }

    // Runs release on its own thread; false when it has not returned within the hang guard.
    static bool releaseReturns() {
        auto released = std::async(std::launch::async, [] { corvane_release(); });
        return released.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

    UploadPolicy m_policy;
    std::unique_ptr<FaultyLink> m_link;
    TempDir m_work;
    ProcessDirectory m_process;
};

// The first attempt stalls for good well into the body: it is given up after the no-progress
// limit with a reset, so its body never completes at the store, and the next attempt stores the
// pack. Every object the store holds is a registered one.
TEST_F(PipelineLinkTest, AStalledAttemptIsResetAndTheNextOneStoresThePack) {
    LinkFaults faults;
    faults.stallAfterBytes = 64 * 1024;
    faults.connections = 1;
    m_link->setFaults(faults);
    writeTree(m_work.file("armeabi"), {{"a.bmp", noiseBytes(300 * 1024, 41)}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }));
    ASSERT_TRUE(releaseReturns());
    EXPECT_TRUE(m_link->waitForClientResets(1, 60000));
    const auto objects = emulator().objects();
    ASSERT_EQ(objects.size(), 1u);
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(registrations()[0].body, body));
    EXPECT_EQ(objects[0].key, body["fileName"].asString());
}

// Packs left waiting by a failed pass are tried again after the retry delay, without a new
// calibration, until they are stored.
TEST_F(PipelineLinkTest, WaitingPacksAreTriedAgainWithoutANotification) {
    m_policy.firstRetryDelay = std::chrono::milliseconds(50);
    m_policy.longestRetryDelay = std::chrono::milliseconds(200);
    emulator().setFault(cloud_emulator::kStorageCredentialsPath, Fault::httpStatus(500).times(2));
    writeTree(m_work.file("armeabi"), {{"a.bmp", imageBytes(2000, 42)}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return queue().uploads().empty(); }));
    ASSERT_TRUE(releaseReturns());
    EXPECT_EQ(countMessages(log(), "will retry the waiting files"), 2u) << log();
    EXPECT_EQ(countMessages(log(), "files wait, next try in"), 2u);
    EXPECT_EQ(emulator().objects().size(), 1u);
}

// A release neither waits for a transfer on a stalled link nor for the next retry: the transfer
// is abandoned with a reset, and the pack waits, whole, for the next start.
TEST_F(PipelineLinkTest, ReleaseAbandonsAStalledTransferAndAPendingRetry) {
    m_policy.storage.requestTimeoutMs = 600000;  // only the release can end the attempt
    m_policy.firstRetryDelay = std::chrono::minutes(10);
    LinkFaults faults;
    faults.stallAfterBytes = 64 * 1024;
    m_link->setFaults(faults);
    writeTree(m_work.file("armeabi"), {{"a.bmp", noiseBytes(300 * 1024, 43)}});
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(m_link->waitForStalls(1, 60000));
    ASSERT_TRUE(releaseReturns());
    EXPECT_TRUE(m_link->waitForClientResets(1, 60000));
    EXPECT_TRUE(emulator().objects().empty());
    EXPECT_TRUE(registrations().empty());
    auto rows = queue().uploads();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].flag, 0);
    EXPECT_TRUE(fs::exists(rows[0].fileName));

    // The start plans a retry for the waiting pack and so does a failed pass, ten minutes away;
    // the release does not wait for it.
    m_link->clearFaults();
    emulator().setFault(cloud_emulator::kStorageCredentialsPath, Fault::httpStatus(500));
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(notify(), 0);
    ASSERT_TRUE(waitUntil([&] { return countMessages(log(), "files wait, next try in") == 2; }));
    ASSERT_TRUE(releaseReturns());
    EXPECT_EQ(queue().uploads().size(), 2u);
}

}  // namespace
}  // namespace corvane
