#pragma once
// NeverDestroyed<T>: a T made on first use and never destroyed, for what threads that
// outlive main's static objects (a thread left waiting at the end, a text freed by the
// last reader) may still use while those objects are being destroyed.
//
// Threading: make it a function-local static; its construction is then thread-safe.

#include <cstddef>
#include <memory>
#include <new>

namespace zoprt {

template <typename T>
class NeverDestroyed {
 public:
  NeverDestroyed() { std::construct_at(get()); }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // Trivially destroyed: the T in it lives to the end of the process.
  ~NeverDestroyed() = default;

  T* get() { return std::launder(reinterpret_cast<T*>(bytes_)); }

 private:
  alignas(T) std::byte bytes_[sizeof(T)];
};

}  // namespace zoprt
