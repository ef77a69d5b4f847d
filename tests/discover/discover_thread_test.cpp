// A discovery run in-process, with its DNS-SD and SNMP threads: events reach the sink one at
// a time, and a sink that asks to stop ends the run long before its time-out. CI runs these
// under ThreadSanitizer (label `thread`). The only traffic is to loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "discovery.hpp"
#include "snmpd_peer.hpp"

namespace {

using zoprt::discover::Request;
using zoprt::discover::runDiscovery;

class DiscoveryThreads : public ::testing::Test {
 protected:
  // No system bus: DNS-SD notes that it cannot ask, and nothing leaves loopback.
  void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); }
  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST_F(DiscoveryThreads, EventsReachTheSinkOneAtATime) {
  std::string reason;
  auto peer = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(peer, reason);
  Request request;
  request.networks = {{0x7F000001u, 32}};
  request.snmpPort = peer->port();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> found{0};
  const auto result = runDiscovery(request, [&](const nlohmann::json& event) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    if (event["event"] == "found") ++found;
    inside.fetch_sub(1);
    return true;
  });
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(result["printers"].size(), 1u) << result;
  EXPECT_EQ(result["printers"][0]["makeAndModel"], "Zo LaserWriter 4200");
  EXPECT_FALSE(result["stopped"].get<bool>());
}

TEST_F(DiscoveryThreads, ASinkThatAsksToStopEndsTheRunEarly) {
  // A slow sweep of loopback addresses where nothing answers: 254 addresses at 20 a second
  // would take more than 12 s.
  Request request;
  request.networks = {{0x7F000000u, 24}};
  request.snmpPort = zosnmp_test::freeUdpPort();
  request.packetsPerSecond = 20;
  request.timeout = std::chrono::seconds(30);
  std::atomic<int> progress{0};
  const auto started = std::chrono::steady_clock::now();
  const auto result = runDiscovery(request, [&](const nlohmann::json& event) {
    return event["event"] != "progress" || ++progress < 3;
  });
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result["stopped"].get<bool>()) << result;
  EXPECT_TRUE(result["printers"].empty());
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Two SNMPv3 discoveries at once, each with its keys and ciphers on its own threads.
TEST_F(DiscoveryThreads, TwoSnmpV3RunsAtOnceEachFindThePrinter) {
  std::string reason;
  auto peer = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(peer, reason);
  const nlohmann::json asked = {{"dnsSd", false},
                                {"networks", {"127.0.0.1/32"}},
                                {"snmpPort", peer->port()},
                                {"version", "3"},
                                {"v3Credentials",
                                 {{{"user", zosnmp_test::kV3User},
                                   {"auth", "SHA"},
                                   {"authPassphrase", zosnmp_test::kV3AuthPass},
                                   {"priv", "AES"},
                                   {"privPassphrase", zosnmp_test::kV3PrivPass}}}}};
  nlohmann::json results[2];
  std::thread runs[2];
  for (int k = 0; k < 2; ++k)
    runs[k] = std::thread(
        [&, k] { results[k] = runDiscovery(zoprt::discover::parseRequest(asked), nullptr); });
  for (auto& run : runs) run.join();
  for (const auto& result : results) {
    ASSERT_EQ(result["printers"].size(), 1u) << result;
    EXPECT_EQ(result["printers"][0]["serial"], "ZL4200-0042");
    EXPECT_TRUE(result["refused"].empty()) << result;
  }
}

}  // namespace
