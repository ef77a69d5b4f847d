#pragma once
// How a counter's readings add up to pages, shared by the reports and by retention (which
// folds a day of readings into one span and must count exactly what the readings count).
//
// Between two readings the pages are the difference; a counter that went backwards (a
// reset, a replaced controller) counts nothing for that step and starts again from the
// new value, since what was printed between the two readings is not known.

#include <cstdint>
#include <vector>

#include "store.hpp"

namespace zoprt::history {

struct Step {
  std::int64_t pages = 0;
  bool reset = false;
};

inline Step stepBetween(std::int64_t previousValue, std::int64_t value) {
  if (value >= previousValue) return {value - previousValue, false};
  return {0, true};
}

// One span for a run of spans of the same printer and counter, in time order.
inline CounterSpan foldSpans(const std::vector<CounterSpan>& run) {
  CounterSpan out = run.front();
  for (std::size_t i = 1; i < run.size(); ++i) {
    const Step step = stepBetween(run[i - 1].lastValue, run[i].firstValue);
    out.innerPages += step.pages + run[i].innerPages;
    out.innerResets += (step.reset ? 1 : 0) + run[i].innerResets;
    out.lastMs = run[i].lastMs;
    out.lastValue = run[i].lastValue;
  }
  return out;
}

}  // namespace zoprt::history
