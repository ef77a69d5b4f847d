#include "text_pool.hpp"

#include <array>
#include <cstdint>
#include <mutex>

#include "../never_destroyed.hpp"
#include "system_pages.hpp"

// Under AddressSanitizer the texts come from the allocator it watches, so that a text
// read after it was freed is reported and the leak check sees what the texts point to
// (it does not look into memory mapped apart from the allocator).
#if defined(__SANITIZE_ADDRESS__)
#define ZO_TEXT_POOL_USES_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZO_TEXT_POOL_USES_MALLOC 1
#endif
#endif

namespace zoprt::serve::textpool {
namespace {

constexpr std::size_t kStep = 64;            // block sizes are multiples of it
constexpr std::size_t kLargest = 64 * 1024;  // larger: pages of its own
[[maybe_unused]] constexpr std::size_t kRegion =
    1024 * 1024;  // what is taken from the system at once
constexpr std::size_t kClasses = kLargest / kStep + 1;
static_assert(kStep >= alignof(std::max_align_t) && kStep % alignof(std::max_align_t) == 0);

struct FreeBlock {
  FreeBlock* next;
};

struct Pool {
  std::mutex mutex;
  std::array<FreeBlock*, kClasses> free{};  // by size in steps
  char* cursor = nullptr;                   // the unused rest of the newest region
  char* end = nullptr;
  Usage usage;
};

Pool& pool() {
  // Never destroyed: texts are freed until the very end of the process.
  static NeverDestroyed<Pool> shared;
  return *shared.get();
}

[[maybe_unused]] std::size_t stepsOf(std::size_t bytes) {
  return bytes == 0 ? 1 : (bytes + kStep - 1) / kStep;
}

// The system's pages, for the regions and for every text too large for them.
[[maybe_unused]] SystemPages<char> systemPages;

// Under the pool's mutex.
[[maybe_unused]] void push(Pool& p, void* block, std::size_t steps) {
  auto* free = static_cast<FreeBlock*>(block);
  free->next = p.free[steps];
  p.free[steps] = free;
}

}  // namespace

void* allocate(std::size_t bytes) {
#ifdef ZO_TEXT_POOL_USES_MALLOC
  return ::operator new(bytes);
#else
  if (bytes > kLargest) return systemPages.allocate(bytes);
  const std::size_t steps = stepsOf(bytes);
  const std::size_t size = steps * kStep;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  void* block = nullptr;
  if (FreeBlock* free = p.free[steps]) {
    p.free[steps] = free->next;
    block = free;
  } else {
    if (static_cast<std::size_t>(p.end - p.cursor) < size) {
      char* region = systemPages.allocate(kRegion);
      // The rest of the region before is a free block of its size (always whole steps).
      if (const auto rest = static_cast<std::size_t>(p.end - p.cursor); rest >= kStep)
        push(p, p.cursor, rest / kStep);
      p.cursor = region;
      p.end = p.cursor + kRegion;
      p.usage.regionBytes += kRegion;
    }
    block = p.cursor;
    p.cursor += size;
  }
  p.usage.inUseBytes += size;
  return block;
#endif
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
#ifdef ZO_TEXT_POOL_USES_MALLOC
  static_cast<void>(bytes);
  ::operator delete(block);
#else
  if (bytes > kLargest) {
    systemPages.deallocate(static_cast<char*>(block), bytes);
    return;
  }
  const std::size_t steps = stepsOf(bytes);
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.usage.inUseBytes -= steps * kStep;
  push(p, block, steps);
#endif
}

Usage usage() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.usage;
}

}  // namespace zoprt::serve::textpool
