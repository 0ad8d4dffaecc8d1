#include <windows.h>

#include "imgTrx/threadPriority.h"

namespace corvane {

bool enterBackgroundPriority() {
    // Background mode lowers the thread's scheduling priority and its I/O and memory priority
    // together; it applies to the calling thread only and lasts until the thread ends.
    return SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN) != FALSE;
}

}  // namespace corvane
