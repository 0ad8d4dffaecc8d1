// Counts the heap allocations of the C run-time DLL that every module of the process shares
// (malloc, calloc, realloc, operator new, and the run time's own, e.g. strdup): its imports of
// HeapAlloc and HeapReAlloc are pointed at counting forwarders when the program starts.
//
// The counting flag is a system TLS slot, not a thread_local: the compiler's emulated thread
// locals allocate on a thread's first use, which would re-enter the counter.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "test_support/allocation_counter.h"

namespace {

using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);

std::atomic<long> g_allocations{0};
DWORD g_countingSlot = TLS_OUT_OF_INDEXES;
HeapAllocFunction g_heapAlloc = nullptr;
HeapReAllocFunction g_heapReAlloc = nullptr;

void count() {
    if (TlsGetValue(g_countingSlot) != nullptr) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

LPVOID WINAPI countingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    count();
    return g_heapAlloc(heap, flags, size);
}

LPVOID WINAPI countingHeapReAlloc(HANDLE heap, DWORD flags, LPVOID pointer, SIZE_T size) {
    count();
    return g_heapReAlloc(heap, flags, pointer, size);
}

// Replaces the address in one import slot, keeping the one it held.
template <typename Function>
void redirect(IMAGE_THUNK_DATA* slot, Function replacement, Function& original) {
    DWORD protection = 0;
    if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                        &protection)) {
        return;
    }
    original = reinterpret_cast<Function>(slot->u1.Function);
    slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
    VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
}

}  // namespace

// The import slot through which this program calls malloc. Its address (a program's own malloc
// is a stub that jumps through it) lies in the C run-time DLL.
extern "C" void* (*__imp_malloc)(size_t);

namespace {

// The C run-time DLL.
HMODULE runtimeModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(__imp_malloc), &module);
    return module;
}

bool installCounters() {
    g_countingSlot = TlsAlloc();
    const HMODULE runtime = runtimeModule();
    if (g_countingSlot == TLS_OUT_OF_INDEXES || runtime == nullptr) {
        return false;
    }
    unsigned char* const base = reinterpret_cast<unsigned char*>(runtime);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return false;
    }
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // The names stay in the lookup table; the address table holds the bound addresses.
        const DWORD lookup =
            library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
        auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + lookup);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
                continue;
            }
            const char* function = reinterpret_cast<const char*>(
                reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name);
            if (std::strcmp(function, "HeapAlloc") == 0) {
                redirect(slot, &countingHeapAlloc, g_heapAlloc);
            } else if (std::strcmp(function, "HeapReAlloc") == 0) {
                redirect(slot, &countingHeapReAlloc, g_heapReAlloc);
            }
        }
    }
    return g_heapAlloc != nullptr && g_heapReAlloc != nullptr;
}

const bool g_installed = installCounters();

}  // namespace

namespace test_support {

CountingAllocations::CountingAllocations() : start_(countedAllocations()) {
    TlsSetValue(g_countingSlot, reinterpret_cast<void*>(1));
}

CountingAllocations::~CountingAllocations() {
    TlsSetValue(g_countingSlot, nullptr);
}

long CountingAllocations::count() const {
    return countedAllocations() - start_;
}

// Without the forwarders nothing is counted; the tests' checks that the counter sees an
// allocation then fail.
long countedAllocations() {
    return g_allocations.load();
}

}  // namespace test_support
