#pragma once
// AllocFailure: makes the global allocator of a test program fail on purpose.
//
// The test programs replace the global operator new; while an injection is armed the
// allocator counts the allocations of the arming thread and throws std::bad_alloc for
// the chosen one (or for every one from it on). Other threads are not affected, unless
// the injection is armed for them: FailAllocation::onOtherThreads counts the allocations
// of every thread but the arming one, in one count, for a worker that the code under
// test starts (the arming thread, waiting for it, allocates freely meanwhile).
// Arm it with a scope:
//
//   { zotest::FailAllocation fail(2);   // the third allocation on this thread fails
//     ... }
//   { auto fail = zotest::FailAllocation::onOtherThreads(2);  // the worker's third
//     ... start the worker and wait for its end ... }
//
// The counter also tells how many allocations a piece of code makes.

#include <cstddef>

namespace zotest {

class FailAllocation {
 public:
  // Fails allocation number `index` (0 = the next one) on this thread; with `andAfter`
  // every allocation from that one on fails too.
  explicit FailAllocation(std::size_t index, bool andAfter = false);
  // Fails allocation number `index` counted over all threads but this one.
  static FailAllocation onOtherThreads(std::size_t index, bool andAfter = false);
  ~FailAllocation();
  FailAllocation(FailAllocation&& other) noexcept;
  FailAllocation(const FailAllocation&) = delete;
  FailAllocation& operator=(const FailAllocation&) = delete;
  // Allocations seen (on this thread, or on the others) since the scope began.
  std::size_t seen() const;
  // Whether the chosen allocation has been reached (and failed).
  bool fired() const;
  // False in ThreadSanitizer builds, whose runtime keeps the global allocator: nothing is
  // injected or counted there, and tests that need it skip.
  static bool available();

 private:
  enum class Scope { thisThread, otherThreads, none };
  FailAllocation(Scope scope, std::size_t index, bool andAfter);
  Scope scope_;
};

// Counts the allocations of this thread while it lives.
class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  std::size_t count() const;

 private:
  std::size_t start_;
};

}  // namespace zotest
