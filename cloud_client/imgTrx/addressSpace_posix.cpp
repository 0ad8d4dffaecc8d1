#include <sys/mman.h>

#include "imgTrx/addressSpace.h"

namespace corvane {

void* reserveAddressSpace(std::size_t bytes) {
    // No access and no swap reserved: the range costs address space only until committed.
    void* base =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

bool commitAddressSpace(void* base, std::size_t from, std::size_t to) {
    // Untouched pages of an anonymous mapping read as zero and take no memory until written.
    return mprotect(static_cast<char*>(base) + from, to - from, PROT_READ | PROT_WRITE) == 0;
}

void releaseAddressSpace(void* base, std::size_t bytes) {
    munmap(base, bytes);
}

}  // namespace corvane
