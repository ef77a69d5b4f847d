// The SNMP converter against net-snmp's agent: what the library reads through it over
// SNMPv2c and SNMPv3, data that changes between polls, the sets it makes (lock, reset,
// printer variables) checked with snmpget, and the failures: a refused set, a wrong
// community, wrong SNMPv3 keys, no agent and an agent that answers garbage.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "snmp_result.hpp"
#include "snmp_test_support.hpp"
#include "snmpd_peer.hpp"

namespace zosnmp_test {
namespace {

using namespace std::chrono;

const std::string kGeneral = ".1.3.6.1.2.1.43.5.1.1.";
const std::string kSupplies = ".1.3.6.1.2.1.43.11.1.1.";
const std::string kAlerts = ".1.3.6.1.2.1.43.18.1.1.";

class SnmpdTest : public testing::Test {
 protected:
  void SetUp() override {
    peer_ = SnmpdPeer::start(data_, &reason_);
    SNMPD_PEER_OR_SKIP(peer_, reason_);
  }
  MibData data_ = standardPrinter();
  std::unique_ptr<SnmpdPeer> peer_;
  std::string reason_;
};

TEST_F(SnmpdTest, V2cReadsIdentityDescriptionCountsAndPanel) {
  PortUnderTest port(snmpBackend(peer_->uri()));
  ZoPrtObj& p = port.printer();

  ZoPrtObj::PROTCNVINFO info;
  ASSERT_EQ(p.bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(info.protocolName.str(), "VUDARE");
  EXPECT_EQ(info.cnvTextB.str(), "SNMPv2c");
  IString descr;
  ASSERT_EQ(p.bidiGetPortDescr(&descr), 0u);
  EXPECT_EQ(descr.str(), "Zo LaserWriter 4200 at 127.0.0.1:" + std::to_string(peer_->port()));
  EXPECT_EQ(descr.str().find("public"), std::string::npos) << "the community is never shown";

  ZoPrtObj::AVAILEMULS* emuls = nullptr;
  ASSERT_EQ(p.bidiGetInterpreters(&emuls), 0u);
  EXPECT_EQ(emuls->emulations, 0x48) << "PCL and PostScript are recognised, PCL XL is not";
  delete emuls;

  ZoPrtObj::DEVICECHARS* chars = nullptr;
  ASSERT_EQ(p.bidiGetDeviceChars(&chars), 0u);
  EXPECT_EQ(chars->firstText.str(), "Zo LaserWriter 4200");
  EXPECT_EQ(chars->codeLevel.str(), "4.2.1");
  EXPECT_EQ(chars->thirdText.str(), "ZL4200-0042");
  EXPECT_EQ(chars->shortValue, 600u);
  delete chars;
  ZoPrtObj::CODELEVELS* levels = nullptr;
  ASSERT_EQ(p.bidiGetCodeLevels(&levels), 0u);
  EXPECT_EQ(levels->engLevel.str(), "4.2.1");
  EXPECT_EQ(levels->pnlLevel.str(), "1.07");
  delete levels;

  unsigned int count = 0;
  ZoPrtObj::INPUTBIN* bins = nullptr;
  ASSERT_EQ(p.bidiGetInputChars(&count, &bins), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(bins[0].name.str(), "Tray 1");
  EXPECT_EQ(bins[0].capacity, 250u);
  EXPECT_EQ(bins[1].name.str(), "Tray 2");
  EXPECT_EQ(bins[2].name.str(), "Manual Envelope") << "a manual feed of envelopes";
  delete[] bins;

  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  ASSERT_EQ(p.bidiGetPageCounts(&counts), 0);
  EXPECT_EQ(counts->pageCount1, 12345u);
  EXPECT_EQ(counts->pageCount2, 12345u) << "no host-count reset yet";
  EXPECT_EQ(counts->pageCount4, 321u);
  delete counts;

  ZoPrtObj::OPPANELDATA panel;
  ASSERT_EQ(p.bidiROPQueryData(&panel), 0u);
  EXPECT_EQ(panel.text.str(),
            std::string("Ready               Tray 1: A4          ") + std::string(40, ' '));
  int locked = -1;
  ASSERT_EQ(p.bidiROPQueryLock(&locked), 0u);
  EXPECT_EQ(locked, 0);

  // An idle printer: every list empty, the supplies status shows both supplies.
  for (const auto& [name, list] : allLists(p)) {
    if (name == "input") continue;
    EXPECT_TRUE(list.empty()) << name;
  }
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, 0x0150}, {6224, 0x025A}}));
}

}  // namespace
}  // namespace zosnmp_test
