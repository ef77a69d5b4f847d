#pragma once
// How a counter's readings add up to pages, shared by the reports and by retention (which
// folds a day of readings into one span and must count exactly what the readings count).
//
// Between two readings the pages are the difference; a counter that went backwards (a
// reset, a replaced controller) counts nothing for that step and starts again from the
// new value, since what was printed between the two readings is not known.

#include <cstdint>
#include <limits>
#include <vector>

#include "store.hpp"

namespace zoprt::history {

struct Step {
  std::int64_t pages = 0;
  bool reset = false;
};

// Sums that saturate: the rows come from a file that anyone could have written.
inline std::int64_t addPages(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

inline Step stepBetween(std::int64_t previousValue, std::int64_t value) {
  if (value < previousValue) return {0, true};
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(value, previousValue, &difference)) difference = INT64_MAX;
  return {difference, false};
}

// One span for a run of spans of the same printer and counter, in time order.
inline CounterSpan foldSpans(const std::vector<CounterSpan>& run) {
  CounterSpan out = run.front();
  for (std::size_t i = 1; i < run.size(); ++i) {
    const Step step = stepBetween(run[i - 1].lastValue, run[i].firstValue);
    out.innerPages = addPages(out.innerPages, addPages(step.pages, run[i].innerPages));
    out.innerResets = addPages(out.innerResets, addPages(step.reset ? 1 : 0, run[i].innerResets));
    out.lastMs = run[i].lastMs;
    out.lastValue = run[i].lastValue;
  }
  return out;
}

}  // namespace zoprt::history
