// One SNMP port used by several printer objects on several threads at once: every
// exchange is answered, none sees another's half-laid poll, and a set made meanwhile
// lands. Ports to several agents (v2c and v3) polled at once, each on its own thread,
// and a silent agent that delays no poll of a live one. Labelled `thread` for the
// ThreadSanitizer run.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "snmp_result.hpp"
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
  EXPECT_EQ(peer->snmpget(".1.3.6.1.2.1.43.5.1.1.13.1"), "INTEGER: 3")
      << "the last set (k = 4): unlocked";
}

// A v2c or v3 URI of `peer`, with the options that v3 needs.
struct PortTarget {
  std::string uri;
  std::map<std::string, std::string> options;
};

PortTarget v2c(const SnmpdPeer& peer) { return {peer.uri("public"), {}}; }

PortTarget v3(const SnmpdPeer& peer, const char* authPass = kV3AuthPass) {
  return {"snmp://127.0.0.1:" + std::to_string(peer.port()) + "?version=3&user=" + kV3User +
              "&auth=SHA&priv=AES",
          {{"auth-passphrase", authPass}, {"priv-passphrase", kV3PrivPass}}};
}

// Ports to two agents, by v2c and v3 (and a v3 port with a wrong pass phrase, which
// must stay refused while the right keys of the same user are in use), each polled
// from its own thread at once with no cache: every poll gets its own agent's answers.
TEST(SnmpConcurrency, PortsToSeveralAgentsPolledAtOnce) {
  std::string reason;
  auto first = SnmpdPeer::start(standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(first, reason);
  // The second agent tells itself apart by its page count.
  auto second =
      SnmpdPeer::start(standardPrinter().integer(".1.3.6.1.2.1.43.10.2.1.4.1.1", 777), &reason);
  SNMPD_PEER_OR_SKIP(second, reason);
  struct Port {
    PortTarget target;
    std::uint32_t pages;  // 0: the port must be refused
  };
  const Port ports[] = {
      {v2c(*first), 12345}, {v3(*first), 12345}, {v2c(*second), 777},
      {v3(*second), 777},   {v3(*first), 12345}, {v3(*second, "not the pass phrase"), 0},
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const Port& p : ports) {
    threads.emplace_back([&failures, &p] {
      auto backend = snmpBackend(p.target.uri, p.target.options);
      PortUnderTest port(backend);
      for (int k = 0; k < 6; ++k) {
        ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
        const int rc = port.printer().bidiGetPageCounts(&counts);
        if (p.pages == 0) {
          if (rc != static_cast<int>(zosnmp::kAuthFailure)) {
            ADD_FAILURE() << p.target.uri << ": a wrong pass phrase gave " << rc;
            ++failures;
          }
        } else if (rc != 0 || counts == nullptr || counts->pageCount1 != p.pages) {
          ADD_FAILURE() << p.target.uri << ": poll " << k << " gave " << rc;
          ++failures;
        }
        delete counts;
        if (p.pages != 0 && alertList(port.printer(), &ZoPrtObj::bidiQueryInputStatus).size() != 3)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// A loopback UDP socket that receives and never answers.
class SilentAgent {
 public:
  SilentAgent() { fd_ = boundLoopbackUdp(&port_); }
  ~SilentAgent() { close(fd_); }
  SilentAgent(const SilentAgent&) = delete;
  SilentAgent& operator=(const SilentAgent&) = delete;
  std::uint16_t port() const { return port_; }
  // Whether a request has arrived (left unread) within `wait`.
  bool asked(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// While threads wait on a silent agent (v2c and v3, 3 s time-out), polls of a live agent
// on another thread go on at their usual pace: the wait holds no lock of net-snmp's.
TEST(SnmpConcurrency, SilentAgentDelaysNoPollOfALiveOne) {
  using namespace std::chrono;
  std::string reason;
  auto live = SnmpdPeer::start(standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(live, reason);
  SilentAgent silentV2c, silentV3;
  const std::string slow = "timeout=3&retries=0";
  const PortTarget silentPorts[] = {
      {"snmp://public@127.0.0.1:" + std::to_string(silentV2c.port()) + "?" + slow, {}},
      {"snmp://127.0.0.1:" + std::to_string(silentV3.port()) + "?" + slow +
           "&version=3&user=" + kV3User + "&auth=SHA&priv=AES",
       {{"auth-passphrase", kV3AuthPass}, {"priv-passphrase", kV3PrivPass}}},
  };
  std::atomic<int> silentDone{0};
  std::vector<std::uint32_t> silentCodes(std::size(silentPorts), 0);
  std::vector<std::thread> waiting;
  for (std::size_t k = 0; k < std::size(silentPorts); ++k) {
    waiting.emplace_back([&, k] {
      PortUnderTest port(snmpBackend(silentPorts[k].uri, silentPorts[k].options));
      IString descr;
      silentCodes[k] = static_cast<std::uint32_t>(port.printer().bidiGetPortDescr(&descr));
      ++silentDone;
    });
  }
  // Both silent ports are in their wait once their requests have arrived.
  ASSERT_TRUE(silentV2c.asked(milliseconds(2000)) && silentV3.asked(milliseconds(2000)));
  int liveFailures = 0;
  const auto start = steady_clock::now();
  {
    PortUnderTest port(snmpBackend(live->uri("public")));
    for (int k = 0; k < 4; ++k) {
      ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
      if (port.printer().bidiGetPageCounts(&counts) != 0 || counts->pageCount1 != 12345)
        ++liveFailures;
      delete counts;
    }
    PortUnderTest v3port(snmpBackend(v3(*live).uri, v3(*live).options));
    IString descr;
    if (v3port.printer().bidiGetPortDescr(&descr) != 0) ++liveFailures;
  }
  const auto took = steady_clock::now() - start;
  const int doneMeanwhile = silentDone.load();
  for (std::thread& t : waiting) t.join();
  EXPECT_EQ(liveFailures, 0);
  EXPECT_EQ(doneMeanwhile, 0) << "the silent ports answered before the live polls ended";
  EXPECT_LT(took, milliseconds(1500)) << "the live polls waited on the silent agent";
  for (std::uint32_t code : silentCodes) EXPECT_EQ(code, zosnmp::kTimeout);
}

}  // namespace
}  // namespace zosnmp_test
