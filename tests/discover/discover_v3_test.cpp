// SNMPv3 discovery against net-snmp's snmpd on loopback, in-process and through zoprt
// discover as a user runs it, with users of every
// authentication and privacy protocol a port takes: the printer is found with its identity
// by a user that the agent takes, and an agent that refuses the user is listed as refused
// with the cause, never as a printer. net-snmp drops a request it cannot decrypt without a
// Report, so a wrong privacy pass phrase is told by the silence after a discovery that the
// agent answered. The only traffic is to loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "discover_folder.hpp"
#include "discovery.hpp"
#include "run_zoprt.hpp"
#include "serve/discovery_runs.hpp"
#include "serve/fleet.hpp"
#include "snmpd_peer.hpp"

namespace zoprt::discover {
namespace {

using nlohmann::json;

// A ports file's option word holds no blank, so these pass phrases have none.
constexpr const char* kGoodAuth = "right-auth-phrase";
// Both phrases are spelled out again in the users' text below, which does not use these constants:
// change one and the agent refuses those users. They differ from each other, so a search of some
// output tells which of the two leaked.
constexpr const char* kGoodPriv = "right-priv-phrase";

// The users the agent knows besides the peer's own, one per protocol pair.
const char* const kMoreUsers =
    "createUser zomd5des MD5 right-auth-phrase DES right-priv-phrase\n"
    "createUser zosha256aes256 SHA-256 right-auth-phrase AES-256 right-priv-phrase\n"
    "createUser zosha224aes256 SHA-224 right-auth-phrase AES-256 right-priv-phrase\n"
    "createUser zoshaaes192 SHA right-auth-phrase AES-192 right-priv-phrase\n"
    "createUser zosha512aes SHA-512 right-auth-phrase AES right-priv-phrase\n"
    "createUser zosha384 SHA-384 right-auth-phrase\n"
    "createUser zonoauth\n"
    "rouser zomd5des priv\n"
    "rouser zosha256aes256 priv\n"
    "rouser zosha224aes256 priv\n"
    "rouser zoshaaes192 priv\n"
    "rouser zosha512aes priv\n"
    "rouser zosha384 auth\n"
    "rouser zonoauth noauth\n";

// Holds one agent for a whole suite. The suites derived from it inherit the set-up, so each starts
// its own agent and stops it before the next suite begins; the tests within a suite share it and
// must not change it.
class SnmpV3Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixture takes ownership with release, since the agent must outlive the single test
    // objects. If it cannot be started, the reason is kept for the tests that need it.
    peer_ = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), kMoreUsers, &reason_)
                .release();
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this holds for a suite whose agent never started. The reset
    // keeps the next suite from seeing a dead agent.
    delete peer_;
    peer_ = nullptr;
  }

  // Runs one discovery in this process and returns its final result. The credentials must be an
  // array, even for one user, and are tried in its order. A test must have made sure that there is
  // an agent before calling this, since it asks for its port.
  static json discover(const json& credentials) {
    json request = {{"dnsSd", false},
                    {"networks", {"127.0.0.1/32"}},
                    {"snmpPort", peer_->port()},
                    {"version", "3"},
                    {"retries", 1},
                    {"timeoutMs", 8000},
                    {"v3Credentials", credentials}};
    // Going through parseRequest means that the settings are read from JSON like those of any
    // caller; the null sink means that nobody listens to the events.
    return runDiscovery(parseRequest(request), nullptr);
  }

  static zosnmp_test::SnmpdPeer* peer_;
  static std::string reason_;
};

zosnmp_test::SnmpdPeer* SnmpV3Discovery::peer_ = nullptr;
std::string SnmpV3Discovery::reason_;

// Builds one entry of v3Credentials. A user without privacy gets no priv keys at all, not empty
// ones, so that the tests can tell by contains what a case uses.
json user(const std::string& name, const std::string& auth, const std::string& authPass,
          const std::string& priv = "", const std::string& privPass = "") {
  json out = {{"user", name}, {"auth", auth}, {"authPassphrase", authPass}};
  // The protocol and its pass phrase go in together: a pass phrase given without a protocol is
  // dropped.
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

// GoogleTest finds this through the argument's namespace and prints the name of the case;
// otherwise it would dump the bytes of the struct.
void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.name; }

// The base is already a Test, so the parameter comes in through WithParamInterface; TestWithParam
// would bring in a second Test.
class SnmpV3Found : public SnmpV3Discovery, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(SnmpV3Found, FindsThePrinterWithItsIdentity) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  // The array holds just this user, so a printer found proves that these very protocols worked.
  const json result = discover(json::array({GetParam().credential}));
  ASSERT_EQ(result["printers"].size(), 1u) << result.dump(1);
  const json& printer = result["printers"][0];
  EXPECT_EQ(printer["makeAndModel"], "Zo LaserWriter 4200");
  EXPECT_EQ(printer["serial"], "ZL4200-0042");
  EXPECT_EQ(printer["uri"], "snmp://127.0.0.1:" + std::to_string(peer_->port()));
  // A port for it takes the same settings, and never the pass phrases.
  json options = {{"version", "3"}, {"user", GetParam().credential["user"]}};
  // The keys are checked first because the parameter is const, where operator[] needs an existing
  // key. For Md5Des the result is version 3, user zomd5des, auth MD5 and priv DES; for
  // NoAuthentication it is version and user alone.
  if (GetParam().credential.contains("auth")) options["auth"] = GetParam().credential["auth"];
  if (GetParam().credential.contains("priv")) options["priv"] = GetParam().credential["priv"];
  // Comparing whole objects also fails on a key too many, such as a pass phrase.
  EXPECT_EQ(printer["portOptions"], options);
  EXPECT_EQ(result["refused"], json::array());
  // The agent's own users and the added ones have different authentication phrases, so both are
  // searched for, in the whole result and not just in the printer.
  EXPECT_EQ(result.dump().find(kGoodAuth), std::string::npos);
  EXPECT_EQ(result.dump().find(zosnmp_test::kV3AuthPass), std::string::npos);
}

// The pairs differ in how far the digest reaches for the key. SHA-256 gives 32 bytes, just what
// AES-256 needs. SHA-224 gives 28 for the same 32, and SHA gives 20 for the 24 of AES-192, so
// there the key has to be extended, in the same way as the agent does it. Names may hold only
// letters and digits here, since they become part of the test names.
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
        FoundCase{"Sha384AuthOnly", user("zosha384", "SHA-384", kGoodAuth)},
        FoundCase{"NoAuthentication", json{{"user", "zonoauth"}}}),
    [](const ::testing::TestParamInfo<FoundCase>& c) { return std::string(c.param.name); });

// One user that the agent must turn down, with what the result has to say about it.
struct RefusedCase {
  const char* name;
  json credential;
  const char* report;  // the USM counter that the agent's Report names; null: no answer
  const char* cause;   // a word of the cause
};

// As for the cases above, failures then show the name of the case.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SnmpV3Refused : public SnmpV3Discovery, public ::testing::WithParamInterface<RefusedCase> {};

// Each case has one wrong setting. The agent must be listed under refused, with the user and the
// cause, and in neither of the other two lists.
TEST_P(SnmpV3Refused, ListsTheAgentAsRefusedWithTheCause) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  const json result = discover(json::array({GetParam().credential}));
  EXPECT_EQ(result["printers"], json::array()) << result.dump(1);
  // An agent that refuses the user has not shown whether it is a printer, so it may not be listed
  // as something else either.
  EXPECT_EQ(result["notPrinters"], json::array());
  // There is one entry for each address, and inside it one cause for each user tried: here one of
  // both.
  ASSERT_EQ(result["refused"].size(), 1u) << result.dump(1);
  const json& refused = result["refused"][0];
  EXPECT_EQ(refused["address"], "127.0.0.1");
  ASSERT_EQ(refused["causes"].size(), 1u);
  const json& cause = refused["causes"][0];
  EXPECT_EQ(cause["user"], GetParam().credential["user"]);
  // A default json is null, which is what a case without a Report expects. Both branches have to
  // be json for the conditional to have one type.
  EXPECT_EQ(cause["report"], GetParam().report != nullptr ? json(GetParam().report) : json())
      << cause;
  EXPECT_NE(cause["cause"].get<std::string>().find(GetParam().cause), std::string::npos) << cause;
  for (const char* secret : {"authPassphrase", "privPassphrase"}) {
    // The unknown user has no privacy phrase, and reading a missing key of a const json is
    // undefined.
    if (!GetParam().credential.contains(secret)) continue;
    EXPECT_EQ(result.dump().find(GetParam().credential[secret].get<std::string>()),
              std::string::npos)
        << "a pass phrase is shown";
  }
}

// A wrong protocol and a wrong phrase both end in a digest that does not match, so the agent
// counts them alike and the cause names the phrase for both. The user without a privacy key gets
// its Report from asking for privacy at all, so the phrase given with it does not matter.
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

// The agent does not know the first user and takes the second. One success is enough: the printer
// is listed with the user that worked, and the earlier refusal is not reported.
TEST_F(SnmpV3Discovery, TriesEachUserInTurnUntilOneIsTaken) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  json first = user("nobodyhere", "SHA", kGoodAuth);
  // This says which port lent the user. It is not sent to the agent but comes back as
  // credentialsFrom, which is how the check below tells the two apart.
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

// With no user taken, every refusal is kept, in the order in which the users were tried: first the
// unknown name, then the known name with a wrong phrase.
TEST_F(SnmpV3Discovery, AnAgentThatRefusesEveryUserGivesEachCause) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  const json result =
      discover(json::array({user("nobodyhere", "SHA", kGoodAuth),
                            user(zosnmp_test::kV3User, "SHA", "wrong auth phrase")}));
  ASSERT_EQ(result["refused"].size(), 1u) << result.dump(1);
  const json& causes = result["refused"][0]["causes"];
  // Fatal, because the next lines take elements 0 and 1 of a const array.
  ASSERT_EQ(causes.size(), 2u) << causes;
  EXPECT_EQ(causes[0]["report"], "usmStatsUnknownUserNames");
  EXPECT_EQ(causes[1]["report"], "usmStatsWrongDigests");
  EXPECT_TRUE(result["printers"].empty());
}

// Nothing listens on the port, so no user is ever judged. Silence counts as a refusal only after
// the agent has answered the discovery, as with the wrong privacy phrase. The test does not use
// the peer, so it also runs where the agent could not be started.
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

// ---- zoprt discover --snmp-version 3 ---------------------------------------------------

namespace fs = std::filesystem;

// zoprt as a program with a ports file of its own, no system bus (so no DNS-SD) and no
// pass phrases in its environment unless a test sets them.
class SnmpV3Command : public SnmpV3Discovery, protected zotest::DiscoverFolder {
 protected:
  // The agent is shared by the suite, but each test gets a folder of its own, so ports added by
  // one test do not reach another.
  void SetUp() override { ASSERT_TRUE(enterFolder()); }
  // Pass phrases that a test puts into the environment are removed here as well, even when the
  // test ends early.
  void TearDown() override { leaveFolder(); }
  // A ports file of the default port and `lines`, with the mode given.
  void writePorts(const std::string& lines, mode_t mode = 0600) {
    {
      // Opening truncates the file, so a second call replaces the earlier ports. An existing file
      // keeps its old mode until the chmod, which also makes the mode independent of the umask.
      std::ofstream out(ports_);
      out << "localhost SIM1 sim:bidi\n" << lines;
    }
    ::chmod(ports_.c_str(), mode);
  }
  // Ends with a blank-separated value, so callers must start what they append with a blank.
  std::string sweep() const {
    return "discover --no-dns-sd --snmp 127.0.0.1/32 --snmp-port " + std::to_string(peer_->port());
  }
  // A v3 port to another agent (never asked: discovery only reads its settings), whose
  // options hold the pass phrases.
  static std::string lenderLine(const std::string& authPass = kGoodAuth) {
    // The address is from a range reserved for documentation, but user and protocols are ones that
    // the test agent knows. That is what lets a port to one device lend its user for another. The
    // pass phrases stand behind the URI as option words, not in its query; another phrase given
    // here makes the agent refuse the user.
    return "localhost V3SRC snmp://192.0.2.7?version=3&user=zosha256aes256&auth=SHA-256"
           "&priv=AES-256 auth-passphrase=" +
           authPass + " priv-passphrase=" + kGoodPriv + "\n";
  }
};

// Goes the whole way of a lent user: found with the settings of V3SRC, added as NET1 with the same
// settings, then used through NET1. The pass phrases may appear in the ports file and nowhere
// else.
TEST_F(SnmpV3Command, TakesAConfiguredPortsUserAndAddsThePrinterWithItsPassPhrasesKeptPrivate) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  writePorts(lenderLine());
  const auto found = zotool::runZoprtWith("--json", sweep() + " --snmp-version 3");
  ASSERT_EQ(found.status, 0) << found.err;
  const json out = json::parse(found.out);
  ASSERT_EQ(out["printers"].size(), 1u) << found.out;
  const json& printer = out["printers"][0];
  EXPECT_EQ(printer["makeAndModel"], "Zo LaserWriter 4200");
  EXPECT_EQ(printer["serial"], "ZL4200-0042");
  EXPECT_EQ(printer["portOptions"], json({{"version", "3"},
                                          {"user", "zosha256aes256"},
                                          {"auth", "SHA-256"},
                                          {"priv", "AES-256"}}));
  // Computer and port name the lender, so the user learns where the settings came from without
  // seeing the phrases.
  EXPECT_EQ(printer["credentialsFrom"], json({{"computer", "localhost"}, {"port", "V3SRC"}}));
  EXPECT_EQ(out["refused"], json::array());
  // Notes and errors go to the other stream, so both are searched.
  for (const auto& text : {found.out, found.err}) {
    EXPECT_EQ(text.find(kGoodAuth), std::string::npos) << text;
    EXPECT_EQ(text.find(kGoodPriv), std::string::npos) << text;
  }

  // A new process knows nothing of the first run: it sweeps again and takes the user from the
  // ports file again.
  const auto added = zotool::runZoprtWith("", sweep() + " --snmp-version 3 --add --yes");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("added port NET1"), std::string::npos) << added.out;
  EXPECT_EQ(added.out.find(kGoodAuth), std::string::npos) << added.out;
  const std::string file = portsText();
  const auto line = file.find("localhost NET1 snmp://127.0.0.1:" + std::to_string(peer_->port()));
  ASSERT_NE(line, std::string::npos) << file;
  // Cuts out the line of NET1 alone. The lender's line holds the same words, so a search of the
  // whole file would succeed even if NET1 had been written without them.
  const std::string net1 = file.substr(line, file.find('\n', line) - line);
  for (const std::string& word :
       std::vector<std::string>{"version=3", "user=zosha256aes256", "auth=SHA-256", "priv=AES-256",
                                "auth-passphrase=" + std::string(kGoodAuth),
                                "priv-passphrase=" + std::string(kGoodPriv)})
    EXPECT_NE(net1.find(word), std::string::npos) << word << " in " << net1;
  struct stat info {};
  ASSERT_EQ(::stat(ports_.c_str(), &info), 0);
  // The mask 077 covers the group's and the others' rights. Mode 0600 leaves 0, while 0644 would
  // leave 044 and fail. Rewriting the file must not widen the mode that writePorts gave it.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the ports file holding pass phrases became readable";

  // The port added reaches the printer with those settings, as any port does.
  const auto status = zotool::runZoprtWith("--json", "--port NET1 status");
  EXPECT_EQ(status.status, 0) << status.err;
}

// The dashboard's Add printers page probes with the same users as zoprt discover
// --snmp-version 3, shows no pass phrase, and its port added takes the lender's.
TEST_F(SnmpV3Command, TheDashboardProbesWithTheUsersOfTheConfiguredPorts) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  // The page's request calls the field snmpVersion, where the request built for parseRequest above
  // says version. It carries no user: those come from the configured ports.
  const json sweepBody = {{"networks", {"127.0.0.1/32"}},
                          {"snmpPort", peer_->port()},
                          {"dnsSd", false},
                          {"snmpVersion", "3"}};
  {
    writePorts("");  // no SNMPv3 port: refused before anything is sent
    zoprt::serve::DiscoveryRuns runs("localhost");
    try {
      // The refusal has to be thrown by start itself. Reaching the next line means that a run was
      // started, which is a failure even if it would find nothing.
      runs.start(sweepBody);
      ADD_FAILURE() << "a v3 discovery without a v3 user started";
    } catch (const zoprt::serve::HttpError& e) {
      // 400 marks it as an error of the request, and the text has to name the setting that a port
      // needs.
      EXPECT_EQ(e.status, 400);
      EXPECT_NE(std::string(e.what()).find("version=3"), std::string::npos) << e.what();
    }
  }
  writePorts(lenderLine());
  // A new object after the ports file was replaced; the one above went out of scope with its
  // block.
  zoprt::serve::DiscoveryRuns runs("localhost");
  const json started = runs.start(sweepBody);
  const auto id = started["id"].get<std::uint64_t>();
  json run = started;
  // The search goes on in the background, so the state is asked every 50 ms. After 30 s the loop
  // gives up, and the check on the state below shows the last answer.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       run["state"] == "running" && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run = *runs.get(id);
  }
  ASSERT_EQ(run["state"], "done") << run;
  ASSERT_EQ(run["printers"].size(), 1u) << run;
  EXPECT_EQ(run["printers"][0]["makeAndModel"], "Zo LaserWriter 4200");
  EXPECT_EQ(run["refused"], json::array());
  // The whole run is searched, so a phrase in a note or in the request repeated back would be
  // caught too.
  EXPECT_EQ(run.dump().find(kGoodAuth), std::string::npos) << run;
  EXPECT_EQ(run.dump().find(kGoodPriv), std::string::npos) << run;

  // Position 0 in the run's list, the printer just found.
  const json added = runs.add(id, {0});
  ASSERT_EQ(added["added"].size(), 1u) << added;
  EXPECT_EQ(added["added"][0]["port"], "NET1") << added;
  const std::string file = portsText();
  const auto line = file.find("localhost NET1 snmp://127.0.0.1:" + std::to_string(peer_->port()));
  ASSERT_NE(line, std::string::npos) << file;
  // The search starts at the line of NET1, so the same phrase in a line above it does not count.
  EXPECT_NE(file.find("priv-passphrase=" + std::string(kGoodPriv), line), std::string::npos)
      << file;
}

// No port has an SNMPv3 user here and no ports file is written first: user and protocols come from
// the options, the phrases from the environment that the child process inherits.
TEST_F(SnmpV3Command, TakesTheUserOfTheCommandLineWithThePassPhrasesOfTheEnvironment) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  setenv("ZOPRT_SNMP_AUTH_PASS", zosnmp_test::kV3AuthPass, 1);
  setenv("ZOPRT_SNMP_PRIV_PASS", zosnmp_test::kV3PrivPass, 1);
  // The protocols are in small letters on purpose of the check: sha and aes must be taken like SHA
  // and AES. Naming a user is enough to choose version 3, so --snmp-version is left out.
  const std::string asUser = sweep() + " --snmp-option user=" + zosnmp_test::kV3User +
                             " --snmp-option auth=sha --snmp-option priv=aes";
  const auto added = zotool::runZoprtWith("--json", asUser + " --add --yes");
  ASSERT_EQ(added.status, 0) << added.err;
  const json out = json::parse(added.out);
  ASSERT_EQ(out["printers"].size(), 1u) << added.out;
  // Null, since no port lent the user.
  EXPECT_TRUE(out["printers"][0]["credentialsFrom"].is_null());
  ASSERT_EQ(out["added"].size(), 1u) << added.out;
  // The new port takes its pass phrases from the environment too: none in the file.
  const std::string file = portsText();
  EXPECT_NE(file.find("user=zoprtops"), std::string::npos) << file;
  // The one word covers both options, auth-passphrase and priv-passphrase.
  EXPECT_EQ(file.find("passphrase"), std::string::npos) << file;
}

TEST_F(SnmpV3Command, ListsAnAgentThatRefusesTheUserWithTheCauseAndNoPrinter) {
  SNMPD_PEER_OR_SKIP(peer_, reason_);
  // At 14 characters the wrong phrase passes the minimum of 8, so the request really goes out and
  // it is the agent that refuses it.
  writePorts(lenderLine("not-the-phrase"));
  const auto found = zotool::runZoprtWith("--json", sweep() + " --snmp-version 3 --add --yes");
  // A refusing agent is a result, not a failure of the command: the status stays 0, and --add
  // --yes simply has nothing to add.
  ASSERT_EQ(found.status, 0) << found.err;
  const json out = json::parse(found.out);
  EXPECT_EQ(out["printers"], json::array());
  EXPECT_EQ(out["added"], json::array());
  ASSERT_EQ(out["refused"].size(), 1u) << found.out;
  EXPECT_EQ(out["refused"][0]["address"], "127.0.0.1");
  EXPECT_EQ(out["refused"][0]["causes"][0]["report"], "usmStatsWrongDigests");
  // Even a phrase that did not work stays hidden, since it is what a configured port holds.
  EXPECT_EQ(found.out.find("not-the-phrase"), std::string::npos) << found.out;

  const auto text = zotool::runZoprtWith("", sweep() + " --snmp-version 3");
  ASSERT_EQ(text.status, 0) << text.err;
  // The text form has to say both: that no printer was found, and that something did answer but
  // took none of the users.
  EXPECT_NE(text.out.find("0 printers found"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 agent refused every SNMPv3 user tried"), std::string::npos)
      << text.out;
  // The line joins the user, the cause in words and the counter from the agent's Report. The words
  // name the protocol too, because the agent answers alike for a wrong phrase and a wrong
  // protocol.
  EXPECT_NE(text.out.find("user zosha256aes256: wrong authentication pass phrase or protocol "
                          "(usmStatsWrongDigests)"),
            std::string::npos)
      << text.out;
}

// Settings that a port would refuse are refused before anything is sent, with the cause.
TEST_F(SnmpV3Command, RefusesSettingsThatAPortWouldRefuse) {
  struct Case {
    const char* ports;        // more lines of the ports file
    mode_t mode;              // of the ports file
    const char* environment;  // ZOPRT_SNMP_AUTH_PASS, or null
    const char* arguments;
    const char* message;
  };
  // The cases keep only a pointer into this string, so it has to live as long as the loop.
  const std::string lender = lenderLine();
  // Phrases are checked for length: missing and "short", with 5 characters, both fail the minimum
  // of 8. One given as an option is refused whatever its length, since others can read a command
  // line. Mode 0644 is refused both for a port named outright and for ports looked up by version.
  // The port V2 does not say version 3, and the last case asks for 2c together with a version 3
  // user.
  for (const Case& c : {
           Case{"", 0600, nullptr, "--snmp-version 3", "no SNMPv3 user to probe with"},
           Case{"", 0600, nullptr, "--snmp-option user=zoprtops --snmp-option auth=SHA",
                "at least 8 characters"},
           Case{"", 0600, "short", "--snmp-option user=zoprtops --snmp-option auth=SHA",
                "at least 8 characters"},
           Case{"", 0600, nullptr, "--snmp-option auth-passphrase=abcdefghij",
                "can be read by every user"},
           Case{"", 0600, nullptr, "--snmp-option user=zoprtops --snmp-option priv=AES",
                "needs authentication too"},
           Case{"", 0600, nullptr, "--snmp-option user=zoprtops --snmp-option auth=SHA-1024",
                "auth must be"},
           Case{"", 0600, nullptr, "--snmp-option timeout=3", "takes user=, auth= and priv="},
           Case{"", 0600, nullptr, "--snmp-credentials NOPE", "no such port"},
           Case{"localhost V2 snmp://192.0.2.8\n", 0600, nullptr, "--snmp-credentials V2", "not 3"},
           Case{lender.c_str(), 0644, nullptr, "--snmp-credentials V3SRC", "others can read"},
           Case{lender.c_str(), 0644, nullptr, "--snmp-version 3", "others can read"},
           Case{"", 0600, "abcdefghij", "--snmp-version 2c --snmp-option user=zoprtops",
                "--snmp-version is 2c"},
       }) {
    // Each case gets a fresh ports file, so lines and mode of the case before are gone.
    writePorts(c.ports, c.mode);
    // The variable stays in this process between cases, so a case without one has to unset it, or
    // it would inherit the phrase of an earlier case.
    if (c.environment != nullptr)
      setenv("ZOPRT_SNMP_AUTH_PASS", c.environment, 1);
    else
      unsetenv("ZOPRT_SNMP_AUTH_PASS");
    const auto r = zotool::runZoprtWith(
        "", "discover --no-dns-sd --snmp 127.0.0.1/32 --snmp-port 9 " + std::string(c.arguments));
    // The status tells a refusal from an empty search: a sweep that ran and found nothing would
    // end with 0.
    EXPECT_EQ(r.status, 2) << c.arguments << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    // The lender's phrase is in the ports file in two of the cases, and the message about that
    // file must not quote it.
    EXPECT_EQ(r.err.find(kGoodAuth), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zoprt::discover
