#include "support/alloc_injector.hpp"

#include <atomic>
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

// The injection for the threads other than the one that armed it. The armed flag is read
// first on every allocation; the rest is only touched while it is set.
struct OtherThreadsState {
  std::atomic<bool> armed{false};
  std::atomic<std::size_t> seen{0};
  std::atomic<bool> fired{false};
  std::size_t failIndex = 0;
  bool failAfter = false;
};

OtherThreadsState otherThreads;
thread_local bool armedOtherThreads = false;  // this thread armed that injection

#if ZOTEST_REPLACE_ALLOCATOR
void* allocate(std::size_t size) {
  ThreadAllocState& s = allocState;
  std::size_t index = s.total - s.armStart;
  ++s.total;
  if (s.armed && (index == s.failIndex || (s.failAfter && index > s.failIndex))) {
    s.fired = true;
    throw std::bad_alloc();
  }
  if (otherThreads.armed.load(std::memory_order_acquire) && !armedOtherThreads) {
    const std::size_t n = otherThreads.seen.fetch_add(1, std::memory_order_relaxed);
    if (n == otherThreads.failIndex || (otherThreads.failAfter && n > otherThreads.failIndex)) {
      otherThreads.fired.store(true, std::memory_order_relaxed);
      throw std::bad_alloc();
    }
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

FailAllocation::FailAllocation(std::size_t index, bool andAfter)
    : FailAllocation(Scope::thisThread, index, andAfter) {}

FailAllocation FailAllocation::onOtherThreads(std::size_t index, bool andAfter) {
  return FailAllocation(Scope::otherThreads, index, andAfter);
}

FailAllocation::FailAllocation(Scope scope, std::size_t index, bool andAfter) : scope_(scope) {
  if (scope == Scope::otherThreads) {
    otherThreads.failIndex = index;
    otherThreads.failAfter = andAfter;
    otherThreads.seen.store(0, std::memory_order_relaxed);
    otherThreads.fired.store(false, std::memory_order_relaxed);
    armedOtherThreads = true;
    otherThreads.armed.store(true, std::memory_order_release);
    return;
  }
  ThreadAllocState& s = allocState;
  s.armed = true;
  s.armStart = s.total;
  s.failIndex = index;
  s.failAfter = andAfter;
  s.fired = false;
}

FailAllocation::FailAllocation(FailAllocation&& other) noexcept : scope_(other.scope_) {
  other.scope_ = Scope::none;
}

FailAllocation::~FailAllocation() {
  if (scope_ == Scope::otherThreads) {
    otherThreads.armed.store(false, std::memory_order_release);
    armedOtherThreads = false;
  } else if (scope_ == Scope::thisThread) {
    allocState.armed = false;
  }
}

bool FailAllocation::available() { return ZOTEST_REPLACE_ALLOCATOR != 0; }

std::size_t FailAllocation::seen() const {
  if (scope_ == Scope::otherThreads) return otherThreads.seen.load(std::memory_order_relaxed);
  return allocState.total - allocState.armStart;
}
bool FailAllocation::fired() const {
  if (scope_ == Scope::otherThreads) return otherThreads.fired.load(std::memory_order_relaxed);
  return allocState.fired;
}

CountAllocations::CountAllocations() : start_(allocState.total) {}
CountAllocations::~CountAllocations() = default;
std::size_t CountAllocations::count() const { return allocState.total - start_; }

}  // namespace zotest
