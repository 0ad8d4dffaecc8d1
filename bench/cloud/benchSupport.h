// Helpers shared by the cloud client's benchmarks: the run's environment in a private folder, the
// cloud service emulator, a fixed machine identifier, running a program such as curl or zip, and
// timing two sides of a paired benchmark in alternation, and printing ratios after the table.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cloud_emulator/CloudEmulator.h"

extern char** environ;

namespace cloud_bench {

// One environment for the whole run, made on first use in a private temporary folder that is
// removed with it. Derived builds on dir (empty when the folder could not be made) and sets ready
// once it can serve the benchmarks.
template <typename Derived>
class RunEnvironment {
  public:
    std::string dir;
    bool ready = false;

    static Derived& get() {
        static Derived environment;
        return environment;
    }

    // The environment for a benchmark that needs it; null, with the benchmark skipped, when it
    // could not be set up.
    static Derived* forBenchmark(benchmark::State& state) {
        Derived& environment = get();
        if (!environment.ready) {
            state.SkipWithError(environment.m_notReady);
            return nullptr;
        }
        return &environment;
    }

    RunEnvironment(const RunEnvironment&) = delete;
    RunEnvironment& operator=(const RunEnvironment&) = delete;

  protected:
    // folderPrefix names the folder; notReady is the skipped benchmarks' error.
    explicit RunEnvironment(const char* folderPrefix,
                            const char* notReady = "environment not ready")
        : m_notReady(notReady) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(folderPrefix) + "-XXXXXX"))
                .string();
        if (mkdtemp(pattern.data()) != nullptr) {
            dir = pattern;
        }
    }
    ~RunEnvironment() {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

  private:
    const char* m_notReady;
};

// An emulator on an ephemeral loopback port that writes its authority's certificate to caBundle;
// null when it could not start.
inline std::unique_ptr<cloud_emulator::CloudEmulator> startEmulator(const std::string& caBundle) {
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = caBundle;
    auto emulator = std::make_unique<cloud_emulator::CloudEmulator>(options);
    if (!emulator->start()) {
        return nullptr;
    }
    return emulator;
}

// A fixed machine identifier written into folder, and the settings member that points the client
// at it, so a run does not depend on the system having one.
inline std::string useFixedMachineId(const std::string& folder) {
    std::ofstream(folder + "/machine-id") << "be0cbe0cbe0cbe0cbe0cbe0cbe0cbe0c\n";
    return "\"machineIdFile\":\"" + folder + "/machine-id\"";
}

// Runs a program (looked up in PATH) to its end, in directory unless that is empty and with its
// standard output on outputFd unless that is negative; true when it exits with 0.
inline bool runProgram(const std::vector<std::string>& arguments,
                       const std::string& directory = std::string(), int outputFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    const bool ok = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                    waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Time spent on one side of a paired benchmark.
struct SideTimes {
    double seconds = 0;
    double cpuSeconds = 0;  // CPU time of the whole process: client and emulator threads
    // CPU time of the calling thread alone: the client's share when the work runs on the caller's
    // thread and the emulator on its own threads.
    double threadCpuSeconds = 0;
};

// Runs `a` and `b` once each, `a` first when aFirst (callers alternate it, so neither side always
// runs on the other's warm caches and load from elsewhere falls on both alike), and adds each
// one's wall-clock and process CPU time to its own total.
template <typename A, typename B>
void runPair(bool aFirst, A&& a, B&& b, SideTimes& aTimes, SideTimes& bTimes) {
    for (int side = 0; side < 2; ++side) {
        const bool doA = (side == 0) == aFirst;
        const double cpuStart = processCpuSeconds();
        const double threadCpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (doA) {
            a();
        } else {
            b();
        }
        SideTimes& times = doA ? aTimes : bTimes;
        times.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.cpuSeconds += processCpuSeconds() - cpuStart;
        times.threadCpuSeconds += threadCpuSeconds() - threadCpuStart;
    }
}

// Keeps each benchmark's real time per iteration and its counters, so the ratios can be printed
// after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
                for (const auto& counter : run.counters) {
                    m_counters[run.benchmark_name() + "/" + counter.first] = counter.second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const char* label, const std::string& measured, const std::string& floor,
                    double goal) const {
        const auto a = find(measured);
        const auto b = find(floor);
        if (a > 0 && b > 0) {
            std::printf("%-44s %6.3fx%s\n", label, a / b,
                        goal > 0 ? (a / b <= goal ? "  (goal met)" : "  (goal missed)") : "");
        }
    }

    void printCounter(const char* label, const std::string& benchmark, const std::string& counter,
                      double goal) const {
        for (const auto& entry : m_counters) {
            if (entry.first.rfind(benchmark, 0) == 0 && entry.first.size() > counter.size() &&
                entry.first.compare(entry.first.size() - counter.size(), counter.size(), counter) ==
                    0) {
                std::printf("%-44s %6.3fx%s\n", label, entry.second,
                            entry.second <= goal ? "  (goal met)" : "  (goal missed)");
                return;
            }
        }
    }

  private:
    double find(const std::string& prefix) const {
        for (const auto& entry : m_seconds) {
            if (entry.first == prefix || entry.first == prefix + "/real_time") {
                return entry.second;
            }
        }
        return 0;
    }
    std::map<std::string, double> m_seconds;
    std::map<std::string, double> m_counters;
};

}  // namespace cloud_bench
