// Marks the simulated library's exports: the tracking library's entry points and the test
// control interface. Everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define TRAKORA_SIM_EXPORT extern "C" __declspec(dllexport)
#else
#define TRAKORA_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif
