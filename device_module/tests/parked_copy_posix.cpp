// Faults arrive as SIGSEGV; the handler parks on the faulting thread.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "parked_copy.h"

namespace testhost {

namespace {

// Runs on the faulting thread, and si_addr is the address it touched. When parkFaultAt returns
// true, the page is readable again, so returning retries the read and the copy goes on.
void onFault(int, siginfo_t* info, void*) {
    if (!ParkedCopy::parkFaultAt(info->si_addr)) {
        signal(SIGSEGV, SIG_DFL);  // a real fault: crash on the retry
    }
}

}  // namespace

struct ParkedCopy::Platform {
    // Holds the SIGSEGV action that was installed before, which the destructor restores.
    struct sigaction previous {};
};

ParkedCopy* ParkedCopy::instance_ = nullptr;

ParkedCopy::ParkedCopy(size_t size) : platform_(std::make_unique<Platform>()) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    memory_ = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Starts the record size/2 bytes before the page boundary. With a 4096-byte page and size 100,
    // it starts at offset 4046, so bytes 50 to 99 sit in the second page.
    record_ = memory_ + page_ - size / 2;
    instance_ = this;
    struct sigaction action {};
    action.sa_sigaction = &onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &platform_->previous);
}

ParkedCopy::~ParkedCopy() {
    sigaction(SIGSEGV, &platform_->previous, nullptr);
    munmap(memory_, 2 * page_);
    instance_ = nullptr;
}

void ParkedCopy::arm() {
    // Only the second page is protected, so the record's first half can still be read.
    mprotect(memory_ + page_, page_, PROT_NONE);
}

void ParkedCopy::disarm() {
    mprotect(memory_ + page_, page_, PROT_READ | PROT_WRITE);
}

}  // namespace testhost
