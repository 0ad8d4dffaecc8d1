// What CImgTrxMgr::init hands each pipeline worker: the working directory, the settings the
// workers use as they were when the pipeline started, the clock and the upload worker's policy. A
// worker reads nothing else from outside, so a test builds exactly the context it needs. The
// upload queue is the one shared connection of CDBTools, opened by CImgTrxMgr::init before any
// worker starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "ossClient/OssClient.h"

namespace corvane {

// How the upload worker stores packs and when it tries again by itself. The defaults are the
// shipped behaviour.
struct UploadPolicy {
    oss::ClientConfiguration storage;  // limits and retries of one storage request
    // Delays between passes while packs wait: the first, doubling up to the longest; each one
    // drawn at random from its upper half so many devices do not retry in step.
    std::chrono::milliseconds firstRetryDelay = std::chrono::minutes(1);
    std::chrono::milliseconds longestRetryDelay = std::chrono::hours(1);
};

// The settings the workers use.
struct PipelineSettings {
    std::string accessKey;  // names the pack folder; goes with every pack
    std::string sn;         // the device serial number; goes with every pack
    std::string cloudApiHost;
    int64_t uploadRateLimitKbps = 0;  // 0: no cap
};

struct WorkerContext {
    std::string workingDir;  // ends in "/"
    // Whether the upload queue is open and set up, kept by CImgTrxMgr (false after an opening or
    // a set-up that failed, true once it succeeds). Null: the queue is taken as open when its
    // connection is (a test that opens the connection itself).
    std::shared_ptr<const std::atomic<bool>> queueReady;
    PipelineSettings settings;
    // Seconds since 1970-01-01 UTC: the packs' names and time stamps.
    std::function<int64_t()> now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    UploadPolicy uploadPolicy;
};

}  // namespace corvane
