#pragma once
// Shared pieces of the benchmarks: a printer object on a prepared instant port, bare
// spooler exchanges (the floor that an operation is measured against) and the paired
// measurement that runs an operation and its floor in the same iteration.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "bench_backends.hpp"
#include "bench_counting_allocator.hpp"

namespace zobench {

// One exchange of an operation, made straight through PrtQuery into a caller's buffer.
struct BareExchange {
  std::uint32_t type;
  std::uint32_t command;
  Bytes request;
};

// A printer object that may set what initialisation would have set.
class BenchPrinter : public ZoPrtObj {
 public:
  using ZoPrtObj::deviceCodeLevel;
  using ZoPrtObj::ZoPrtObj;
};

// A full poll, as a monitor makes it: the device status summary, every alert list and
// status form, input and output status, and the page counts, each list released.
void fullPoll(ZoPrtObj& printer);

// An instant port with the prepared replies and an object on it.
struct PreparedPrinter {
  explicit PreparedPrinter(bool typicalPoll = false);
  std::shared_ptr<InstantBackend> backend;
  BenchPort port;
  BenchPrinter printer;
};

// Makes the bare exchanges once.
void bareExchanges(const BenchPort& port, const std::vector<BareExchange>& exchanges);

// Makes the same exchanges the way the transport is defined to make them, written here
// without the library: per exchange a 4096-byte scratch block, one PrtQuery into it, an
// exact-size copy of the reply, the scratch block released, then the copy released. It
// is the least that any operation built on the transport can cost.
void transportExchanges(const BenchPort& port, const std::vector<BareExchange>& exchanges);

// The reply lengths of `exchanges` on `port`, in order (0 for an exchange that failed).
std::vector<std::uint32_t> replyLengths(const BenchPort& port,
                                        const std::vector<BareExchange>& exchanges);

// The transport's own allocations for replies of `lengths`, without the exchanges: per
// reply the 4096-byte scratch block and, with `withCopy`, the exact-size copy of the reply
// made from it, both released again.
void transportAllocationsAlone(const std::vector<std::uint32_t>& lengths, bool withCopy);

// Runs `op`, the bare exchanges of its floor and the same exchanges with the transport's
// allocations in batches, one after the other, timing each, and reports: the operation's
// time per call (the benchmark's time), both floors' times, the operation's ratio to
// each, and the allocations per call of all three.
//
// With `allocationCosts`, two more batches measure the transport's allocations alone (the
// scratch blocks; the scratch blocks with the copies), and the counters give what they
// cost per call and the ratio to the transport floor that the operation would have
// without them: without the scratch blocks on its side only, and without both allocations
// on both sides.
template <typename Op>
void measureAgainstFloor(benchmark::State& state, const BenchPort& port, Op op,
                         const std::vector<BareExchange>& floor, bool allocationCosts = false) {
  using clock = std::chrono::steady_clock;
  constexpr int kBatch = 32;
  double opSeconds = 0;
  double floorSeconds = 0;
  double transportSeconds = 0;
  std::uint64_t opAllocations = 0;
  std::uint64_t floorAllocations = 0;
  std::uint64_t transportAllocations = 0;
  std::int64_t calls = 0;
  double scratchSeconds = 0;
  double allocationSeconds = 0;
  const std::vector<std::uint32_t> lengths =
      allocationCosts ? replyLengths(port, floor) : std::vector<std::uint32_t>{};
  for (auto _ : state) {
    auto a0 = threadAllocations().allocations;
    auto t0 = clock::now();
    for (int i = 0; i < kBatch; ++i) op();
    auto t1 = clock::now();
    auto a1 = threadAllocations().allocations;
    for (int i = 0; i < kBatch; ++i) bareExchanges(port, floor);
    auto t2 = clock::now();
    auto a2 = threadAllocations().allocations;
    for (int i = 0; i < kBatch; ++i) transportExchanges(port, floor);
    auto t3 = clock::now();
    auto a3 = threadAllocations().allocations;
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds / kBatch);
    opSeconds += seconds;
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    transportSeconds += std::chrono::duration<double>(t3 - t2).count();
    opAllocations += a1 - a0;
    floorAllocations += a2 - a1;
    transportAllocations += a3 - a2;
    calls += kBatch;
    if (allocationCosts) {
      auto t4 = clock::now();
      for (int i = 0; i < kBatch; ++i) transportAllocationsAlone(lengths, false);
      auto t5 = clock::now();
      for (int i = 0; i < kBatch; ++i) transportAllocationsAlone(lengths, true);
      auto t6 = clock::now();
      scratchSeconds += std::chrono::duration<double>(t5 - t4).count();
      allocationSeconds += std::chrono::duration<double>(t6 - t5).count();
    }
  }
  if (calls == 0) return;
  const auto perCall = [&](double total) { return total / static_cast<double>(calls); };
  state.counters["floor_ns"] = perCall(floorSeconds) * 1e9;
  state.counters["ratio"] = floorSeconds > 0 ? opSeconds / floorSeconds : 0;
  state.counters["transport_ns"] = perCall(transportSeconds) * 1e9;
  state.counters["ratio_transport"] = transportSeconds > 0 ? opSeconds / transportSeconds : 0;
  state.counters["allocs"] = perCall(static_cast<double>(opAllocations));
  state.counters["floor_allocs"] = perCall(static_cast<double>(floorAllocations));
  state.counters["transport_allocs"] = perCall(static_cast<double>(transportAllocations));
  if (allocationCosts && transportSeconds > allocationSeconds) {
    state.counters["scratch_ns"] = perCall(scratchSeconds) * 1e9;
    state.counters["transport_allocations_ns"] = perCall(allocationSeconds) * 1e9;
    state.counters["ratio_without_scratch"] = (opSeconds - scratchSeconds) / transportSeconds;
    state.counters["ratio_without_allocations"] =
        (opSeconds - allocationSeconds) / (transportSeconds - allocationSeconds);
  }
}

// Settings of a benchmark measured with measureAgainstFloor. Its reported time is per
// call, while each iteration runs a batch of calls and both floors' batches too, so it
// takes about 70 times the reported time: a short minimum keeps each to a second or two.
inline void pairedWithFloors(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->MinTime(0.02);
}

}  // namespace zobench
