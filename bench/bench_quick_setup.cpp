// A quick-setup receive and send of the 74-variable list on the latency backend
// (1 ms per exchange), against 74 exchanges' worth of latency.

#include <unistd.h>

#include <classlib/iwindow.hpp>
#include <cstdio>
#include <filesystem>

#include "bench_support.hpp"

namespace zobench {
namespace {

constexpr auto kLatency = std::chrono::microseconds(1000);
constexpr int kVariables = 74;

// Waits for the transfer's final event; false when it did not arrive or an error came.
bool awaitEnd(IWindow& window) {
  for (;;) {
    auto event = window.waitEvent(std::chrono::milliseconds(10000));
    if (!event) return false;
    if (event->kind == 10) return true;
    if (event->kind == 0x8001) return false;
  }
}

// The time of one bare exchange with the latency backend, measured in the same run.
double bareLatencySeconds(const BenchPort& port) {
  using clock = std::chrono::steady_clock;
  constexpr int kSamples = 20;
  auto t0 = clock::now();
  for (int i = 0; i < kSamples; ++i) bareExchanges(port, {{5, 0x904E, {0x00, 0x30}}});
  return std::chrono::duration<double>(clock::now() - t0).count() / kSamples;
}

void transfer(benchmark::State& state, bool send) {
  auto backend = std::make_shared<LatencyBackend>(kLatency);
  BenchPort port(backend);
  BenchPrinter printer(1, IString(port.server().c_str()), IString(port.port().c_str()),
                       ZoPrtObj::netAccessNone);
  auto dir = std::filesystem::temp_directory_path() /
             ("zo_bench_" + std::to_string(::getpid()) + (send ? "_send" : "_receive"));
  std::filesystem::create_directories(dir);
  IString file((dir / "settings.qs").string().c_str());
  IWindow window;
  std::uint32_t progress = 0;
  if (send) {
    // A complete file to send: made by one receive first.
    if (printer.bidiQuickSetupReceive(file, window.handle(), &progress, nullptr, 74) != 0 ||
        !awaitEnd(window)) {
      state.SkipWithError("could not prepare the setup file");
      return;
    }
  }
  using clock = std::chrono::steady_clock;
  double total = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    std::uint32_t r =
        send ? printer.bidiQuickSetupSend(file, window.handle(), &progress, nullptr, 74)
             : printer.bidiQuickSetupReceive(file, window.handle(), &progress, nullptr, 74);
    if (r != 0 || !awaitEnd(window)) {
      state.SkipWithError("the transfer failed");
      break;
    }
    double seconds = std::chrono::duration<double>(clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  double bare = bareLatencySeconds(port);
  if (state.iterations() > 0) {
    double perTransfer = total / static_cast<double>(state.iterations());
    state.counters["nominal_floor_ms"] = kVariables * 1e-3 * static_cast<double>(kLatency.count());
    state.counters["ratio_nominal"] =
        perTransfer / (kVariables * 1e-6 * static_cast<double>(kLatency.count()));
    state.counters["ratio_measured"] = perTransfer / (kVariables * bare);
  }
  std::filesystem::remove_all(dir);
}

void BM_QuickSetupReceive74(benchmark::State& state) { transfer(state, false); }
void BM_QuickSetupSend74(benchmark::State& state) { transfer(state, true); }
BENCHMARK(BM_QuickSetupReceive74)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QuickSetupSend74)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace zobench
