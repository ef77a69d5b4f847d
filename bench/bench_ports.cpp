// One spooler exchange on a port registered in code against the same exchange on a port
// of the ports file, opened through the sim: converter: once opened, a configured port
// costs what a registered one does. Both ports are a stateless simulated printer
// answering the panel-display query.

#include <benchmark/benchmark.h>
#include <spooler/prtbidi.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <string>

namespace zobench {
namespace {

void exchangeLoop(benchmark::State& state, const char* server, const char* port) {
  std::array<std::uint8_t, 256> buffer{};
  for (auto _ : state) {
    std::uint32_t length = buffer.size();
    const std::uint32_t r = PrtQuery(server, port, 5, 0x9043, nullptr, 0, buffer.data(), &length);
    benchmark::DoNotOptimize(r);
    if (r != 0) {
      state.SkipWithError("the exchange failed");
      return;
    }
  }
}

void BM_ExchangeRegisteredPort(benchmark::State& state) {
  spooler::registerBackend("benchreg", "SIM",
                           std::make_shared<zosim::SimulatedPrinter>(zosim::Model::Bidi));
  exchangeLoop(state, "benchreg", "SIM");
  spooler::unregisterBackend("benchreg", "SIM");
}
BENCHMARK(BM_ExchangeRegisteredPort);

void BM_ExchangeConfiguredPort(benchmark::State& state) {
  // A ports file of the benchmark's own; the port is opened by the first exchange.
  const std::string path = "/tmp/zo-bench-ports-" + std::to_string(::getpid()) + ".conf";
  std::ofstream(path) << "benchconf SIM sim:bidi state=none\n";
  ::setenv("ZOPRT_PORTS", path.c_str(), 1);
  exchangeLoop(state, "benchconf", "SIM");
  ::unsetenv("ZOPRT_PORTS");
  std::remove(path.c_str());
}
BENCHMARK(BM_ExchangeConfiguredPort);

}  // namespace
}  // namespace zobench
