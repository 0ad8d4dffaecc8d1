// A tracking library that has only some of the entry points, for the module's handling of
// missing ones. It records each call it receives.
#pragma once

#include "trakora_api.h"

// Marks the stub's exports; everything else stays inside it.
#if defined(_WIN32)
#define STUB_TRAKORA_EXPORT extern "C" __declspec(dllexport)
#else
#define STUB_TRAKORA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" {

struct StubTrakoraCall {
    char name[48];
    int ints[3];
    int intCount;
    char text[512];  // the folder given to _Q_CALL_init_sdk
    // The coefficient block given to _Q_CALL_start_tracking.
    unsigned char block[trakora::kCoefficientBlockSize];
};

int stubTrakoraCallCount(void);
// Copies call `index` into `out`; -1 when there is no such call.
int stubTrakoraGetCall(int index, struct StubTrakoraCall* out);
}
