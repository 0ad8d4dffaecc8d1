#include <windows.h>

#include "imgTrx/addressSpace.h"

namespace corvane {

void* reserveAddressSpace(std::size_t bytes) {
    // Reservations start on the allocation granularity (64 KiB); a step's alignment is not
    // needed where no large pages are used.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commitAddressSpace(void* base, std::size_t from, std::size_t to) {
    // Committed pages are zero-filled and enter the working set only when first touched.
    return VirtualAlloc(static_cast<char*>(base) + from, to - from, MEM_COMMIT, PAGE_READWRITE) !=
           nullptr;
}

void preferLargePages(void* /*base*/, std::size_t /*from*/, std::size_t /*to*/) {
    // Large pages need a privilege that a library cannot count on; ordinary pages it is.
}

void releaseAddressSpace(void* base, std::size_t /*bytes*/) {
    VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace corvane
