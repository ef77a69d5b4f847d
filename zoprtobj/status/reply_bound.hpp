#pragma once
// The end of the reply that a decoder with a pointer-only signature walks.
//
// parseAlertData and parseJSData are virtual operations whose signatures carry a pointer
// into a reply but not its length. Before such a call the operation that holds the reply
// records the reply's extent for the calling thread with a ScopedReplyBound; the decoder
// asks boundedBytesFrom() how many bytes lie between its pointer and the end of that
// reply. The record lives in a thread-local stack, so a quick-setup worker using the same
// printer object at the same time never sees another thread's reply, and an override in
// a derived class that calls back into the library's decoder on the same thread still
// finds the bound.
//
// A pointer that lies in no recorded reply comes from an application that calls the
// decoder directly with its own buffer; the decoder then relies on the caller's contract
// for the length (see each decoder).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zo {

class ScopedReplyBound {
 public:
  ScopedReplyBound(const void* begin, std::size_t size)
      : begin_(reinterpret_cast<std::uintptr_t>(begin)),
        size_(begin != nullptr ? size : 0),
        outer_(innermost()) {
    innermost() = this;
  }
  ~ScopedReplyBound() { innermost() = outer_; }
  ScopedReplyBound(const ScopedReplyBound&) = delete;
  ScopedReplyBound& operator=(const ScopedReplyBound&) = delete;

  // The bytes from `at` to the end of the innermost recorded reply of this thread that
  // holds `at` (its end included, giving 0), or nothing when no recorded reply holds it.
  static std::optional<std::size_t> boundedBytesFrom(const void* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    for (const ScopedReplyBound* b = innermost(); b != nullptr; b = b->outer_) {
      if (address >= b->begin_ && address - b->begin_ <= b->size_)
        return b->size_ - (address - b->begin_);
    }
    return std::nullopt;
  }

 private:
  static const ScopedReplyBound*& innermost() {
    thread_local const ScopedReplyBound* top = nullptr;
    return top;
  }

  std::uintptr_t begin_;
  std::size_t size_;
  const ScopedReplyBound* outer_;
};

}  // namespace zo
