// Replaces malloc and friends of the C library (glibc) with forwarders to its own entry points
// that count the calls of the threads that opted in.
//
// Under the address or thread sanitizer the sanitizer owns the heap: memory from glibc's entry
// points would reach the sanitizer's free and abort the program. There the counter listens to the
// sanitizer's allocation hook instead, which sees the same allocations.
#include "test_support/allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOCATION_COUNTER_SANITIZER_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOCATION_COUNTER_SANITIZER_HOOK 1
#endif
#endif

extern "C" {
#if defined(ALLOCATION_COUNTER_SANITIZER_HOOK)
int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, size_t),
                                              void (*onFree)(const volatile void*));
#endif
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};

void count() {
    if (t_counting) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

namespace test_support {

CountingAllocations::CountingAllocations() : start_(countedAllocations()) {
    t_counting = true;
}

CountingAllocations::~CountingAllocations() {
    t_counting = false;
}

long CountingAllocations::count() const {
    return countedAllocations() - start_;
}

long countedAllocations() {
    return g_allocations.load();
}

}  // namespace test_support

#if defined(ALLOCATION_COUNTER_SANITIZER_HOOK)

namespace {

void onAllocate(const volatile void* /*pointer*/, size_t /*size*/) {
    count();
}

void onFree(const volatile void* /*pointer*/) {}

const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);

}  // namespace

#else

extern "C" {
void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t count_, size_t size) {
    count();
    return __libc_calloc(count_, size);
}
void* realloc(void* pointer, size_t size) {
    count();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    __libc_free(pointer);
}
}

#endif
