// Counting of heap allocations, for tests that show an operation does not allocate. A program
// that links the allocation_counter target sends the C library's allocations through counting
// forwarders (operator new ends up there too, also inside loaded libraries), so such a test is a
// program of its own.
#pragma once

namespace test_support {

// While alive, counts the allocations of the thread that created it. Only threads that opt in
// are counted, so a background thread (a simulator streaming, say) does not disturb the count.
class CountingAllocations {
  public:
    CountingAllocations();
    ~CountingAllocations();
    CountingAllocations(const CountingAllocations&) = delete;
    CountingAllocations& operator=(const CountingAllocations&) = delete;

    // Allocations counted since this object was created, by every counting thread.
    long count() const;

  private:
    long start_;
};

// Allocations counted so far, by every counting thread, since the program started.
long countedAllocations();

}  // namespace test_support
