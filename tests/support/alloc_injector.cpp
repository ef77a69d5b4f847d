#include "support/alloc_injector.hpp"

#include <cstdlib>
#include <new>

namespace {

struct ThreadAllocState {
  std::size_t total = 0;       // allocations on this thread, ever
  bool armed = false;
  std::size_t armStart = 0;    // `total` when the injection was armed
  std::size_t failIndex = 0;
  bool failAfter = false;
  bool fired = false;
};

thread_local ThreadAllocState allocState;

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

}  // namespace

// The replaced global allocator. Sanitizer builds keep their own allocator (they
// intercept malloc), so the injection works in every build.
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

std::size_t FailAllocation::seen() const { return allocState.total - allocState.armStart; }
bool FailAllocation::fired() const { return allocState.fired; }

CountAllocations::CountAllocations() : start_(allocState.total) {}
CountAllocations::~CountAllocations() = default;
std::size_t CountAllocations::count() const { return allocState.total - start_; }

}  // namespace zotest
