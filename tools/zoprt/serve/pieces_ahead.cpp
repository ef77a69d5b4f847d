#include "pieces_ahead.hpp"

#include <utility>

namespace zoprt::serve {

PiecesAhead::PiecesAhead(Fill fill, std::size_t reserve, std::size_t ahead)
    : fill_(std::move(fill)), reserve_(reserve) {
  // One piece more than may wait: the one being written.
  for (std::size_t i = 0; i <= ahead; ++i) {
    spare_.emplace_back();
    spare_.back().reserve(reserve);
  }
  // A plain POSIX thread: std::thread's start record, freed by the new thread, would
  // give every scrape's helper an allocator arena, and the helper allocates nothing else
  // from malloc (the pieces come from the system's pages).
  started_ = pthread_create(
                 &helper_, nullptr,
                 [](void* self) -> void* {
                   static_cast<PiecesAhead*>(self)->run();
                   return nullptr;
                 },
                 this) == 0;
  // Without a thread next() makes the pieces itself.
}

PiecesAhead::~PiecesAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (started_) pthread_join(helper_, nullptr);
}

void PiecesAhead::run() {
  for (;;) {
    LargeText piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !spare_.empty(); });
      if (stopping_) return;
      piece = std::move(spare_.front());
      spare_.pop_front();
    }
    piece.clear();
    bool more = false;
    std::exception_ptr failure;
    try {
      more = fill_(piece);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (!more) {
      failure_ = failure;
      finished_ = true;
      changed_.notify_all();
      return;
    }
    ready_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

const LargeText* PiecesAhead::next() {
  if (!started_) {
    if (current_.capacity() < reserve_) current_.reserve(reserve_);
    current_.clear();
    return fill_(current_) ? &current_ : nullptr;
  }
  std::unique_lock lock(mutex_);
  // The piece given last has been written: it can be filled again.
  if (holding_) {
    spare_.push_back(std::move(current_));
    holding_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return nullptr;
  }
  current_ = std::move(ready_.front());
  ready_.pop_front();
  holding_ = true;
  return &current_;
}

}  // namespace zoprt::serve
