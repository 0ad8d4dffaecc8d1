// The one export macro of Glidemere. Everything the library does not mark with it stays hidden.
#pragma once

#if defined(_WIN32)
#if defined(GLIDEMERE_BUILDING)
#define GLIDEMERE_EXPORT __declspec(dllexport)
#else
#define GLIDEMERE_EXPORT __declspec(dllimport)
#endif
#else
#define GLIDEMERE_EXPORT __attribute__((visibility("default")))
#endif
