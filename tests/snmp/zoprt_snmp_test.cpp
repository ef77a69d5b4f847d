// zoprt against snmpd through --uri snmp://: every read-only subcommand over SNMPv2c and
// SNMPv3 with the JSON shapes of the simulated printer's, the lock checked with snmpget,
// and the failures named by their codes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "run_zoprt.hpp"
#include "snmp_result.hpp"
#include "snmpd_peer.hpp"

namespace zosnmp_test {
namespace {

using nlohmann::json;

// zoprt with `arguments` (through the shell; the tests use quoted words only), without the
// --no-state that the simulator runs take: --uri refuses the simulator's options.
zotool::Run zoprtUri(const std::string& arguments) { return zotool::runZoprtWith("", arguments); }

// The shape of a JSON value: object keys with their shapes, the first array element's
// shape, and the kind of every scalar.
json shape(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : value.items()) out[key] = shape(member);
    return out;
  }
  if (value.is_array()) return value.empty() ? json::array() : json::array({shape(value.front())});
  if (value.is_number()) return "number";
  return value.type_name();
}

// Drops the arrays' element shapes where one backend may have none (an empty list), and
// the keys of the input slots, which name the slots that the printer has.
void relaxEmptyArrays(json& a, json& b) {
  if (a.is_object() && b.is_object()) {
    for (auto& [key, member] : a.items()) {
      if (!b.contains(key)) continue;
      if (key == "inputSlots") {
        member = b[key] = "object";
        continue;
      }
      // A variable's name is a text or null: the SNMP converter names the ones it maps; its
      // value as the printer's text likewise (the simulated printer's values are bytes).
      if ((key == "name" || key == "valueText") && (member == "null" || b[key] == "null")) {
        member = b[key] = "string or null";
        continue;
      }
      // The URI stands only where --uri named one.
      if (key == "uri") {
        member = b[key] = "string or null";
        continue;
      }
      // What a supply or tray is made of is a text or null: each printer says what it knows.
      if ((key == "unit" || key == "mediaSize" || key == "mediaType" || key == "color" ||
           key == "kind") &&
          (member == "null" || b[key] == "null")) {
        member = b[key] = "string or null";
        continue;
      }
      // A counter's value is null where the printer has no such counter.
      if (key == "value" && (member == "null" || b[key] == "null")) {
        member = b[key] = "number or null";
        continue;
      }
      relaxEmptyArrays(member, b[key]);
    }
  } else if (a.is_array() && b.is_array() && (a.empty() || b.empty())) {
    a = json::array();
    b = json::array();
  } else if (a.is_array() && b.is_array()) {
    relaxEmptyArrays(a.front(), b.front());
  }
}

class ZoprtSnmp : public testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = SnmpdPeer::start(standardPrinter(), &reason_).release(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    SNMPD_PEER_OR_SKIP(peer_, reason_);
    peer_->write(standardPrinter());
  }
  static std::string v2c(const std::string& community = "public") {
    return "--uri '" + peer_->uri(community) + "'";
  }
  static std::string v3() {
    return "--uri 'snmp://127.0.0.1:" + std::to_string(peer_->port()) +
           "?version=3&user=" + kV3User + "&auth=SHA&priv=AES'";
  }
  static inline SnmpdPeer* peer_ = nullptr;
  static inline std::string reason_;
};

TEST_F(ZoprtSnmp, ReadOnlySubcommandsHaveTheSimulatorsJsonShapes) {
  // The pass phrases come from the environment: never from the URI or the command line.
  setenv("ZOPRT_SNMP_AUTH_PASS", kV3AuthPass, 1);
  setenv("ZOPRT_SNMP_PRIV_PASS", kV3PrivPass, 1);
  for (const std::string& uri : {v2c(), v3()}) {
    for (const char* command : {"info", "status", "pages", "panel", "var get 0x0142", "var list"}) {
      const auto snmp = zoprtUri("--json " + uri + " " + command);
      ASSERT_EQ(snmp.status, 0) << command << ": " << snmp.err;
      const auto sim = zotool::runZoprt(std::string("--json ") + command);
      ASSERT_EQ(sim.status, 0) << command << ": " << sim.err;
      json a = shape(json::parse(snmp.out)), b = shape(json::parse(sim.out));
      relaxEmptyArrays(a, b);
      EXPECT_EQ(a, b) << command << " over " << uri;
      for (const char* secret : {kV3AuthPass, kV3PrivPass}) {
        EXPECT_EQ(snmp.out.find(secret), std::string::npos) << command;
        EXPECT_EQ(snmp.err.find(secret), std::string::npos) << command;
      }
    }
    // A quick-setup receive over either version holds the agent's settings.
    char folder[] = "/tmp/zoprt-snmp-qs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/agent.qs";
    const auto received = zoprtUri("--json " + uri + " setup receive '" + file + "'");
    EXPECT_EQ(received.status, 0) << uri << ": " << received.err;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("Ops desk"), std::string::npos) << uri;
    for (const char* secret : {kV3AuthPass, kV3PrivPass}) {
      EXPECT_EQ(received.out.find(secret), std::string::npos);
      EXPECT_EQ(received.err.find(secret), std::string::npos);
      EXPECT_EQ(bytes.find(secret), std::string::npos) << "the setup file holds no pass phrase";
    }
    std::filesystem::remove_all(folder);
  }
  unsetenv("ZOPRT_SNMP_AUTH_PASS");
  unsetenv("ZOPRT_SNMP_PRIV_PASS");
  const auto panel = zoprtUri("--json " + v2c() + " panel");
  EXPECT_EQ(json::parse(panel.out)["lines"][1], "Tray 1: A4          ");
}

TEST_F(ZoprtSnmp, PanelLockSetsPrtConsoleDisable) {
  const std::string disable = ".1.3.6.1.2.1.43.5.1.1.13.1";
  const auto refused = zoprtUri(v2c("public") + " panel --lock");
  EXPECT_NE(refused.status, 0) << "a refused set is never a success";
  EXPECT_EQ(peer_->snmpget(disable), "INTEGER: 3");
  const auto locked = zoprtUri(v2c("private") + " panel --lock");
  ASSERT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(peer_->snmpget(disable), "INTEGER: 4");
  ASSERT_EQ(zoprtUri(v2c("private") + " panel --unlock").status, 0);
  EXPECT_EQ(peer_->snmpget(disable), "INTEGER: 3");
}

TEST_F(ZoprtSnmp, SetupReceiveWritesTheMappedSettings) {
  char folder[] = "/tmp/zoprt-snmp-qs-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/agent.qs";
  const auto run = zoprtUri(v2c() + " setup receive '" + file + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("Ops desk"), std::string::npos) << "prtGeneralCurrentOperator";
  EXPECT_NE(bytes.find("ACME Service"), std::string::npos) << "prtGeneralServicePerson";
  std::filesystem::remove_all(folder);
}

// A quick setup received from one agent and sent to another copies every mapped setting.
TEST_F(ZoprtSnmp, SetupCopiesTheMappedSettingsFromOneAgentToAnother) {
  MibData other = standardPrinter();
  const std::string gen = ".1.3.6.1.2.1.43.5.1.1.";
  const std::string media = ".1.3.6.1.2.1.43.8.2.1.12.1.";
  other.text(gen + "4.1", "Somebody else")
      .text(gen + "5.1", "Other Service")
      .integer(gen + "6.1", 2)
      .integer(gen + "7.1", 2)
      .integer(gen + "2.1", 2)
      .text(media + "1", "Legal")
      .text(media + "2", "A5")
      .text(media + "3", "C5");
  std::string reason;
  auto target = SnmpdPeer::start(other, &reason);
  SNMPD_PEER_OR_SKIP(target, reason);
  // By identifier in hex, by name as the printer's text.
  ASSERT_EQ(
      zoprtUri(v2c("private") + " var set 0x0142 66726f6e746465736b2d7072696e746572 --hex").status,
      0);  // frontdesk-printer
  ASSERT_EQ(zoprtUri(v2c("private") + " var set location 'Room 2'").status, 0);
  ASSERT_EQ(zoprtUri(v2c("private") + " var set sysContact ops@example").status, 0);
  char folder[] = "/tmp/zoprt-snmp-qs-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/copy.qs";
  const auto received = zoprtUri(v2c() + " setup receive '" + file + "'");
  ASSERT_EQ(received.status, 0) << received.err;
  const auto sent = zoprtUri("--uri '" + target->uri("private") + "' setup send '" + file + "'");
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(target->snmpget(gen + "4.1"), "STRING: \"Ops desk\"");
  EXPECT_EQ(target->snmpget(gen + "5.1"), "STRING: \"ACME Service\"");
  EXPECT_EQ(target->snmpget(gen + "6.1"), "INTEGER: 1");
  EXPECT_EQ(target->snmpget(".1.3.6.1.2.1.1.5.0"), "STRING: \"frontdesk-printer\"");
  EXPECT_EQ(target->snmpget(".1.3.6.1.2.1.1.6.0"), "STRING: \"Room 2\"");
  EXPECT_EQ(target->snmpget(".1.3.6.1.2.1.1.4.0"), "STRING: \"ops@example\"");
  EXPECT_EQ(target->snmpget(gen + "7.1"), "INTEGER: 1");
  EXPECT_EQ(target->snmpget(gen + "2.1"), "INTEGER: 1");
  EXPECT_EQ(target->snmpget(media + "1"), "STRING: \"A4\"");
  EXPECT_EQ(target->snmpget(media + "2"), "STRING: \"Letter\"");
  EXPECT_EQ(target->snmpget(media + "3"), "STRING: \"Envelope DL\"");
  std::filesystem::remove_all(folder);
}

TEST_F(ZoprtSnmp, FailuresAreReportedWithTheirCodes) {
  const std::string at = "127.0.0.1:" + std::to_string(peer_->port());
  const auto wrong = zoprtUri("--uri 'snmp://nosuch@" + at + "?timeout=0.5&retries=0' info");
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.err.find(std::to_string(zosnmp::kWrongCommunity)), std::string::npos)
      << wrong.err;
  const auto nobody = zoprtUri("--uri 'snmp://public@127.0.0.1:" + std::to_string(freeUdpPort()) +
                               "?timeout=0.5&retries=0' status");
  EXPECT_NE(nobody.err.find(std::to_string(zosnmp::kTimeout)), std::string::npos) << nobody.err;
  EXPECT_NE(nobody.err.find("the agent did not answer"), std::string::npos) << nobody.err;
  EXPECT_NE(nobody.err.find("SNMP agent 127.0.0.1:"), std::string::npos) << "names the agent";
  const auto bad =
      zoprtUri("--uri 'snmp://h?version=3&user=u&auth=SHA&auth-passphrase=secret99' info");
  EXPECT_NE(bad.status, 0) << "a pass phrase in the URI is refused";
  EXPECT_NE(bad.err.find(std::to_string(zosnmp::kBadUri)), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("secret99"), std::string::npos) << "the refusal never shows the phrase";
  EXPECT_EQ(bad.out.find("secret99"), std::string::npos);
}

}  // namespace
}  // namespace zosnmp_test
