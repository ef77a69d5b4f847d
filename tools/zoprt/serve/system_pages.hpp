#pragma once
// SystemPages: an allocator for the large, short-lived blocks of an answer of the whole fleet
// (the references to every printer's texts, the pieces being written). It takes pages from
// the system and gives them back when the block is freed. Through malloc, such blocks would
// stay with the HTTP thread's own arena once freed (glibc raises its mapping threshold after
// the first large free), so that each of the pool's threads would keep a scrape's worth of
// memory for good, and later large requests would pay for consolidating its free lists.
//
// Threading: stateless; usable from any thread.

#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace zoprt::serve {

template <typename T>
struct SystemPages {
  using value_type = T;
  SystemPages() = default;
  template <typename U>
  SystemPages(const SystemPages<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p =
        ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { ::munmap(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const SystemPages<U>&) const noexcept {
    return true;
  }
};

// The text of a piece of a large answer.
using LargeText = std::basic_string<char, std::char_traits<char>, SystemPages<char>>;
template <typename T>
using LargeVector = std::vector<T, SystemPages<T>>;

}  // namespace zoprt::serve
