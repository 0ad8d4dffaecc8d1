// Faults arrive as access violations; a vectored exception handler, which sees them before any
// frame's handler, parks on the faulting thread and then resumes the faulting instruction.
#include <windows.h>

#include "parked_copy.h"

namespace testhost {

namespace {

LONG CALLBACK onException(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    // For an access violation, the second parameter is the address that was accessed.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2 &&
        ParkedCopy::parkFaultAt(reinterpret_cast<const void*>(record->ExceptionInformation[1]))) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

struct ParkedCopy::Platform {
    void* handler = nullptr;
};

ParkedCopy* ParkedCopy::instance_ = nullptr;

ParkedCopy::ParkedCopy(size_t size) : platform_(std::make_unique<Platform>()) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    page_ = system.dwPageSize;
    memory_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    record_ = memory_ + page_ - size / 2;
    instance_ = this;
    platform_->handler = AddVectoredExceptionHandler(1, &onException);
}

ParkedCopy::~ParkedCopy() {
    RemoveVectoredExceptionHandler(platform_->handler);
    VirtualFree(memory_, 0, MEM_RELEASE);
    instance_ = nullptr;
}

void ParkedCopy::arm() {
    DWORD previous = 0;
    VirtualProtect(memory_ + page_, page_, PAGE_NOACCESS, &previous);
}

void ParkedCopy::disarm() {
    DWORD previous = 0;
    VirtualProtect(memory_ + page_, page_, PAGE_READWRITE, &previous);
}

}  // namespace testhost
