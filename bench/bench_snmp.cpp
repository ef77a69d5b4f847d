// A full poll through the SNMP converter against a local snmpd, next to one GETBULK of
// the same tables in the same run. The poll is the library's full poll (device status,
// every alert list, input and output status, page counts: 11 exchanges) after the
// converter's cache was dropped, so each poll reads the agent once, as an application
// polling less often than the cache time does. The floor is the GETBULK that starts the
// converter's poll, sent alone on the same session.

#include <chrono>

#include "bench_support.hpp"
#include "mib_snapshot.hpp"
#include "snmp/snmpd_peer.hpp"
#include "snmp_backend.hpp"
#include "snmp_config.hpp"

namespace zobench {
namespace {

using Clock = std::chrono::steady_clock;

void BM_SnmpFullPoll(benchmark::State& state) {
  std::string reason;
  static std::unique_ptr<zosnmp_test::SnmpdPeer> peer =
      zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), &reason);
  if (!peer) {
    state.SkipWithError(("snmpd cannot run here: " + reason).c_str());
    return;
  }
  spooler::PortEntry entry;
  entry.uri = peer->uri();
  entry.options = {{"cache", "3600000"}, {"state", "none"}};
  zosnmp::SnmpConfig config;
  if (!zosnmp::parseConfig(entry, config, &reason)) {
    state.SkipWithError(reason.c_str());
    return;
  }
  auto backend = std::make_shared<zosnmp::SnmpBackend>(config);
  spooler::registerBackend("BENCH", "SNMP1", backend);
  ZoPrtObj printer(IString("BENCH"), IString("SNMP1"), ZoPrtObj::netAccessNone, 0);
  int trips = 0;
  if (backend->pollNow(&trips) != 0) {
    state.SkipWithError("the converter cannot poll the agent");
    return;
  }
  const auto scalars = zosnmp::pollScalars();
  const auto columns = zosnmp::pollColumns();
  std::chrono::nanoseconds pollTime{0}, bulkTime{0};
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    backend->invalidate();
    fullPoll(printer);
    const auto b = Clock::now();
    std::vector<zosnmp::Varbind> out;
    backend->session().bulkOnce(scalars, columns, out);
    benchmark::DoNotOptimize(out.data());
    const auto c = Clock::now();
    pollTime += b - a;
    bulkTime += c - b;
    ++n;
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
  spooler::unregisterBackend("BENCH", "SNMP1");
  if (n == 0) return;
  const double poll = static_cast<double>(pollTime.count()) / static_cast<double>(n);
  const double bulk = static_cast<double>(bulkTime.count()) / static_cast<double>(n);
  state.counters["floor_ns"] = bulk;
  state.counters["ratio"] = poll / bulk;
  state.counters["round_trips"] = trips;
}
BENCHMARK(BM_SnmpFullPoll)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zobench
