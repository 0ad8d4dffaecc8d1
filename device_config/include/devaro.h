// Device configuration library: five entry points that report a device as found and otherwise
// do nothing. Stateless; every function may be called from any thread at any time.
#pragma once

#if defined(_WIN32)
#if defined(DEVARO_BUILDING)
#define DEVARO_EXPORT __declspec(dllexport)
#else
#define DEVARO_EXPORT __declspec(dllimport)
#endif
#else
#define DEVARO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Sets both flags to true and returns 0. A null pointer is skipped; the other flag is still set.
DEVARO_EXPORT int FindDevice(bool* first, bool* second);

// The callers declare their own parameter lists for these four; whatever they pass is ignored.
// Each returns 0, writes nothing, keeps nothing and never calls back.
DEVARO_EXPORT int GetFirmwareVersion(...);
DEVARO_EXPORT int GetSerialNumber(...);
DEVARO_EXPORT int PeriodicPowerSignal(...);
DEVARO_EXPORT int RegisterFirmwareUpdateCallback(...);

}  // extern "C"
