// Exports _Q_CALL_init_sdk, _Q_CALL_start_tracking and _Q_CALL_release only.
#include "stub_trakora.h"

#include <cstring>
#include <mutex>

namespace {

// Up to 64 calls are logged; once the log is full, later calls go unrecorded but still return 0.
constexpr int kMaxCalls = 64;
// Every export and reader takes this lock, so calls on library threads and the test's reads never
// interleave.
std::mutex g_lock;
StubTrakoraCall g_calls[kMaxCalls];
int g_count = 0;

StubTrakoraCall* record(const char* name) {
    if (g_count == kMaxCalls) {
        return nullptr;
    }
    StubTrakoraCall* call = &g_calls[g_count++];
    // Zeroing the slot leaves unused fields at zero, and copying at most size-1 bytes keeps each
    // string terminated.
    std::memset(call, 0, sizeof *call);
    std::strncpy(call->name, name, sizeof call->name - 1);
    return call;
}

}  // namespace

STUB_TRAKORA_EXPORT int _Q_CALL_init_sdk(const char* toolsFolder, int a, int b) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (StubTrakoraCall* call = record("_Q_CALL_init_sdk")) {
        // A folder longer than 511 bytes is cut off there.
        std::strncpy(call->text, toolsFolder, sizeof call->text - 1);
        call->ints[0] = a;
        call->ints[1] = b;
        call->intCount = 2;
    }
    return 0;
}

STUB_TRAKORA_EXPORT int _Q_CALL_start_tracking(int eye, void* block) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (StubTrakoraCall* call = record("_Q_CALL_start_tracking")) {
        call->ints[0] = eye;
        call->intCount = 1;
        // Copies a whole coefficient block, so the caller's block must hold at least that many
        // bytes.
        std::memcpy(call->block, block, sizeof call->block);
    }
    return 0;
}

STUB_TRAKORA_EXPORT int _Q_CALL_release() {
    std::lock_guard<std::mutex> hold(g_lock);
    record("_Q_CALL_release");
    return 0;
}

STUB_TRAKORA_EXPORT int stubTrakoraCallCount(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_count;
}

STUB_TRAKORA_EXPORT int stubTrakoraGetCall(int index, StubTrakoraCall* out) {
    std::lock_guard<std::mutex> hold(g_lock);
    // An index outside the recorded calls returns -1 and leaves `out` untouched.
    if (index < 0 || index >= g_count) {
        return -1;
    }
    *out = g_calls[index];
    return 0;
}
