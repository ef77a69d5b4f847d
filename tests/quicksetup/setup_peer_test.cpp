// zoprt setup and zoprt var against real printers: ippeveprinter (which accepts no
// settings), lprint (which accepts its *-default settings and refuses printer-info) and
// net-snmp's agent serving a Printer MIB. Files travel between printers of one backend,
// and a file of another backend is refused before anything is sent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "peers.hpp"
#include "run_zoprt.hpp"
#include "snmpd_peer.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string quoted(const std::string& word) { return "'" + word + "'"; }

zotool::Run zoprt(const std::string& arguments) { return zotool::runZoprtWith("", arguments); }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file with the value of variable `id` replaced; the records of an IPP or SNMP
// receive hold no ':' inside their values, so the first ':' after a record's start ends it.
std::string withValue(const std::string& file, std::size_t header, std::uint16_t id,
                      const std::string& value) {
  std::size_t at = header;
  while (at + 2 <= file.size()) {
    const std::size_t end = file.find(':', at + 2);
    if (end == std::string::npos) break;
    const auto here = static_cast<std::uint16_t>(static_cast<unsigned char>(file[at]) << 8 |
                                                 static_cast<unsigned char>(file[at + 1]));
    if (here == id) return file.substr(0, at + 2) + value + file.substr(end);
    at = end + 1;
  }
  ADD_FAILURE() << "no record for " << id;
  return file;
}

class SetupPeers : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_STATE_HOME", files_.path().c_str(), 1); }
  std::string file(const char* name) const { return (files_.path() / name).string(); }
  std::string sim() const { return "--state-file " + quoted(file("sim.json")) + " --model bidi"; }

  zopeer::TempDir files_;
};

// --- ippeveprinter ---

// Catches a copy across backends that reaches the printer: an IPP printer's decimal texts
// sent to the simulated printer, whose numbers are bytes, and the reverse.
TEST_F(SetupPeers, FilesOfAnotherBackendAreRefusedBothWays) {
  std::string reason;
  auto eve = zopeer::IppEvePeer::start({}, &reason);
  ZO_PEER_OR_SKIP(eve, reason);
  const std::string uri = "--uri " + quoted(eve->uri());
  const std::string ippFile = file("eve.qs");
  const std::string simFile = file("sim.qs");
  ASSERT_EQ(zoprt(uri + " setup receive " + quoted(ippFile)).status, 0);
  ASSERT_EQ(zoprt(sim() + " setup receive " + quoted(simFile)).status, 0);
  const std::string simState = slurp(file("sim.json"));
  const std::string eveSettings = zoprt(uri + " --json var list").out;

  const auto toSim = zoprt(sim() + " setup send " + quoted(ippFile));
  EXPECT_EQ(toSim.status, 1);
  EXPECT_NE(toSim.err.find("send refused: the file was received from an IPP printer (Maker Model)"),
            std::string::npos)
      << toSim.err;
  EXPECT_NE(toSim.err.find("this printer is a simulated printer"), std::string::npos) << toSim.err;
  const auto forced = zoprt(sim() + " setup send " + quoted(ippFile) + " --force");
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.err.find("do not fit this printer, so nothing was sent"), std::string::npos)
      << forced.err;
  EXPECT_EQ(slurp(file("sim.json")), simState) << "the simulated printer's state changed";

  const auto toEve = zoprt(uri + " setup send " + quoted(simFile));
  EXPECT_EQ(toEve.status, 1);
  EXPECT_NE(toEve.err.find("received from a simulated printer (Zo Network Printer 24)"),
            std::string::npos)
      << toEve.err;
  EXPECT_NE(toEve.err.find("this printer is an IPP printer (Maker Model)"), std::string::npos)
      << toEve.err;
  EXPECT_EQ(zoprt(uri + " --json var list").out, eveSettings);
}

// ippeveprinter offers no Set-Printer-Attributes: that is said before a send, and nothing
// is sent; show and diff work on its files.
TEST_F(SetupPeers, IppEvePrinterAcceptsNoSettingsAndSaysSoBeforeASend) {
  std::string reason;
  auto eve = zopeer::IppEvePeer::start({}, &reason);
  ZO_PEER_OR_SKIP(eve, reason);
  const std::string uri = "--uri " + quoted(eve->uri());
  const std::string received = file("eve.qs");
  ASSERT_EQ(zoprt(uri + " setup receive " + quoted(received)).status, 0);

  const auto shown = zoprt("setup show " + quoted(received));
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("received from: an IPP printer (Maker Model) at " + eve->uri()),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\n0x0030 copies (copies-default): \"1\"\n"), std::string::npos)
      << shown.out;
  EXPECT_EQ(zoprt(uri + " setup diff " + quoted(received)).out, "0 of 70 settings would change\n");

  const std::string changed = file("changed.qs");
  spit(changed, withValue(slurp(received), 4, 0x0030, "3"));
  EXPECT_EQ(zoprt(uri + " setup diff " + quoted(changed)).out,
            "0x0030 copies (copies-default): \"1\" -> \"3\"\n1 of 70 settings would change\n");
  const auto sent = zoprt(uri + " setup send " + quoted(changed));
  EXPECT_EQ(sent.status, 1);
  EXPECT_NE(sent.err.find("send refused: the printer accepts no settings at all (the IPP printer "
                          "does not accept settings"),
            std::string::npos)
      << sent.err;
  EXPECT_EQ(zoprt(uri + " var get copies").out, "0x0030: \"1\"  (copies (copies-default))\n");

  // var set names the converter's code, in text and in JSON.
  const auto set = zoprt(uri + " --json var set copies 2");
  EXPECT_EQ(set.status, 1);
  const auto error = json::parse(set.err, nullptr, false);
  ASSERT_FALSE(error.is_discarded()) << set.err;
  EXPECT_EQ(error["code"], 21117) << set.err;
}

// --- lprint ---

class LprintSetup : public SetupPeers {
 protected:
  void SetUp() override {
    SetupPeers::SetUp();
    lprint_ = zopeer::LprintPeer::start(&reason_);
  }
  std::unique_ptr<zopeer::LprintPeer> lprint_;
  std::string reason_;
};

// The round trip between printers of one backend copies every setting the target accepts
// and names each one that it refuses; the settings after a refusal are still tried.
TEST_F(LprintSetup, KeepGoingCopiesWhatThePrinterAcceptsAndNamesEachRefusal) {
  ZO_PEER_OR_SKIP(lprint_, reason_);
  const std::string uri = "--uri " + quoted(lprint_->uri());
  const std::string received = file("lprint.qs");
  ASSERT_EQ(zoprt(uri + " setup receive " + quoted(received)).status, 0);
  const std::string before = zoprt(uri + " var get print-content-optimize").out;

  // A setting changed by name, as text; the file restores it. Its printer-info is one
  // that lprint refuses, and it stands before the restored setting in the file.
  const auto set = zoprt(uri + " var set print-content-optimize photo");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out,
            "Set 0x0050: \"photo\"  (content optimization (print-content-optimize-default))\n");
  const std::string edited = file("edited.qs");
  spit(edited, withValue(slurp(received), 4, 0x0142, "Renamed"));

  const auto diff = zoprt(uri + " setup diff " + quoted(edited));
  EXPECT_NE(diff.out.find("0x0142 info (printer-info): "), std::string::npos) << diff.out;
  EXPECT_NE(
      diff.out.find("0x0050 content-optimize (print-content-optimize-default): \"photo\" -> "),
      std::string::npos)
      << diff.out;
  EXPECT_NE(diff.out.find("2 of 70 settings would change"), std::string::npos) << diff.out;

  const auto sent = zoprt(uri + " setup send " + quoted(edited) + " --keep-going");
  EXPECT_EQ(sent.status, 1) << sent.err;
  EXPECT_NE(sent.out.find("refused 0x0142 info (printer-info): result 2111"), std::string::npos)
      << sent.out;
  EXPECT_NE(sent.out.find("set 0x0050 content-optimize (print-content-optimize-default)"),
            std::string::npos)
      << sent.out;
  EXPECT_NE(sent.out.find("1 set, 1 refused, 68 unchanged"), std::string::npos) << sent.out;
  EXPECT_EQ(zoprt(uri + " var get print-content-optimize").out, before);

  // In JSON the refusal carries the converter's code.
  const auto again = zoprt(uri + " --json setup send " + quoted(edited) + " --keep-going");
  const auto report = json::parse(again.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << again.out;
  bool named = false;
  for (const auto& s : report["settings"])
    if (s["id"] == "0x0142") {
      named = true;
      EXPECT_EQ(s["outcome"], "refused");
      EXPECT_TRUE(s["code"].is_number()) << s.dump();
    }
  EXPECT_TRUE(named) << report.dump();
}

// --- snmpd ---

TEST_F(SetupPeers, SnmpSettingsTravelAsTextAndRefusalsNameTheAgentsCode) {
  std::string reason;
  auto agent = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(agent, reason);
  const std::string writer = "--uri " + quoted(agent->uri("private"));
  const std::string reader = "--uri " + quoted(agent->uri("public"));
  ASSERT_EQ(zoprt(writer + " var set location 'Room 5'").status, 0);
  EXPECT_EQ(zoprt(reader + " var get sysLocation").out,
            "0x0138: \"Room 5\"  (location (sysLocation))\n");
  const std::string received = file("agent.qs");
  ASSERT_EQ(zoprt(reader + " setup receive " + quoted(received)).status, 0);
  const auto shown = zoprt("setup show " + quoted(received));
  EXPECT_NE(shown.out.find("\n0x0138 location (sysLocation): \"Room 5\"\n"), std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find("public"), std::string::npos) << "the community is a credential";
  EXPECT_EQ(slurp(received).find("public"), std::string::npos);

  ASSERT_EQ(zoprt(writer + " var set location 'Room 6'").status, 0);
  EXPECT_EQ(
      zoprt(reader + " setup diff " + quoted(received)).out,
      "0x0138 location (sysLocation): \"Room 6\" -> \"Room 5\"\n1 of 70 settings would change\n");
  // The read-only community may not write: the refusal names the converter's code.
  const auto refused = zoprt(reader + " --json setup send " + quoted(received) + " --keep-going");
  EXPECT_EQ(refused.status, 1);
  const auto report = json::parse(refused.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << refused.out;
  EXPECT_EQ(report["refused"], 1) << report.dump();
  for (const auto& s : report["settings"])
    if (s["outcome"] == "refused") {
      EXPECT_EQ(s["id"], "0x0138");
      EXPECT_TRUE(s["code"].is_number()) << s.dump();
      EXPECT_GE(s["code"].get<int>(), 21200);
      EXPECT_LT(s["code"].get<int>(), 21300);
    }
  EXPECT_EQ(agent->snmpget(".1.3.6.1.2.1.1.6.0"), "STRING: \"Room 6\"");
  const auto sent = zoprt(writer + " setup send " + quoted(received));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(agent->snmpget(".1.3.6.1.2.1.1.6.0"), "STRING: \"Room 5\"");
}

}  // namespace
