// SNMPv3 discovery against net-snmp's snmpd on loopback, with users of every
// authentication and privacy protocol a port takes: the printer is found with its identity
// by a user that the agent takes, and an agent that refuses the user is listed as refused
// with the cause, never as a printer. net-snmp drops a request it cannot decrypt without a
// Report, so a wrong privacy pass phrase is told by the silence after a discovery that the
// agent answered. The only traffic is to loopback.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "discovery.hpp"
#include "snmpd_peer.hpp"

namespace zoprt::discover {
namespace {

using nlohmann::json;

constexpr const char* kGoodAuth = "right auth phrase";
constexpr const char* kGoodPriv = "right priv phrase";

// The users the agent knows besides the peer's own, one per protocol pair.
const char* const kMoreUsers =
    "createUser zomd5des MD5 \"right auth phrase\" DES \"right priv phrase\"\n"
    "createUser zosha256aes256 SHA-256 \"right auth phrase\" AES-256 \"right priv phrase\"\n"
    "createUser zosha224aes256 SHA-224 \"right auth phrase\" AES-256 \"right priv phrase\"\n"
    "createUser zoshaaes192 SHA \"right auth phrase\" AES-192 \"right priv phrase\"\n"
    "createUser zosha512aes SHA-512 \"right auth phrase\" AES \"right priv phrase\"\n"
    "createUser zosha384 SHA-384 \"right auth phrase\"\n"
    "rouser zomd5des priv\n"
    "rouser zosha256aes256 priv\n"
    "rouser zosha224aes256 priv\n"
    "rouser zoshaaes192 priv\n"
    "rouser zosha512aes priv\n"
    "rouser zosha384 auth\n";

class SnmpV3Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peer_ = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), kMoreUsers, &reason_)
                .release();
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static json discover(const json& credentials) {
    json request = {{"dnsSd", false},
                    {"networks", {"127.0.0.1/32"}},
                    {"snmpPort", peer_->port()},
                    {"version", "3"},
                    {"retries", 1},
                    {"timeoutMs", 8000},
                    {"v3Credentials", credentials}};
    return runDiscovery(parseRequest(request), nullptr);
  }

  static zosnmp_test::SnmpdPeer* peer_;
  static std::string reason_;
};

zosnmp_test::SnmpdPeer* SnmpV3Discovery::peer_ = nullptr;
std::string SnmpV3Discovery::reason_;

json user(const std::string& name, const std::string& auth, const std::string& authPass,
          const std::string& priv = "", const std::string& privPass = "") {
  json out = {{"user", name}, {"auth", auth}, {"authPassphrase", authPass}};
  if (!priv.empty()) {
    out["priv"] = priv;
    out["privPassphrase"] = privPass;
  }
  return out;
}

struct FoundCase {
  const char* name;
  json credential;
};

void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.name; }

class SnmpV3Found : public SnmpV3Discovery, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(SnmpV3Found, FindsThePrinterWithItsIdentity) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  const json result = discover(json::array({GetParam().credential}));
  ASSERT_EQ(result["printers"].size(), 1u) << result.dump(1);
  const json& printer = result["printers"][0];
  EXPECT_EQ(printer["makeAndModel"], "Zo LaserWriter 4200");
  EXPECT_EQ(printer["serial"], "ZL4200-0042");
  EXPECT_EQ(printer["uri"], "snmp://127.0.0.1:" + std::to_string(peer_->port()));
  // A port for it takes the same settings, and never the pass phrases.
  json options = {{"version", "3"},
                  {"user", GetParam().credential["user"]},
                  {"auth", GetParam().credential["auth"]}};
  if (GetParam().credential.contains("priv")) options["priv"] = GetParam().credential["priv"];
  EXPECT_EQ(printer["portOptions"], options);
  EXPECT_EQ(result["refused"], json::array());
  EXPECT_EQ(result.dump().find(kGoodAuth), std::string::npos);
  EXPECT_EQ(result.dump().find(zosnmp_test::kV3AuthPass), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EveryProtocol, SnmpV3Found,
    ::testing::Values(
        FoundCase{"ShaAes", user(zosnmp_test::kV3User, "SHA", zosnmp_test::kV3AuthPass, "AES",
                                 zosnmp_test::kV3PrivPass)},
        FoundCase{"ShaAuthOnly", user(zosnmp_test::kV3AuthUser, "SHA", zosnmp_test::kV3AuthPass)},
        FoundCase{"Md5Des", user("zomd5des", "MD5", kGoodAuth, "DES", kGoodPriv)},
        FoundCase{"Sha256Aes256",
                  user("zosha256aes256", "SHA-256", kGoodAuth, "AES-256", kGoodPriv)},
        FoundCase{"Sha224Aes256",
                  user("zosha224aes256", "SHA-224", kGoodAuth, "AES-256", kGoodPriv)},
        FoundCase{"ShaAes192", user("zoshaaes192", "SHA", kGoodAuth, "AES-192", kGoodPriv)},
        FoundCase{"Sha512Aes", user("zosha512aes", "SHA-512", kGoodAuth, "AES", kGoodPriv)},
        FoundCase{"Sha384AuthOnly", user("zosha384", "SHA-384", kGoodAuth)}),
    [](const ::testing::TestParamInfo<FoundCase>& c) { return std::string(c.param.name); });

struct RefusedCase {
  const char* name;
  json credential;
  const char* report;  // the USM counter that the agent's Report names; null: no answer
  const char* cause;   // a word of the cause
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SnmpV3Refused : public SnmpV3Discovery, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SnmpV3Refused, ListsTheAgentAsRefusedWithTheCause) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  const json result = discover(json::array({GetParam().credential}));
  EXPECT_EQ(result["printers"], json::array()) << result.dump(1);
  EXPECT_EQ(result["notPrinters"], json::array());
  ASSERT_EQ(result["refused"].size(), 1u) << result.dump(1);
  const json& refused = result["refused"][0];
  EXPECT_EQ(refused["address"], "127.0.0.1");
  ASSERT_EQ(refused["causes"].size(), 1u);
  const json& cause = refused["causes"][0];
  EXPECT_EQ(cause["user"], GetParam().credential["user"]);
  EXPECT_EQ(cause["report"], GetParam().report != nullptr ? json(GetParam().report) : json())
      << cause;
  EXPECT_NE(cause["cause"].get<std::string>().find(GetParam().cause), std::string::npos) << cause;
  for (const char* secret : {"authPassphrase", "privPassphrase"}) {
    if (!GetParam().credential.contains(secret)) continue;
    EXPECT_EQ(result.dump().find(GetParam().credential[secret].get<std::string>()),
              std::string::npos)
        << "a pass phrase is shown";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRefusal, SnmpV3Refused,
    ::testing::Values(RefusedCase{"WrongAuthPassphrase",
                                  user(zosnmp_test::kV3User, "SHA", "wrong auth phrase", "AES",
                                       zosnmp_test::kV3PrivPass),
                                  "usmStatsWrongDigests", "authentication pass phrase"},
                      RefusedCase{"WrongAuthProtocol",
                                  user(zosnmp_test::kV3User, "MD5", zosnmp_test::kV3AuthPass, "AES",
                                       zosnmp_test::kV3PrivPass),
                                  "usmStatsWrongDigests", "authentication pass phrase"},
                      RefusedCase{"UnknownUser", user("nobodyhere", "SHA", kGoodAuth),
                                  "usmStatsUnknownUserNames", "does not know this user"},
                      RefusedCase{"WrongPrivPassphrase",
                                  user(zosnmp_test::kV3User, "SHA", zosnmp_test::kV3AuthPass, "AES",
                                       "wrong priv phrase"),
                                  nullptr, "privacy pass phrase"},
                      RefusedCase{"PrivacyTheUserLacks",
                                  user(zosnmp_test::kV3AuthUser, "SHA", zosnmp_test::kV3AuthPass,
                                       "AES", kGoodPriv),
                                  "usmStatsUnsupportedSecLevels", "security level"}),
    [](const ::testing::TestParamInfo<RefusedCase>& c) { return std::string(c.param.name); });

TEST_F(SnmpV3Discovery, TriesEachUserInTurnUntilOneIsTaken) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  json first = user("nobodyhere", "SHA", kGoodAuth);
  first["from"] = {{"computer", "localhost"}, {"port", "OLD"}};
  json second =
      user(zosnmp_test::kV3User, "SHA", zosnmp_test::kV3AuthPass, "AES", zosnmp_test::kV3PrivPass);
  second["from"] = {{"computer", "localhost"}, {"port", "SNMP1"}};
  const json result = discover(json::array({first, second}));
  ASSERT_EQ(result["printers"].size(), 1u) << result.dump(1);
  EXPECT_EQ(result["printers"][0]["portOptions"]["user"], zosnmp_test::kV3User);
  EXPECT_EQ(result["printers"][0]["credentialsFrom"], second["from"]);
  EXPECT_EQ(result["refused"], json::array());
}

TEST_F(SnmpV3Discovery, AnAgentThatRefusesEveryUserGivesEachCause) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  const json result =
      discover(json::array({user("nobodyhere", "SHA", kGoodAuth),
                            user(zosnmp_test::kV3User, "SHA", "wrong auth phrase")}));
  ASSERT_EQ(result["refused"].size(), 1u) << result.dump(1);
  const json& causes = result["refused"][0]["causes"];
  ASSERT_EQ(causes.size(), 2u) << causes;
  EXPECT_EQ(causes[0]["report"], "usmStatsUnknownUserNames");
  EXPECT_EQ(causes[1]["report"], "usmStatsWrongDigests");
  EXPECT_TRUE(result["printers"].empty());
}

TEST_F(SnmpV3Discovery, ASilentAddressIsNeitherAPrinterNorRefused) {
  json request = {{"dnsSd", false},
                  {"networks", {"127.0.0.1/32"}},
                  {"snmpPort", zosnmp_test::freeUdpPort()},
                  {"version", "3"},
                  {"retries", 1},
                  {"attemptTimeoutMs", 200},
                  {"v3Credentials", {user("anyone", "SHA", kGoodAuth)}}};
  const json result = runDiscovery(parseRequest(request), nullptr);
  EXPECT_TRUE(result["printers"].empty());
  EXPECT_TRUE(result["refused"].empty());
  EXPECT_TRUE(result["notPrinters"].empty());
}

}  // namespace
}  // namespace zoprt::discover
