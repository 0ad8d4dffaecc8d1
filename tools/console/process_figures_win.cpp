/*
 * Takes this process's figures from the Windows process APIs, giving -1 when a call fails.
 */
#include <windows.h>

// After windows.h, whose types it uses.
#include <psapi.h>

#include "process_figures.h"

namespace console {

long openDescriptors() {
    DWORD handles = 0;
    // The count covers every kind of handle the process holds, not only files.
    return GetProcessHandleCount(GetCurrentProcess(), &handles) ? static_cast<long>(handles) : -1;
}

long long residentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return -1;
    }
    return static_cast<long long>(counters.WorkingSetSize);
}

long processId() {
    return static_cast<long>(GetCurrentProcessId());
}

}  // namespace console
