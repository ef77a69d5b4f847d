#pragma once
// PiecesAhead: puts a large answer together on a thread of its own, a few pieces ahead of
// the connection that writes it. Written by one thread, an answer of the whole fleet costs
// the time to put each piece together plus the time to send it; with the next pieces made
// while the last one is on its way, it costs about the longer of the two.
//
// The answer is made by `fill`, which appends the next piece to the text it is given and
// returns false once nothing is left. `fill` runs on the helper thread only, one call at a
// time, in order; what it reads must outlive the PiecesAhead. Without a thread (the system
// refused one) the pieces are made by next() itself, one by one as before.
//
// Threading: next() is called by one thread (the connection's); the destructor, on that
// thread too, stops the helper at its next piece and waits for it, so that an answer whose
// client went away ends promptly.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "system_pages.hpp"

namespace zoprt::serve {

class PiecesAhead {
 public:
  using Fill = std::function<bool(LargeText&)>;

  // `reserve`: the room of each piece; `ahead`: how many pieces may wait to be written.
  PiecesAhead(Fill fill, std::size_t reserve, std::size_t ahead = 2);
  ~PiecesAhead();
  PiecesAhead(const PiecesAhead&) = delete;
  PiecesAhead& operator=(const PiecesAhead&) = delete;

  // The next piece, valid until the next call; nullptr once every piece has been given.
  // What `fill` threw is thrown here, after the pieces made before it.
  const LargeText* next();

 private:
  void run();

  Fill fill_;
  std::size_t reserve_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<LargeText> ready_;  // made, in order, not yet given
  std::deque<LargeText> spare_;  // given back, to be filled again
  LargeText current_;            // the piece next() gave last
  bool holding_ = false;         // current_ is a piece of the helper's, given out
  bool finished_ = false;        // fill_ has said there is nothing more, or failed
  std::exception_ptr failure_;   // what fill_ threw on the helper, for next() to throw
  bool stopping_ = false;
  pthread_t helper_{};
  bool started_ = false;
};

}  // namespace zoprt::serve
