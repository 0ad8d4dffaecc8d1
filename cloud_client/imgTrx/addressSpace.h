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

// Returns a whole reservation (committed or not) to the system.
void releaseAddressSpace(void* base, std::size_t bytes);

// Commits happen in multiples of this, a multiple of every page size in use.
constexpr std::size_t kAddressSpaceCommitStep = std::size_t{1} << 20;

}  // namespace corvane
