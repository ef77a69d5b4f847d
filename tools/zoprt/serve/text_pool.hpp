#pragma once
// The texts that a poll leaves for its readers (a printer's card, its lines of /metrics,
// the record that holds them) live for an interval or longer, while the poll's own
// temporaries (JSON trees, buffers) live for microseconds. Taken from the polling worker's
// malloc arena, each text would pin the pages between it and its neighbours, and every
// worker's arena would keep growing as the fleet ages (glibc gives each thread an arena of
// its own and never lends one arena's free blocks to another). The text pool keeps them
// apart: blocks in steps of 64 bytes, carved from 1 MiB regions taken from the system, a
// freed block kept for the next text of its size whichever thread asks; a text over 64 KiB
// gets pages of its own, given back when it is freed. The regions stay for the life of
// the process: the pool holds as much as the fleet's texts ever needed at once.
//
// Built with AddressSanitizer, the pool hands every text to the allocator it watches.
//
// Threading: one mutex; every function may be called from any thread, also while the
// process's static objects are being destroyed (the pool itself is never destroyed).

#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace zoprt::serve {

namespace textpool {
// A block of at least `bytes`, aligned for any type; throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Gives back a block from allocate(bytes), with the same `bytes`.
void deallocate(void* block, std::size_t bytes) noexcept;

struct Usage {
  std::size_t regionBytes = 0;  // taken from the system for small texts
  std::size_t inUseBytes = 0;   // of those, handed out now (rounded up to the step)
};
Usage usage();
}  // namespace textpool

template <typename T>
struct TextPoolAllocator {
  using value_type = T;
  TextPoolAllocator() = default;
  template <typename U>
  TextPoolAllocator(const TextPoolAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{}))
      throw std::bad_array_new_length();
    return static_cast<T*>(textpool::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { textpool::deallocate(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const TextPoolAllocator<U>&) const noexcept {
    return true;
  }
};

// A text that outlives the poll that wrote it.
using PooledText = std::basic_string<char, std::char_traits<char>, TextPoolAllocator<char>>;

}  // namespace zoprt::serve
