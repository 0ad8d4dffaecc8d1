// The one export macro of the device module. Everything the module does not mark with it stays
// inside the shared object.
#pragma once

#if defined(_WIN32)
#if defined(TESVION_BUILDING)
#define TESVION_EXPORT __declspec(dllexport)
#else
#define TESVION_EXPORT __declspec(dllimport)
#endif
#else
#define TESVION_EXPORT __attribute__((visibility("default")))
#endif
