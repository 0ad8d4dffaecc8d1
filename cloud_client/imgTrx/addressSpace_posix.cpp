#include <sys/mman.h>

#include <cstdint>

#include "imgTrx/addressSpace.h"

namespace corvane {

void* reserveAddressSpace(std::size_t bytes) {
    // No access and no swap reserved: the range costs address space only until committed. One
    // step more than asked for, so the range can start on a step (a large page's boundary).
    const std::size_t step = kAddressSpaceCommitStep;
    void* raw =
        mmap(nullptr, bytes + step, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + step - 1) / step * step;
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const std::uintptr_t tail = start + bytes + step - (aligned + bytes);
    if (tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

bool commitAddressSpace(void* base, std::size_t from, std::size_t to) {
    // Untouched pages of an anonymous mapping read as zero and take no memory until written.
    return mprotect(static_cast<char*>(base) + from, to - from, PROT_READ | PROT_WRITE) == 0;
}

void preferLargePages(void* base, std::size_t from, std::size_t to) {
#if defined(MADV_HUGEPAGE)
    madvise(static_cast<char*>(base) + from, to - from, MADV_HUGEPAGE);
#else
    (void)base;
    (void)from;
    (void)to;
#endif
}

void releaseAddressSpace(void* base, std::size_t bytes) {
    munmap(base, bytes);
}

}  // namespace corvane
