/*
 * Replaces the global new and delete operators with versions that count, per thread, the
 * allocations made and, when switched on, the bytes allocated and freed. The operators all pass
 * through allocate and release, and a benchmark reads the counts before and after its work and
 * takes the difference.
 */
#include "bench_counting_allocator.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local zobench::AllocationCounts counts;
thread_local bool bytesCounted = false;

void* allocate(std::size_t size) {
  // malloc(0) may return null, which would look like a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++counts.allocations;
  // The usable size is counted, not the requested one, so that release can add the same figure for
  // the block.
  if (bytesCounted) counts.bytesAllocated += malloc_usable_size(p);
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (bytesCounted) counts.bytesFreed += malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace zobench {
AllocationCounts threadAllocations() { return counts; }
void countBytes(bool on) { bytesCounted = on; }
}  // namespace zobench
