// A full poll of one printer (device status summary, every alert-list category, input
// and output status, page counts) against its bare exchanges, and the same poll on N
// printer objects on N threads at once. The printer has a typical handful of conditions
// (the sixteen-entry list has a benchmark of its own).

#include <thread>

#include "bench_support.hpp"

namespace zobench {
namespace {

const std::vector<BareExchange>& pollFloor() {
  static const std::vector<BareExchange> floor = {{5, 0x8015, selector(0)},
                                                  {5, 0x9006, {}},
                                                  {5, 0x9007, {}},
                                                  {5, 0x9008, {}},
                                                  {5, 0x9009, {}},
                                                  {5, 0x900A, {}},
                                                  {5, 0x900B, {}},
                                                  {5, 0x900D, {0x00}},
                                                  {5, 0x8015, selector(0x01)},
                                                  {5, 0x8015, selector(0x02)},
                                                  {2, 0x8015, selector(0x100)}};
  return floor;
}

void BM_FullPoll(benchmark::State& state) {
  PreparedPrinter p(true);
  measureAgainstFloor(
      state, p.port, [&] { zobench::fullPoll(p.printer); }, pollFloor(), true);
  state.counters["exchanges"] = static_cast<double>(pollFloor().size());
}
BENCHMARK(BM_FullPoll)->Apply(pairedWithFloors);

// Each thread polls its own object on its own port; throughput in polls per second.
void BM_ScalingPoll(benchmark::State& state) {
  PreparedPrinter p(true);
  for (auto _ : state) zobench::fullPoll(p.printer);
  state.SetItemsProcessed(state.iterations());
}

// The poll's floor on N threads: each thread makes the bare exchanges of a poll on its
// own port. What it loses against N is the spooler's and the machine's, not the library's.
void BM_ScalingBare(benchmark::State& state) {
  PreparedPrinter p(true);
  for (auto _ : state) bareExchanges(p.port, pollFloor());
  state.SetItemsProcessed(state.iterations());
}

// The allocations of a poll alone, on N threads: per exchange the 4 KiB scratch block and
// a reply copy, then the records handed over. It shows how the allocator scales with
// exactly the traffic that the poll must make.
void BM_ScalingAllocations(benchmark::State& state) {
  constexpr std::size_t kScratch = 4096;
  constexpr std::size_t kReply = 64;
  constexpr std::size_t kRecord = 16;
  constexpr int kRecords = 13;
  for (auto _ : state) {
    for (std::size_t i = 0; i < pollFloor().size(); ++i) {
      void* scratch = ::operator new(kScratch);
      void* reply = ::operator new(kReply);
      benchmark::DoNotOptimize(scratch);
      benchmark::DoNotOptimize(reply);
      ::operator delete(scratch);
      ::operator delete(reply);
    }
    for (int i = 0; i < kRecords; ++i) {
      void* record = ::operator new(kRecord);
      benchmark::DoNotOptimize(record);
      ::operator delete(record);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The machine's own scaling, for comparison: each thread runs the same private
// arithmetic, sharing nothing. Where it falls short of N, so does any program.
void BM_ScalingCompute(benchmark::State& state) {
  std::uint64_t x = 88172645463325252ull + static_cast<std::uint64_t>(state.thread_index());
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}

std::vector<int> threadCounts() {
  std::vector<int> counts = {1, 2, 4, 8};
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores > 8) counts.push_back(cores);
  return counts;
}

[[maybe_unused]] const bool scalingRegistered = [] {
  for (auto [name, fn] :
       {std::pair{"BM_ScalingPoll", &BM_ScalingPoll}, std::pair{"BM_ScalingBare", &BM_ScalingBare},
        std::pair{"BM_ScalingAllocations", &BM_ScalingAllocations},
        std::pair{"BM_ScalingCompute", &BM_ScalingCompute}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn);
    for (int n : threadCounts()) b->Threads(n);
    b->UseRealTime()->MeasureProcessCPUTime();
  }
  return true;
}();

}  // namespace
}  // namespace zobench
