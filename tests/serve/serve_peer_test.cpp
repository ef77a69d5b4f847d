// The dashboard's cards of real printers: the SHARP MX-3570N's recorded walk through snmpd,
// the HP OfficeJet Pro 6830's recorded IPP response, and ippeveprinter, each through its
// converter as a configured port would be. Every supply must reach the card by the
// printer's own name, colour and level, and every tray by name with its level and maximum,
// exactly as zo::Printer reads them; what the printer did not report stays null.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <spooler/port_config.hpp>
#include <spooler/ports.hpp>
#include <string>
#include <zoprtobj/printer.hpp>

#include "dashboard_card.hpp"
#include "ipp/peers.hpp"
#include "realdata/realdata_fixture.hpp"

namespace {

using zoprt::serve::Json;

Json orNull(const std::optional<std::int32_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A port of its own for `uri`, served by the converter its scheme names.
class PeerPort {
 public:
  PeerPort(const std::string& port, const std::string& uri,
           std::map<std::string, std::string> options = {})
      : port_(port) {
    spooler::PortEntry entry;
    entry.computer = "peers";
    entry.port = port;
    entry.uri = uri;
    entry.options = std::move(options);
    std::string error;
    code_ = spooler::openPortBackend(entry, &backend_, &error);
    error_ = error;
    if (code_ == 0) spooler::registerBackend("peers", port, backend_);
  }
  ~PeerPort() {
    if (code_ == 0) spooler::unregisterBackend("peers", port_);
  }
  std::uint32_t code() const { return code_; }
  const std::string& error() const { return error_; }

 private:
  std::string port_;
  std::uint32_t code_ = 0;
  std::string error_;
  std::shared_ptr<spooler::Backend> backend_;
};

// The card against what zo::Printer reads from the same port, supply by supply and tray by
// tray; returns the poll for the caller's own facts.
std::optional<zo::Poll> expectCardShowsThePoll(const std::string& port,
                                               zoprt::catalogue::Backend backend) {
  auto printer = zo::Printer::open("peers", port);
  EXPECT_TRUE(printer) << printer.error().message;
  if (!printer) return std::nullopt;
  auto poll = printer->poll();
  EXPECT_TRUE(poll) << poll.error().message;
  if (!poll) return std::nullopt;

  const Json card = zotest::dashboardCard("peers", port, backend);
  EXPECT_TRUE(card.value("available", false)) << card.dump();
  EXPECT_EQ(card["supplies"].size(), poll->supplies.size()) << card.dump();
  for (std::size_t k = 0; k < std::min(card["supplies"].size(), poll->supplies.size()); ++k) {
    const Json& shown = card["supplies"][k];
    const zo::SupplyInfo& s = poll->supplies[k];
    SCOPED_TRACE("supply " + std::to_string(k + 1) + " " + s.name);
    EXPECT_EQ(shown["name"], textOrNull(s.name));
    EXPECT_EQ(shown["color"], textOrNull(s.color));
    EXPECT_EQ(shown["kind"], textOrNull(s.kind));
    EXPECT_EQ(shown["level"], orNull(s.level));
    EXPECT_EQ(shown["maximum"], orNull(s.maximum));
    EXPECT_EQ(shown["percent"], s.percent() ? Json(*s.percent()) : Json(nullptr));
  }
  EXPECT_EQ(card["trays"].size(), poll->inputs.size()) << card.dump();
  for (std::size_t k = 0; k < std::min(card["trays"].size(), poll->inputs.size()); ++k) {
    const Json& shown = card["trays"][k];
    const zo::InputInfo& in = poll->inputs[k];
    SCOPED_TRACE("tray " + std::to_string(k + 1) + " " + in.name);
    EXPECT_EQ(shown["name"], in.name);
    EXPECT_EQ(shown["level"], orNull(in.level));
    EXPECT_EQ(shown["maximum"], orNull(in.maximum));
    EXPECT_EQ(shown["mediaSize"], textOrNull(in.mediaSize));
  }
  return std::move(*poll);
}

// Catches a supply of the fourteen dropped or renamed, a colour lost, and a waste receptacle
// or fuser whose unknown level is shown as 0.
TEST(ServeRealPrinters, TheSharpWalksSuppliesAndTraysReachItsCard) {
  std::string reason;
  auto agent = zosnmp_test::SnmpdPeer::start(
      zorealdata::mibDataFromSnmprec(zorealdata::dataFolder() / "snmp" / "sharp.snmprec"), &reason);
  SNMPD_PEER_OR_SKIP(agent, reason);
  PeerPort port("SHARP", agent->uri());
  ASSERT_EQ(port.code(), 0u) << port.error();
  const auto poll = expectCardShowsThePoll("SHARP", zoprt::catalogue::Backend::snmp);
  ASSERT_TRUE(poll);
  ASSERT_EQ(poll->supplies.size(), 14u);
  EXPECT_EQ(poll->supplies[0].name, "Cyan Toner");
  EXPECT_EQ(poll->supplies[0].color, "cyan");
  EXPECT_EQ(poll->supplies[0].level, 55);
  EXPECT_EQ(poll->supplies[4].name, "Waste Toner");
  EXPECT_FALSE(poll->supplies[4].level.has_value());
  ASSERT_EQ(poll->inputs.size(), 6u);
  EXPECT_EQ(poll->inputs[1].name, "Tray 1");
  EXPECT_EQ(poll->inputs[1].level, 181);
  EXPECT_EQ(poll->inputs[1].maximum, 550);
}

TEST(ServeRealPrinters, TheHp6830sInksAndTrayReachItsCard) {
  std::string reason;
  auto replay = zorealdata::IppReplay::start(
      zorealdata::dataFolder() / "ipp" / "get-printer-attributes-hp6830.bin", &reason);
  ASSERT_NE(replay, nullptr) << reason;
  PeerPort port("HP6830", replay->uri());
  ASSERT_EQ(port.code(), 0u) << port.error();
  const auto poll = expectCardShowsThePoll("HP6830", zoprt::catalogue::Backend::ipp);
  ASSERT_TRUE(poll);
  ASSERT_EQ(poll->supplies.size(), 4u);
  EXPECT_EQ(poll->supplies[0].name, "magenta ink");
  EXPECT_EQ(poll->supplies[0].color, "magenta");
  EXPECT_EQ(poll->supplies[0].level, 20);
  ASSERT_EQ(poll->inputs.size(), 1u);
  EXPECT_FALSE(poll->inputs[0].level.has_value()) << "the tray reports no level";
}

// ippeveprinter's waste receptacle, filled to 95 %, and its toner, by their own names.
TEST(ServeRealPrinters, IppeveprintersSuppliesAndTraysReachItsCard) {
  std::string reason;
  auto peer = zopeer::IppEvePeer::start({}, &reason);
  ZO_PEER_OR_SKIP(peer, reason);
  ASSERT_TRUE(peer->setSupplies(95, 40));
  zopeer::TempDir state;
  PeerPort port("IPPEVE", peer->uri(), {{"cache", "0"}, {"state-dir", state.path().string()}});
  ASSERT_EQ(port.code(), 0u) << port.error();
  const auto poll = expectCardShowsThePoll("IPPEVE", zoprt::catalogue::Backend::ipp);
  ASSERT_TRUE(poll);
  ASSERT_EQ(poll->supplies.size(), 2u);
  EXPECT_EQ(poll->supplies[0].supplyClass, zo::SupplyClass::Filled);
  EXPECT_EQ(poll->supplies[0].level, 95);
  EXPECT_EQ(poll->supplies[1].color, "black");
  EXPECT_EQ(poll->supplies[1].level, 40);
  for (const auto& s : poll->supplies) EXPECT_FALSE(s.name.empty());
  ASSERT_FALSE(poll->inputs.empty());
}

}  // namespace
