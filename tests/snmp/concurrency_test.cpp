// One SNMP port used by several printer objects on several threads at once: every
// exchange is answered, none sees another's half-laid poll, and a set made meanwhile
// lands. Labelled `thread` for the ThreadSanitizer run.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "snmp_test_support.hpp"
#include "snmpd_peer.hpp"

namespace zosnmp_test {
namespace {

TEST(SnmpConcurrency, ObjectsOnManyThreadsShareOnePort) {
  std::string reason;
  auto peer = SnmpdPeer::start(standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(peer, reason);
  // A short cache, so that threads both share polls and make new ones.
  auto backend = snmpBackend(peer->uri("private"), {{"cache", "5"}});
  const std::string port = uniquePort("SNMPMT");
  spooler::registerBackend("SNMPTEST", port, backend);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ZoPrtObj printer(IString("SNMPTEST"), IString(port.c_str()), ZoPrtObj::netAccessNone, 0);
      for (int k = 0; k < 5; ++k) {
        if (t == 0) {
          if (printer.bidiROPSetLock(k % 2) != 0) ++failures;
          continue;
        }
        ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
        if (printer.bidiGetPageCounts(&counts) != 0 || counts->pageCount1 != 12345) ++failures;
        delete counts;
        const AlertValues inputs = alertList(printer, &ZoPrtObj::bidiQueryInputStatus);
        if (inputs.size() != 3) ++failures;
        IString descr;
        if (printer.bidiGetPortDescr(&descr) != 0) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  spooler::unregisterBackend("SNMPTEST", port);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(peer->snmpget(".1.3.6.1.2.1.43.5.1.1.13.1"), "INTEGER: 3") << "the last set (k = 4): unlocked";
}

}  // namespace
}  // namespace zosnmp_test
