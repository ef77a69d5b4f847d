#include "support/alloc_injector.hpp"

#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime defines the global allocator itself and cannot share it, so
// its builds keep that one and inject nothing (FailAllocation::available() is false).
#if defined(__SANITIZE_THREAD__)
#define ZOTEST_REPLACE_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOTEST_REPLACE_ALLOCATOR 0
#endif
#endif
#ifndef ZOTEST_REPLACE_ALLOCATOR
#define ZOTEST_REPLACE_ALLOCATOR 1
#endif

namespace {

struct ThreadAllocState {
  std::size_t total = 0;  // allocations on this thread, ever
  bool armed = false;
  std::size_t armStart = 0;  // `total` when the injection was armed
  std::size_t failIndex = 0;
  bool failAfter = false;
  bool fired = false;
};

thread_local ThreadAllocState allocState;

#if ZOTEST_REPLACE_ALLOCATOR
void* allocate(std::size_t size) {
  ThreadAllocState& s = allocState;
  std::size_t index = s.total - s.armStart;
  ++s.total;
  if (s.armed && (index == s.failIndex || (s.failAfter && index > s.failIndex))) {
    s.fired = true;
    throw std::bad_alloc();
  }
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#endif

}  // namespace

#if ZOTEST_REPLACE_ALLOCATOR
// The replaced global allocator. AddressSanitizer builds keep their own allocator below
// it (they intercept malloc), so the injection works there too.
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace zotest {

FailAllocation::FailAllocation(std::size_t index, bool andAfter) {
  ThreadAllocState& s = allocState;
  s.armed = true;
  s.armStart = s.total;
  s.failIndex = index;
  s.failAfter = andAfter;
  s.fired = false;
}

FailAllocation::~FailAllocation() { allocState.armed = false; }

bool FailAllocation::available() { return ZOTEST_REPLACE_ALLOCATOR != 0; }

std::size_t FailAllocation::seen() const { return allocState.total - allocState.armStart; }
bool FailAllocation::fired() const { return allocState.fired; }

CountAllocations::CountAllocations() : start_(allocState.total) {}
CountAllocations::~CountAllocations() = default;
std::size_t CountAllocations::count() const { return allocState.total - start_; }

}  // namespace zotest
