// The pipeline's worker threads give way to the caller's frame loop: once the loaded library is
// initialised, its three workers run below normal CPU priority (nice 10) and at the lowest
// best-effort I/O level, while the caller's own thread keeps its priority. Read from the kernel's
// view of each thread of this process.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipelineSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane_test;

struct ThreadPriority {
    int nice = 0;
    int ioPriority = 0;  // the kernel's encoding: class << 13 | level
};

// The threads of this process with their priorities.
std::vector<ThreadPriority> threadPriorities() {
    std::vector<ThreadPriority> threads;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        // Fields after the command, which ends with the last ')': state is field 3, nice 19.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int number = 3; number <= 19 && fields >> field; ++number) {
        }
        const int tid = std::stoi(task.path().filename().string());
        threads.push_back({std::stoi(field), static_cast<int>(syscall(SYS_ioprio_get, 1, tid))});
    }
    return threads;
}

// Threads below normal CPU priority (nice 10) and at the lowest best-effort I/O level.
size_t backgroundThreads() {
    constexpr int kBestEffortLowest = 2 << 13 | 7;
    size_t count = 0;
    for (const ThreadPriority& thread : threadPriorities()) {
        count += thread.nice == 10 && thread.ioPriority == kBestEffortLowest ? 1 : 0;
    }
    return count;
}

TEST(WorkerPriorityTest, TheWorkersRunAtBackgroundPriorityAndTheCallerKeepsItsOwn) {
    LoadedPipeline lib(CORVANE_LIBRARY_PATH);
    ASSERT_TRUE(lib.client.loaded()) << lib.client.error();
    TempDir work;
    writeFile(work.file("corvane.json"), "{\"accessKey\":\"AK-priority\"}");
    ASSERT_EQ(backgroundThreads(), 0u);
    ASSERT_EQ(lib.init(work.path().c_str()), 0);
    // Each worker lowers itself as its thread starts.
    ASSERT_TRUE(waitUntil([] { return backgroundThreads() == 3; }));
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), 0);
    lib.release();
    EXPECT_EQ(backgroundThreads(), 0u) << "the workers end with the release";
}

}  // namespace
