#include <windows.h>

#include "imgTrx/threadPriority.h"

namespace corvane {

bool enterBackgroundPriority(BackgroundLevel /*level*/) {
    // Background mode lowers the thread's scheduling priority and its I/O and memory priority
    // together, to the lowest levels that still run when the machine has time to spare; it applies
    // to the calling thread only and lasts until the thread ends. Both levels get it.
    return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != FALSE;
}

}  // namespace corvane
