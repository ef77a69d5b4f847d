#pragma once
// The benchmark program's replaced global allocator counts allocations and bytes per
// thread, so that counting costs no shared cache line and leaves scaling unaffected.

#include <cstddef>
#include <cstdint>

namespace zobench {

struct AllocationCounts {
  std::uint64_t allocations = 0;
  std::uint64_t bytesAllocated = 0;
  std::uint64_t bytesFreed = 0;
};

// This thread's counts so far.
AllocationCounts threadAllocations();
// Byte counts cost a malloc_usable_size call per allocation and release, which would
// weigh on the operations being timed; they are kept only while this is on.
void countBytes(bool on);

}  // namespace zobench
