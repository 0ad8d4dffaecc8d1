// Address space reserved up front and backed by memory only as it is committed: the image pack's
// data area grows in place this way, never copied to a larger block, so packing holds one copy of
// it and no more. The pack format's only contact with the platform.
#pragma once

#include <cstddef>

namespace corvane {

// Reserves bytes of address space with no memory behind it; null when it cannot.
void* reserveAddressSpace(std::size_t bytes);

// Backs [base + from, base + to) of a reservation with readable, writable, zero-filled memory.
// from and to are multiples of kAddressSpaceCommitStep. False when the system refuses.
bool commitAddressSpace(void* base, std::size_t from, std::size_t to);

// Asks that [base + from, base + to), not yet touched, be backed by large pages where the system
// offers them: far fewer first-touch faults for a big area, at the price of memory in steps of
// kAddressSpaceCommitStep. A hint only; nothing changes where it is not offered.
void preferLargePages(void* base, std::size_t from, std::size_t to);

// Returns a whole reservation (committed or not) to the system.
void releaseAddressSpace(void* base, std::size_t bytes);

// Reservations start at a multiple of this and commits happen in multiples of it: a multiple of
// every page size in use, large pages included.
constexpr std::size_t kAddressSpaceCommitStep = std::size_t{2} << 20;

}  // namespace corvane
