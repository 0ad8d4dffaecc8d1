// Load and soak: periods of initialise, eight threads exchanging calibrations with the emulator at
// once, release. The release runs only once every exchange of its period has returned, as the
// contract asks (it takes no lock, so nothing may run beside it). Memory and open descriptors must
// stay flat from the first period to the last.
//
// CORVANE_SOAK_SECONDS sets the length (CI: a few seconds; the long mode: 60).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CertMgr/CertMgr.h"
#include "cloud_emulator/CloudEmulator.h"
#include "pipelineSupport.h"
#include "test_support/environment.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

namespace fs = std::filesystem;
using cloud_emulator::CloudEmulator;
using namespace corvane_test;

constexpr char kKey[] = "AK-soak";
constexpr int kThreads = 8;
constexpr int kExchangesPerThread = 4;

// One exchange; true when the answer is the emulator's for these bytes.
bool exchange(const std::string& url, unsigned seed, int compress) {
    StCalibData record{};
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "P-soak");
    const std::string bytes = imageBytes(200 + seed % 300, seed);
    std::shared_ptr<unsigned char> data(new unsigned char[bytes.size()],
                                        std::default_delete<unsigned char[]>());
    std::memcpy(data.get(), bytes.data(), bytes.size());
    record.data = data;
    record.dataLength = static_cast<int32_t>(bytes.size());
    if (corvane_Send_Calibration_Data(url.c_str(), &record, compress) != 0) {
        return false;
    }
    const std::vector<unsigned char> expected =
        CloudEmulator::calibrationAnswer(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return record.respDataLength == static_cast<int32_t>(expected.size()) &&
           std::memcmp(record.respData.get(), expected.data(), expected.size()) == 0;
}

TEST(CorvaneSoakTest, PeriodsOfParallelExchangesStayFlat) {
    TempDir shared;
    TempDir work;
    writeFile(shared.file("machine-id"), "0a1b2c3d4e5f60718293a4b5c6d7e8f9\n");
    test_support::CurrentDirectory cwd(work.path());
    cloud_emulator::EmulatorOptions options = bundleAt(shared.file("ca.pem"));
    options.accessKey = kKey;
    CloudEmulator emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.start(&error)) << error;
    writeFile(work.file("corvane.json"),
              std::string("{\"accessKey\":\"") + kKey + "\",\"sn\":\"SN-soak\",\"caBundle\":\"" +
                  jsonEscaped(shared.file("ca.pem")) + "\",\"machineIdFile\":\"" +
                  jsonEscaped(shared.file("machine-id")) + "\"}");
    const char* configured = std::getenv("CORVANE_SOAK_SECONDS");
    const auto length = std::chrono::seconds(configured != nullptr ? std::atoi(configured) : 6);
    const std::string url = emulator.calibrationUrl();

    const auto end = std::chrono::steady_clock::now() + length;
    long long firstRss = 0;
    long long firstFds = 0;
    long long lastRss = 0;
    long long lastFds = 0;
    int periods = 0;
    std::atomic<int> failures{0};
    std::atomic<int> exchanges{0};
    do {
        ASSERT_EQ(corvane_init(work.path().c_str()), 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kExchangesPerThread; ++i) {
                    const unsigned seed = static_cast<unsigned>(periods * 1000 + t * 10 + i);
                    if (!exchange(url, seed, i % 2)) {
                        ++failures;
                    }
                    ++exchanges;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        corvane_release();
        emulator.clearRequests();  // the emulator's record is not the client's memory
        fs::remove(work.file("Corvane.log"));
        ++periods;
        lastRss = residentBytes() / 1024;
        lastFds = openHandleCount();
        if (periods == 1) {
            firstRss = lastRss;
            firstFds = lastFds;
        }
    } while (std::chrono::steady_clock::now() < end);

    std::printf("soak: %d periods, %d exchanges, RSS %lld KiB -> %lld KiB, handles %lld -> %lld\n",
                periods, exchanges.load(), firstRss, lastRss, firstFds, lastFds);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(periods, 2);
    // Generous: allocator caches grow a little. Under the sanitizers resident memory says nothing:
    // the address sanitizer keeps freed blocks in a quarantine of up to 256 MiB, and the thread
    // sanitizer keeps state for every thread it has seen and every address touched, which grows
    // with the run. The address sanitizer's leak checker watches the same code instead.
    if (!kSanitizer) {
        EXPECT_LT(lastRss - firstRss, 32 * 1024) << "memory grows from period to period";
    }
    EXPECT_GE(lastRss, 0) << "no resident memory figure";
    EXPECT_GE(lastFds, 0) << "no count of open handles";
    EXPECT_LE(lastFds, firstFds + 2) << "descriptors leak from period to period";
}

}  // namespace
