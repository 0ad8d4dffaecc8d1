#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "imgTrx/threadPriority.h"

namespace corvane {

namespace {

// Linux keeps a nice value per thread: 10 is the usual background level, far below the frame
// loop's 0 yet not starved by it (19 would get under 2 % of a core a normal thread keeps busy).
constexpr int kBackgroundNice = 10;

// The kernel's I/O priority encoding (linux/ioprio.h): best-effort class at its lowest level.
// The idle class would wait for ever behind a disk that is never quiet.
constexpr int kIoprioWhoProcess = 1;  // a thread id is a "process" to the call
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioLowestLevel = 7;

}  // namespace

bool enterBackgroundPriority() {
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    const bool cpu = setpriority(PRIO_PROCESS, thread, kBackgroundNice) == 0;
    const bool io =
        syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(thread),
                (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel) == 0;
    return cpu && io;
}

}  // namespace corvane
