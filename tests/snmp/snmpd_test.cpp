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
#include <cstring>
#include <filesystem>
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

// One agent for the suite; each test starts from the standard data set.
class SnmpdTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = SnmpdPeer::start(standardPrinter(), &reason_).release();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    SNMPD_PEER_OR_SKIP(shared_, reason_);
    peer_ = shared_;
    peer_->write(data_);
  }
  // The standard data set with `change` applied, written for the next poll.
  template <typename Change>
  void change(Change&& edit) {
    edit(data_);
    peer_->write(data_);
  }

  MibData data_ = standardPrinter();
  SnmpdPeer* peer_ = nullptr;
  static inline SnmpdPeer* shared_ = nullptr;
  static inline std::string reason_;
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

  ZoPrtObj::OUTPUTBIN* outputs = nullptr;
  ASSERT_EQ(p.bidiGetOutputChars(&count, &outputs), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(outputs[0].name.str(), "Top Bin");
  EXPECT_EQ(outputs[0].binId, 7203) << "the main output";
  delete[] outputs;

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

  // An idle printer: every list empty, the supplies status shows both supplies: the toner
  // at 80 %, the waste receptacle with 90 % of its room left 10 % full.
  for (const auto& [name, list] : allLists(p)) {
    if (name == "input" || name == "suppliesStatus") continue;
    EXPECT_TRUE(list.empty()) << name;
  }
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, 0x0150}, {6224, 0x020A}}));
}

// The converter's own result for a variable set (the library reports every failed set as
// 1, so the cause is read from the backend).
std::uint32_t setVariable(spooler::Backend& backend, std::uint16_t id, const std::string& value) {
  std::vector<std::uint8_t> request = {static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id)};
  request.insert(request.end(), value.begin(), value.end());
  std::uint8_t reply[16];
  std::uint32_t length = sizeof reply;
  return backend.query(2, 0x904F, request, reply, &length);
}

std::uint16_t flagBits(const ZoPrtObj::PRINTERSTATUS& status) {
  std::uint16_t bits = 0;
  std::memcpy(&bits, &status, sizeof bits);
  return bits;
}

// SNMPv1 walks by GETNEXT, one row a round trip, and ends each column on noSuchName.
TEST_F(SnmpdTest, V1WalksTheSameTables) {
  change([](MibData& d) {
    d.integer(kAlerts + "2.1.1", 3)
        .integer(kAlerts + "4.1.1", 8)
        .integer(kAlerts + "5.1.1", 2)
        .integer(kAlerts + "7.1.1", 13)
        .text(kAlerts + "8.1.1", "Tray 2 empty");
  });
  PortUnderTest port(snmpBackend(peer_->uri() + "?version=1"));
  ZoPrtObj& p = port.printer();
  ZoPrtObj::PROTCNVINFO info;
  ASSERT_EQ(p.bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(info.cnvTextB.str(), "SNMPv1");
  unsigned int count = 0;
  ZoPrtObj::INPUTBIN* bins = nullptr;
  ASSERT_EQ(p.bidiGetInputChars(&count, &bins), 0u);
  EXPECT_EQ(count, 3u);
  delete[] bins;
  const AlertValues inputs = alertList(p, &ZoPrtObj::bidiQueryInputStatus);
  EXPECT_EQ(inputs, (AlertValues{{6209, 0x101}, {6113, 2}, {6209, 0x301}}));
  int trips = 0;
  auto backend = snmpBackend(peer_->uri() + "?version=1");
  ASSERT_EQ(backend->pollNow(&trips), 0u);
  EXPECT_GE(trips, 4) << "a row a round trip";
  EXPECT_LE(trips, 8);
}

TEST_F(SnmpdTest, ConditionsFollowTheDataSetFromPollToPoll) {
  PortUnderTest port(snmpBackend(peer_->uri()));
  ZoPrtObj& p = port.printer();
  EXPECT_TRUE(alertList(p, &ZoPrtObj::bidiQueryPaperJams).empty());

  // A jam in the paper path and a toner at 5 % that the printer reports low (lowToner).
  change([](MibData& d) {
    d.octets(".1.3.6.1.2.1.25.3.5.1.2.1", {0x20, 0x00});
    d.integer(kAlerts + "2.1.1", 3)
        .integer(kAlerts + "3.1.1", 3)
        .integer(kAlerts + "4.1.1", 13)
        .integer(kAlerts + "5.1.1", 1)
        .integer(kAlerts + "6.1.1", 0)
        .integer(kAlerts + "7.1.1", 8)
        .text(kAlerts + "8.1.1", "Jam in the duplex path");
    d.integer(kSupplies + "9.1.1", 50);
  });
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQueryPaperJams), (AlertValues{{6106, 0}}));
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQueryWarnings), (AlertValues{{6223, 1}}));
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySupplies), (AlertValues{{6221, 1}}));
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, 0x0105}, {6224, 0x020A}}))
      << "the level stays the printer's own";
  ZoPrtObj::PRINTERSTATUS status;
  ASSERT_EQ(p.bidiQueryDeviceStatus(&status), 0);
  EXPECT_EQ(flagBits(status) & 0x7FF, 1u << 6) << "the summary shows the paper-path jam only";
  EXPECT_NE(alertList(p, &ZoPrtObj::bidiQueryInputStatus), (AlertValues{{6113, 1}}));

  // The jam is cleared and the printer reports paper out: a paper out, never a jam.
  change([](MibData& d) {
    for (int col = 2; col <= 8; ++col) d.erase(kAlerts + std::to_string(col) + ".1.1");
    d.octets(".1.3.6.1.2.1.25.3.5.1.2.1", {0x40, 0x00});
  });
  EXPECT_TRUE(alertList(p, &ZoPrtObj::bidiQueryPaperJams).empty());
  const AlertValues inputs = alertList(p, &ZoPrtObj::bidiQueryInputStatus);
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(inputs[0], (AlertValue{6113, 1})) << "the default input (tray 1) is out of paper";

  // A waste receptacle that the printer reports full (no space left) is the alarm; an
  // emptied one is not.
  change([](MibData& d) {
    d.integer(kSupplies + "9.1.1", 800).integer(kSupplies + "9.1.2", 0);
    d.integer(kAlerts + "2.1.1", 3)
        .integer(kAlerts + "3.1.1", 4)
        .integer(kAlerts + "4.1.1", 11)
        .integer(kAlerts + "5.1.1", 2)
        .integer(kAlerts + "6.1.1", 0)
        .integer(kAlerts + "7.1.1", 1109)
        .text(kAlerts + "8.1.1", "Waste toner full");
  });
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySupplies), (AlertValues{{6227, 2}}));
  change([](MibData& d) {
    d.integer(kSupplies + "9.1.2", 100);
    for (int col = 2; col <= 8; ++col) d.erase(kAlerts + std::to_string(col) + ".1.1");
  });
  EXPECT_TRUE(alertList(p, &ZoPrtObj::bidiQuerySupplies).empty());
}

TEST_F(SnmpdTest, PanelLockSetsPrtConsoleDisable) {
  PortUnderTest port(snmpBackend(peer_->uri("private")));
  ZoPrtObj& p = port.printer();
  ASSERT_EQ(p.bidiROPSetLock(1), 0u);
  EXPECT_EQ(peer_->snmpget(kGeneral + "13.1"), "INTEGER: 4");
  int locked = 0;
  ASSERT_EQ(p.bidiROPQueryLock(&locked), 0u);
  EXPECT_EQ(locked, 1);
  ZoPrtObj::OPPANELDATA panel;
  ASSERT_EQ(p.bidiROPQueryData(&panel), 0u);
  EXPECT_EQ(panel.text.str().substr(60), "PANEL LOCKED        ");
  ASSERT_EQ(p.bidiROPSetLock(0), 0u);
  EXPECT_EQ(peer_->snmpget(kGeneral + "13.1"), "INTEGER: 3");
}

TEST_F(SnmpdTest, RefusedSetsAreReportedNeverSuccess) {
  // "public" may only read: the agent refuses every set.
  PortUnderTest readOnly(snmpBackend(peer_->uri("public")));
  EXPECT_EQ(readOnly.printer().bidiROPSetLock(1), 1u) << "the library's code for a refused set";
  EXPECT_EQ(setVariable(readOnly.backend(), 0x004D, std::string(1, '\x01')), zosnmp::kNotWritable);
  EXPECT_EQ(peer_->snmpget(kGeneral + "13.1"), "INTEGER: 3");
  EXPECT_EQ(readOnly.printer().bidiROPReset(), zosnmp::kNotWritable);
  EXPECT_EQ(peer_->snmpget(kGeneral + "3.1"), "INTEGER: 1");

  auto backend = snmpBackend(peer_->uri("private"));
  // The agent holds the localization as a text here: an INTEGER is the wrong type; and a
  // value of five bytes is no INTEGER at all.
  change([](MibData& d) { d.text(kGeneral + "2.1", "en-GB").writable(kGeneral + "2.1"); });
  EXPECT_EQ(setVariable(*backend, 0x0032, std::string("\0\0\0\1", 4)), zosnmp::kWrongType);
  EXPECT_EQ(setVariable(*backend, 0x0030, std::string(5, '\1')), zosnmp::kWrongType);
  // An object that the agent does not let be written.
  change([](MibData& d) {
    d = standardPrinter();
    d.erase(kGeneral + "4.1").text(kGeneral + "4.1", "Ops desk");
  });
  EXPECT_EQ(setVariable(*backend, 0x0130, "Night shift"), zosnmp::kNotWritable);
  EXPECT_EQ(peer_->snmpget(kGeneral + "4.1"), "STRING: \"Ops desk\"");
  // A variable without a counterpart takes only the empty value.
  EXPECT_EQ(setVariable(*backend, 0x0003, "\x01"), zosnmp::kNoCounterpart);
  EXPECT_EQ(setVariable(*backend, 0x0003, ""), 0u);
}

TEST_F(SnmpdTest, ResetSetsPrtGeneralResetAndTheRestIsRefused) {
  auto backend = snmpBackend(peer_->uri("private"));
  PortUnderTest port(backend);
  ZoPrtObj& p = port.printer();
  ASSERT_EQ(p.bidiROPReset(), 0u);
  EXPECT_EQ(peer_->snmpget(kGeneral + "3.1"), "INTEGER: 3") << "powerCycleReset";
  EXPECT_EQ(p.bidiROPContinue(), zosnmp::kContinueRefused);
  EXPECT_EQ(p.bidiROPPushButton(1), zosnmp::kNotSupported);
  std::uint8_t reply[64];
  std::uint32_t length = sizeof reply;
  const std::uint8_t device[4] = {1, 0, 0, 0};
  EXPECT_EQ(backend->query(2, 0xA101, device, reply, &length), zosnmp::kNotSupported);
}

TEST_F(SnmpdTest, PrinterVariablesCopyFromOneAgentToAnother) {
  std::string reason;
  MibData other = standardPrinter();
  other.text(".1.3.6.1.2.1.43.5.1.1.4.1", "Somebody else").integer(kGeneral + "6.1", 2);
  auto target = SnmpdPeer::start(other, &reason);
  SNMPD_PEER_OR_SKIP(target, reason);
  PortUnderTest from(snmpBackend(peer_->uri("private")));
  PortUnderTest to(snmpBackend(target->uri("private")));
  // Give the source settings of its own.
  unsigned char location[2] = {0x01, 0x38};
  char where[] = "Second floor, room 2.14, beside the stairs to the canteen";
  ASSERT_EQ(from.printer().bidiSetOMVar(location, where, sizeof where - 1), 0u);
  unsigned char inputDefault[2] = {0x00, 0x30};
  std::uint8_t three[4] = {0, 0, 0, 3};
  ASSERT_EQ(from.printer().bidiSetOMVar(inputDefault, three, 4), 0u);

  for (std::uint16_t id : zosnmp::mappedVariableIds()) {
    if (id == 0x004D) continue;
    unsigned char raw[2] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
    void* value = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(from.printer().bidiReadOMVar(raw, &value, &length), 0u) << std::hex << id;
    ASSERT_GE(length, 2u);
    // The reply echoes the identifier before the value.
    EXPECT_EQ(to.printer().bidiSetOMVar(raw, static_cast<std::uint8_t*>(value) + 2, length - 2), 0u)
        << std::hex << id;
    ::operator delete(value);
  }
  EXPECT_EQ(target->snmpget(".1.3.6.1.2.1.1.6.0"),
            "STRING: \"Second floor, room 2.14, beside the stairs to the canteen\"");
  EXPECT_EQ(target->snmpget(kGeneral + "4.1"), "STRING: \"Ops desk\"");
  EXPECT_EQ(target->snmpget(kGeneral + "6.1"), "INTEGER: 3");
  EXPECT_EQ(target->snmpget(".1.3.6.1.2.1.43.8.2.1.12.1.3"), "STRING: \"Envelope DL\"");
}

TEST_F(SnmpdTest, HostPageCountIsTheConvertersOwnAndLasts) {
  char folder[] = "/tmp/zoprt-snmp-state-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string state = std::string(folder) + "/count.json";
  {
    PortUnderTest port(snmpBackend(peer_->uri(), {{"state", state}}));
    ASSERT_EQ(port.printer().bidiResetHostPageCount(), 0);
    change([](MibData& d) { d.integer(".1.3.6.1.2.1.43.10.2.1.4.1.1", 12355); });
    ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
    ASSERT_EQ(port.printer().bidiGetPageCounts(&counts), 0);
    EXPECT_EQ(counts->pageCount1, 12355u);
    EXPECT_EQ(counts->pageCount2, 10u);
    delete counts;
  }
  PortUnderTest again(snmpBackend(peer_->uri(), {{"state", state}}));
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  ASSERT_EQ(again.printer().bidiGetPageCounts(&counts), 0);
  EXPECT_EQ(counts->pageCount2, 10u) << "the reset lasts beyond the backend";
  delete counts;
  std::filesystem::remove_all(folder);
}

TEST_F(SnmpdTest, V3WithAuthenticationAndPrivacy) {
  const std::string base = "snmp://127.0.0.1:" + std::to_string(peer_->port()) + "?version=3&user=";
  PortUnderTest port(
      snmpBackend(base + kV3User + "&auth=SHA&priv=AES",
                  {{"auth-passphrase", kV3AuthPass}, {"priv-passphrase", kV3PrivPass}}));
  ZoPrtObj::PROTCNVINFO info;
  ASSERT_EQ(port.printer().bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(info.cnvTextB.str(), "SNMPv3");
  ASSERT_EQ(port.printer().bidiROPSetLock(1), 0u);
  EXPECT_EQ(peer_->snmpget(kGeneral + "13.1"), "INTEGER: 4");
  ASSERT_EQ(port.printer().bidiROPSetLock(0), 0u);

  // The read-only user reads and is refused its sets.
  PortUnderTest reader(
      snmpBackend(base + kV3AuthUser + "&auth=SHA", {{"auth-passphrase", kV3AuthPass}}));
  IString descr;
  EXPECT_EQ(reader.printer().bidiGetPortDescr(&descr), 0u);
  EXPECT_EQ(setVariable(reader.backend(), 0x004D, std::string(1, '\x01')), zosnmp::kNotWritable);
}

// Two ports of the same SNMPv3 user on two agents (as a quick-setup copy between two
// printers has): each keeps working while the other opens, polls and closes.
TEST_F(SnmpdTest, V3SameUserOnTwoAgentsKeepsBothSessions) {
  std::string reason;
  auto other = SnmpdPeer::start(standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(other, reason);
  const std::map<std::string, std::string> keys = {{"auth-passphrase", kV3AuthPass},
                                                   {"priv-passphrase", kV3PrivPass}};
  auto uriOf = [](const SnmpdPeer& p) {
    return "snmp://127.0.0.1:" + std::to_string(p.port()) + "?version=3&user=" + kV3User +
           "&auth=SHA&priv=AES&timeout=1&retries=0";
  };
  auto a = snmpBackend(uriOf(*peer_), keys);
  auto b = snmpBackend(uriOf(*other), keys);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(a->pollNow(nullptr), 0u) << "first agent, round " << round;
    EXPECT_EQ(b->pollNow(nullptr), 0u) << "second agent, round " << round;
  }
  b.reset();  // closing one session leaves the other's user in place
  EXPECT_EQ(a->pollNow(nullptr), 0u);
  // A port of the same user to the same agent brings keys of its own: the right ones
  // work, wrong ones fail although the open session's right ones are known.
  auto twin = snmpBackend(uriOf(*peer_), keys);
  EXPECT_EQ(twin->pollNow(nullptr), 0u);
  for (const auto& [name, wrong] : std::vector<std::pair<std::string, std::string>>{
           {"auth", "wrong phrase 1"}, {"priv", "wrong phrase 2"}}) {
    auto keysOf = keys;
    keysOf[name + "-passphrase"] = wrong;
    auto intruder = snmpBackend(uriOf(*peer_), keysOf);
    EXPECT_EQ(intruder->pollNow(nullptr), zosnmp::kAuthFailure) << name;
  }
  EXPECT_EQ(a->pollNow(nullptr), 0u);
}

// A UDP peer on loopback that answers every datagram with bytes that are no SNMP message.
class GarbageAgent {
 public:
  GarbageAgent() {
    fd_ = boundLoopbackUdp(&port_);
    timeval wait{0, 50000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] {
      // Bounded: at most 200 answers, and it stops when the test ends.
      for (int answered = 0; !stop_ && answered < 200;) {
        std::uint8_t in[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        if (recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) <= 0)
          continue;
        // A SEQUENCE whose length runs past the datagram, then filler.
        const std::uint8_t junk[] = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x01, 0x04};
        sendto(fd_, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        ++answered;
      }
    });
  }
  ~GarbageAgent() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct FailureCase {
  const char* name;
  std::uint32_t code;
};

// Each failure gives its own code, and no later than the time-out (0.5 s, no retry) and
// the community check's one probe allow.
TEST_F(SnmpdTest, FailuresGiveTheirCodesWithinTheTimeout) {
  const std::string fast = "timeout=0.5&retries=0";
  const std::string at = "127.0.0.1:" + std::to_string(peer_->port());
  GarbageAgent garbage;
  const std::uint16_t nobody = freeUdpPort();
  const std::string v3 = "snmp://" + at + "?" + fast + "&version=3&auth=SHA&user=";
  struct Case {
    const char* name;
    std::string uri;
    std::map<std::string, std::string> options;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"wrong community", "snmp://nosuch@" + at + "?" + fast, {}, zosnmp::kWrongCommunity},
      {"no agent",
       "snmp://public@127.0.0.1:" + std::to_string(nobody) + "?" + fast,
       {},
       zosnmp::kTimeout},
      {"garbage",
       "snmp://public@127.0.0.1:" + std::to_string(garbage.port()) + "?" + fast,
       {},
       zosnmp::kGarbage},
      {"v3 wrong pass phrase",
       v3 + kV3AuthUser,
       {{"auth-passphrase", "not the pass phrase"}},
       zosnmp::kAuthFailure},
      {"v3 unknown user", v3 + "nobody", {{"auth-passphrase", kV3AuthPass}}, zosnmp::kAuthFailure},
      {"v3 no agent",
       "snmp://127.0.0.1:" + std::to_string(nobody) + "?" + fast + "&version=3&user=x",
       {},
       zosnmp::kTimeout},
  };
  for (const Case& c : cases) {
    PortUnderTest port(snmpBackend(c.uri, c.options));
    const auto start = steady_clock::now();
    IString descr;
    EXPECT_EQ(port.printer().bidiGetPortDescr(&descr), c.code) << c.name;
    EXPECT_LT(steady_clock::now() - start, milliseconds(2500)) << c.name;
  }
}

// An agent whose walk does not advance would keep a poll going for ever: it is garbage.
TEST_F(SnmpdTest, AWalkThatDoesNotAdvanceIsGarbage) {
  change([](MibData& d) { d.stuck(true); });
  for (const char* version : {"2c", "1"}) {
    auto backend = snmpBackend(peer_->uri() + "?version=" + version);
    const auto start = steady_clock::now();
    EXPECT_EQ(backend->pollNow(), zosnmp::kGarbage) << version;
    EXPECT_LT(steady_clock::now() - start, seconds(5)) << version;
  }
}

TEST_F(SnmpdTest, AnAgentWithoutPrinterMibHasNoSuchObject) {
  peer_->write(MibData());
  PortUnderTest port(snmpBackend(peer_->uri()));
  IString descr;
  EXPECT_EQ(port.printer().bidiGetPortDescr(&descr), zosnmp::kNoSuchObject);
}

}  // namespace
}  // namespace zosnmp_test
