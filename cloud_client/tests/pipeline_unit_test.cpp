// The pipeline's small units on their own: the worker-thread pattern with a worker the test holds
// mid-work, and the whole-file operations on a real temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fileContents.h"
#include "imgTrx/workerThread.h"
#include "log/LogFile.h"
#include "testSupport.h"

namespace corvane {
namespace {

using corvane_test::fopenErrno;
using corvane_test::readFile;
using corvane_test::TempDir;
using corvane_test::writeFile;

// A latch-like hand-over between the test and a worker: one side waits for a count, the other
// adds to it. Never times out by itself; ctest's limit guards against a hang.
class Counter {
  public:
    // Only the lock orders the increment with waitFor's check. notify_all wakes every waiter,
    // since the test and the worker may each be waiting on different targets.
    void add() {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_value;
        m_changed.notify_all();
    }
    // Waits for at least value rather than exactly value. A count that has already passed the
    // target returns at once, so an add made before the wait starts is never lost.
    void waitFor(int value) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_value >= value; });
    }
    int value() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_value;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_value = 0;
};

// doWork announces each run, then waits until the test lets that run finish.
class HeldWorker final : public CWorkerThread {
  public:
    // m_results[n] is what run n returns. Runs past the end of the list return 0, so the default
    // empty list makes every run return 0.
    explicit HeldWorker(std::vector<int> results = {}) : m_results(std::move(results)) {}
    // stopThread runs in this body, while the Counter members that doWork uses still exist;
    // members are destroyed only after it returns.
    ~HeldWorker() override { stopThread(); }

    Counter started;   // runs begun
    Counter allowed;   // runs the test let finish
    Counter finished;  // runs ended

  protected:
    // Only this thread adds to started, so reading and then adding gives each run its own number.
    // Run 0 waits for allowed to reach 1 and run 1 waits for 2, so each allowed.add() releases
    // exactly the next run in order.
    int doWork() override {
        const int run = started.value();
        started.add();
        allowed.waitFor(run + 1);
        finished.add();
        return run < static_cast<int>(m_results.size()) ? m_results[run] : 0;
    }

  private:
    std::vector<int> m_results;
};

// Three notifications arrive while the first run is held. If each one queued a run, a third run
// would start and block, because allowed stops at 2. started staying at 2 shows they merged into
// one.
TEST(WorkerThread, NotificationsDuringWorkGiveExactlyOneMoreRun) {
    HeldWorker worker;
    worker.start();
    worker.notify();
    worker.started.waitFor(1);
    for (int i = 0; i < 3; ++i) {
        worker.notify();  // while the first run is held
    }
    worker.allowed.add();
    worker.started.waitFor(2);
    worker.allowed.add();
    worker.finished.waitFor(2);
    worker.stop();
    EXPECT_EQ(worker.started.value(), 2);
}

TEST(WorkerThread, StopWaitsForTheRunningWorkAndIsIdempotent) {
    HeldWorker worker;
    worker.stop();  // never started: nothing
    worker.start();
    worker.notify();
    worker.started.waitFor(1);
    // -1 tells "stopper never wrote" apart from any real count; the value is read only after join.
    int finishedWhenStopReturned = -1;
    // stop is called from another thread while the run is held, so it can only return once
    // allowed.add() below lets that run end; the finished count seen just after it must then be 1.
    std::thread stopper([&] {
        worker.stop();
        finishedWhenStopReturned = worker.finished.value();
    });
    worker.allowed.add();
    stopper.join();
    EXPECT_EQ(finishedWhenStopReturned, 1);
    EXPECT_FALSE(worker.isRunning());
    worker.stop();
    EXPECT_EQ(worker.started.value(), 1);
}

// The first run returns m_results[0], which is -1; the run after the restart returns m_results[1],
// which is 0.
TEST(WorkerThread, ANegativeResultEndsTheThreadUntilTheNextStart) {
    HeldWorker worker({-1, 0});
    worker.start();
    worker.notify();
    worker.started.waitFor(1);
    worker.allowed.add();
    worker.finished.waitFor(1);
    worker.notify();  // the thread has ended (or is ending): never taken
    worker.stop();
    EXPECT_EQ(worker.started.value(), 1);

    worker.start();  // a fresh thread takes notifications again
    worker.notify();
    worker.started.waitFor(2);
    worker.allowed.add();
    worker.finished.waitFor(2);
    worker.stop();
    EXPECT_EQ(worker.started.value(), 2);
}

// The run is released before reset; the destructor then has only a finished run to wait for, not
// one held forever.
TEST(WorkerThread, DestroyingARunningWorkerStopsIt) {
    auto worker = std::make_unique<HeldWorker>();
    worker->start();
    worker->notify();
    worker->started.waitFor(1);
    worker->allowed.add();
    worker.reset();  // joins after the run
}

class FileContentsTest : public ::testing::Test {
  protected:
    // The shared log is opened inside this test's temporary folder, so log() sees only the lines
    // this test caused.
    void SetUp() override {
        ASSERT_EQ(CLogFile::instance().open(m_dir.path() + "/", "Corvane.log"), 0);
    }
    // Closed here, before m_dir is destroyed with the log file inside it.
    void TearDown() override { CLogFile::instance().close(); }
    std::vector<std::string> log() const {
        return corvane_test::logMessages(readFile(m_dir.file("Corvane.log")));
    }

    TempDir m_dir;
};

// put writes 4 bytes and append adds 3, giving 7. Appending to new.bin, which did not exist,
// creates it. A successful put or append writes no log line; only the two get calls do.
TEST_F(FileContentsTest, PutAppendAndGetRoundTripTheExactBytes) {
    const std::string path = m_dir.file("a.bin");
    const unsigned char first[] = {0, 1, 2, 0xff};
    const unsigned char second[] = {'\n', '\r', 0};
    ASSERT_TRUE(putBinaryFileContents(path, first, sizeof first));
    ASSERT_TRUE(appendBinaryFileContents(path, second, sizeof second));
    ASSERT_TRUE(appendBinaryFileContents(m_dir.file("new.bin"), second, sizeof second));
    int32_t length = -1;
    std::shared_ptr<unsigned char> bytes = getBinaryFileContents(path, length);
    ASSERT_EQ(length, 7);
    EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + length),
              (std::vector<unsigned char>{0, 1, 2, 0xff, '\n', '\r', 0}));
    ASSERT_TRUE(putBinaryFileContents(path, second, 1));  // truncates
    bytes = getBinaryFileContents(path, length);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(readFile(m_dir.file("new.bin")), std::string("\n\r\0", 3));
    EXPECT_EQ(log(), (std::vector<std::string>{"getBinaryFileContents name = " + path,
                                               "getBinaryFileContents name = " + path}));
}

// Each path fails for its own reason: a name with a line feed that fopen cannot open, a file of 0
// bytes, and a sparse file one byte over kMaxReadableFileSize. All three must give null and set
// length to 0.
TEST_F(FileContentsTest, UnopenableEmptyAndOversizedFilesGiveNoData) {
    const std::string missing = m_dir.file("missing\n.bin");
    const std::string empty = m_dir.file("empty.bin");
    const std::string huge = m_dir.file("huge.bin");
    writeFile(empty, "");
    writeFile(huge, "");
    std::filesystem::resize_file(huge, kMaxReadableFileSize + 1);  // sparse: nothing written
    for (const std::string& path : {missing, empty, huge}) {
        int32_t length = -1;
        EXPECT_FALSE(getBinaryFileContents(path, length)) << path;
        EXPECT_EQ(length, 0) << path;
    }
    const unsigned char byte = 1;
    EXPECT_FALSE(putBinaryFileContents(m_dir.file("no/such/folder"), &byte, 1));
    EXPECT_FALSE(appendBinaryFileContents(m_dir.file("no/such/folder"), &byte, 1));
    // The log shows the line feed in the name as the four characters \x0A, not as a raw line
    // break.
    const std::string escaped = m_dir.file("missing\\x0A.bin");
    const std::string noFolder = m_dir.file("no/such/folder");
    const std::string notFound = " can not be opened.rrno = 2 reason = No such file or directory ";
    // POSIX takes a line feed as part of a name, so the file is merely missing; Windows refuses
    // the name itself, with an error of its own.
    const int refused = fopenErrno(missing, "r");
    const std::string missingReason = " can not be opened.rrno = " + std::to_string(refused) +
                                      " reason = " + std::strerror(refused) + " ";
    // Each get first logs its name. The unopenable file adds an open failure, the empty file adds
    // nothing more, and the huge file adds a size line. The failed put and append each log one
    // open failure.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "getBinaryFileContents name = " + escaped,
                         "The file  " + escaped + missingReason,
                         "getBinaryFileContents name = " + empty,
                         "getBinaryFileContents name = " + huge,
                         "getBinaryFileContents: the file " + huge + " is too large to be read",
                         "The file  " + noFolder + notFound,
                         "The file  " + noFolder + notFound,
                     }));
}

// With working folder "/w/", only names ending in .piz with a non-empty stem qualify, at any
// depth. Any ".." segment fails, with either separator. "/wx/" fails too, since it only shares a
// text prefix.
TEST(PackFilePath, OnlyPacksInsideTheWorkingDirectory) {
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {"/w/AK/123.piz", true},
        {"/w/123.piz", true},
        {"/w//123.piz", true},
        {"/w/AK/sub/1.piz", true},
        {"/w/AK/123.piz.part", false},
        {"/w/../etc/x.piz", false},
        {"/w/AK/..\\..\\x.piz", false},
        {"/w/AK/../1.piz", false},
        {"/wx/AK/1.piz", false},
        {"/etc/passwd", false},
        {"/w/.piz", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPackFileOf("/w/", c.path), c.expected) << c.path;
    }
    // An empty working folder refuses even a bare pack name.
    EXPECT_FALSE(isPackFileOf("", "1.piz"));
}

}  // namespace
}  // namespace corvane
