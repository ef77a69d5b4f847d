// zoprt discover as a user runs it, against net-snmp's agent serving a Printer MIB on
// loopback (DNS-SD off: a sweep of 127.0.0.1 is the only traffic), and zoprt's side of
// discovery in-process: which printers a port serves, the communities it tries, and the
// ports that --add writes.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spooler/port_config.hpp>
#include <string>
#include <thread>

#include "discover_client.hpp"
#include "discover_folder.hpp"
#include "run_zoprt.hpp"
#include "snmpd_peer.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// zoprt run in a private folder of its own (see discover_folder.hpp).
class DiscoverFolder : public ::testing::Test, protected zotest::DiscoverFolder {
 protected:
  // GoogleTest skips the test body after a fatal failure in SetUp, so no command runs against the
  // caller's own ports file when the folder cannot be made.
  void SetUp() override { ASSERT_TRUE(enterFolder()); }
  // The environment belongs to the whole process, so what one test sets would reach the next one
  // unless it is taken back here.
  void TearDown() override { leaveFolder(); }
};

using DiscoverCommand = DiscoverFolder;

// The five runs build on one another through the ports file: it is missing at first, still missing
// after the unconfirmed --add, holds NET1 after --add --yes, and is then found to serve the
// printer. Moving a run changes what the later ones see.
TEST_F(DiscoverCommand, FindsAnSnmpdServingAPrinterMibOnLoopbackAndAddsIt) {
  std::string reason;
  auto peer = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(peer, reason);
  const std::string sweep =
      "discover --snmp 127.0.0.1/32 --snmp-port " + std::to_string(peer->port());
  const std::string uri = "snmp://127.0.0.1:" + std::to_string(peer->port());

  const auto found = zotool::runZoprtWith("--json", sweep);
  ASSERT_EQ(found.status, 0) << found.err;
  const json out = json::parse(found.out);
  // Fatal, because the next line takes element 0 of a const json array, which is undefined when
  // the array is empty.
  ASSERT_EQ(out["printers"].size(), 1u) << found.out;
  // Through a const json, operator[] cannot insert a missing key. The null checks below therefore
  // ask for a uuid and a servedBy that are present with the value null, not for fields left out.
  const json& printer = out["printers"][0];
  EXPECT_EQ(printer["makeAndModel"], "Zo LaserWriter 4200");
  EXPECT_EQ(printer["serial"], "ZL4200-0042");
  EXPECT_EQ(printer["uri"], uri);
  EXPECT_EQ(printer["backend"], "snmp");
  EXPECT_TRUE(printer["uuid"].is_null());
  // No ports file exists yet, so no port can serve the printer; the same field names NET1 once the
  // printer has been added.
  EXPECT_TRUE(printer["servedBy"].is_null());
  EXPECT_GE(printer["foundAfterMs"].get<long long>(), 0);
  EXPECT_LE(out["elapsedMs"].get<long long>(), 10000);
  // DNS-SD could not be asked, and says so.
  EXPECT_NE(out["notes"].dump().find("DNS-SD"), std::string::npos) << out["notes"];

  // --add asks first; without a terminal and without --yes nothing is written.
  const auto refused = zotool::runZoprtWith("--json", sweep + " --add </dev/null");
  // The redirection in the command string makes standard input something other than a terminal,
  // even when the tests are started from one. A missing confirmation ends with status 2, not with
  // a printer skipped quietly.
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  // Not even an empty file may be left behind: the next run has to start from no ports file at
  // all.
  EXPECT_FALSE(fs::exists(ports_));

  const auto added = zotool::runZoprtWith("--json", sweep + " --add --yes");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(json::parse(added.out)["added"],
            json::parse(R"([{"port":"NET1","uri":")" + uri + "\"}]"));
  EXPECT_NE(portsText().find("localhost NET1 " + uri), std::string::npos) << portsText();
  // The file did not exist before, so this line was written along with NET1: creating the file
  // must not lose the simulated port.
  EXPECT_NE(portsText().find("localhost SIM1 sim:bidi"), std::string::npos) << portsText();

  // Now a port serves it: the row says which, and --add adds nothing more.
  const auto again = zotool::runZoprtWith("--json", sweep + " --add --yes");
  // Having nothing left to add is a success, unlike the missing confirmation above.
  ASSERT_EQ(again.status, 0) << again.err;
  const json second = json::parse(again.out);
  EXPECT_EQ(second["printers"][0]["servedBy"]["port"], "NET1");
  // An empty array, not null: a script can loop over it without a special case.
  EXPECT_EQ(second["added"], json::array());

  // The text form names what it found.
  const auto text = zotool::runZoprtWith("", sweep);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("1 printer found"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Zo LaserWriter 4200"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("port        NET1 of localhost"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("uuid        unknown"), std::string::npos) << text.out;
}

// Each command line must end with status 2 and a message that holds the given words. No agent is
// started, since the arguments alone decide the outcome.
TEST_F(DiscoverCommand, RefusesWhatItMustNotDoBeforeSendingAnything) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // A /8 covers 2^24 = 16,777,216 addresses and needs --wide-sweep; /33 is longer than the 32 bits
  // of an IPv4 address; a host name is no network. The last two contradict themselves: both
  // searches switched off, or a network named for a sweep that is switched off.
  for (const Case& c : {Case{"discover --snmp 10.0.0.0/8", "--wide-sweep"},
                        Case{"discover --snmp 10.0.0.0/33", "prefix length"},
                        Case{"discover --snmp printers.example", "not a network"},
                        Case{"discover --no-dns-sd --no-snmp", "nothing to search"},
                        Case{"discover --no-snmp --snmp 127.0.0.1", "--no-snmp"}}) {
    const auto r = zotool::runZoprtWith("", c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
  }
}

// The dashboard's "Add printers" page and its API, on zoprt serve run as a program.
TEST_F(DiscoverCommand, TheDashboardDiscoversWithProgressAndAddsThePrintersChosen) {
  std::string reason;
  auto peer = zosnmp_test::SnmpdPeer::start(zosnmp_test::standardPrinter(), &reason);
  SNMPD_PEER_OR_SKIP(peer, reason);
  // The server's output goes to files because the test has to read the port it chose while the
  // server keeps running.
  const std::string out = (folder_ / "serve.out").string();
  const std::string err = (folder_ / "serve.err").string();
  pid_t pid = -1;
  // Port 0 lets the system pick a free port, so parallel test runs do not collide. HOME points
  // into the private folder like the ports file does, and the bus path leads nowhere, which keeps
  // DNS-SD off.
  ASSERT_EQ(
      zotool::spawnZoprt({"serve", "--listen", "127.0.0.1:0", "--quiet"},
                         {"ZOPRT_PORTS=" + ports_.string(), "HOME=" + folder_.string(),
                          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string()},
                         out, err, &pid),
      0);
  // Declared right after the start, so that every later ASSERT that returns early still ends the
  // server. It is destroyed before the peer, and TearDown runs after both.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      // Waiting reaps the child and makes sure that it has exited before its folder is deleted.
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } stop{pid};
  using Clock = std::chrono::steady_clock;
  // Zero means not known yet. The loop reads the output file again every 50 ms, for at most 20 s,
  // until the address shows up in it.
  int port = 0;
  for (const auto deadline = Clock::now() + std::chrono::seconds(20);
       port == 0 && Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    std::ifstream in(out);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = text.find("http://127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(text.c_str() + at + 17);
  }
  ASSERT_NE(port, 0) << "zoprt serve did not start";
  httplib::Client client("127.0.0.1", port);
  const auto page = client.Get("/add-printers");
  // A request that got no response converts to false, and reading its status or body would then be
  // invalid. That is why each result is checked before it is used.
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("data-view=\"add-printers\""), std::string::npos);
  const std::string marker = "csrf-token\" content=\"";
  const auto token = page->body.find(marker);
  ASSERT_NE(token, std::string::npos);
  const auto from = token + marker.size();
  // The token runs from behind the marker to the next quote: content="abc" gives abc. It is sent
  // with every POST below except the one that must be refused.
  const std::string csrf = page->body.substr(from, page->body.find('"', from) - from);
  const httplib::Headers headers = {{"X-CSRF-Token", csrf}};

  // Polls a run by its id until it leaves the state "running". A run still going after 20 s is
  // returned as it stands, so the caller's check on the state fails and shows it. A failed request
  // gives a null json, on which the caller's lookup of the state throws.
  auto finished = [&](const json& started) {
    json run = started;
    for (const auto deadline = Clock::now() + std::chrono::seconds(20);
         run["state"] == "running" && Clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto got = client.Get("/api/discover/" + std::to_string(started["id"].get<int>()));
      if (!got || got->status != 200) return json();
      run = json::parse(got->body);
    }
    return run;
  };
  const json body = {{"networks", {"127.0.0.1/32"}}, {"snmpPort", peer->port()}, {"dnsSd", false}};
  const auto started = client.Post("/api/discover", headers, body.dump(), "application/json");
  ASSERT_TRUE(started);
  // 202 means accepted: the search goes on in the background, and the body holds the id to ask
  // for.
  ASSERT_EQ(started->status, 202) << started->body;
  const json run = finished(json::parse(started->body));
  ASSERT_EQ(run["state"], "done") << run;
  ASSERT_EQ(run["printers"].size(), 1u) << run;
  EXPECT_EQ(run["printers"][0]["makeAndModel"], "Zo LaserWriter 4200");
  // The numbers posted here are positions in this run's list of printers, so they mean something
  // only together with its id.
  const std::string addPath = "/api/discover/" + std::to_string(run["id"].get<int>()) + "/add";
  const auto added = client.Post(addPath, headers, R"({"printers":[0]})", "application/json");
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200) << added->body;
  EXPECT_EQ(json::parse(added->body)["added"][0]["port"], "NET1") << added->body;
  // Watched at once, without a restart: its card polls the agent through the converter.
  const json number = json::parse(added->body)["added"][0]["printer"];
  // The number is a position in the list of /api/printers and is used as an index below, so it
  // must be a non-negative integer.
  ASSERT_TRUE(number.is_number_unsigned()) << added->body;
  // It starts as null and is_object is asked first: operator[] on a null json that is not const
  // would turn it into an object. A failed request is simply tried again until the deadline.
  json card;
  for (const auto deadline = Clock::now() + std::chrono::seconds(20);
       !(card.is_object() && card["available"] == true) && Clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    const auto cards = client.Get("/api/printers");
    if (cards && cards->status == 200)
      card = json::parse(cards->body)["printers"][number.get<std::size_t>()];
  }
  EXPECT_EQ(card["port"], "NET1") << card;
  EXPECT_EQ(card["available"], true) << card;
  EXPECT_EQ(card["backend"], "snmp") << card;
  // Chosen twice: the second time a port serves it, and nothing is added.
  const auto twice = client.Post(addPath, headers, R"({"printers":[0]})", "application/json");
  ASSERT_TRUE(twice);
  EXPECT_EQ(json::parse(twice->body)["added"], json::array()) << twice->body;
  const auto beyond = client.Post(addPath, headers, R"({"printers":[5]})", "application/json");
  ASSERT_TRUE(beyond);
  // The run found one printer, so 0 is the only valid position; 5 is an error of the request.
  EXPECT_EQ(beyond->status, 400);
  // Without the page's token nothing starts.
  const auto forged = client.Post("/api/discover", body.dump(), "application/json");
  ASSERT_TRUE(forged);
  // The body is the one accepted above and only the header is missing, so the 403 comes from the
  // token check.
  EXPECT_EQ(forged->status, 403);

  // A sweep wider than a /16 fails with the reason, and sends nothing.
  const json wide = {{"networks", {"10.0.0.0/8"}}, {"dnsSd", false}};
  const auto refused = client.Post("/api/discover", headers, wide.dump(), "application/json");
  ASSERT_TRUE(refused);
  // The request itself is accepted; the refusal shows in the state of the run, which has to be
  // polled like any other.
  ASSERT_EQ(refused->status, 202);
  const json failed = finished(json::parse(refused->body));
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_NE(failed["error"].dump().find("--wide-sweep"), std::string::npos) << failed;
}

using DiscoverPorts = DiscoverFolder;

json printerAt(const std::string& uri, const json& addresses, const json& hostName = nullptr) {
  return {{"uri", uri},
          {"addresses", addresses},
          {"hostName", hostName},
          {"portOptions", json::object()}};
}

TEST_F(DiscoverPorts, AddsNewPrintersUnderFreeNamesAndNeverReplacesAPort) {
  {
    // The block closes the stream, so the lines are in the file before configuredPorts reads it.
    // NET1 is taken on localhost, while NET2 belongs to another computer.
    std::ofstream out(ports_);
    out << "localhost SIM1 sim:bidi\nlocalhost NET1 sim:augbidi\nother NET2 sim:bidi\n";
  }
  json printers = json::array({printerAt("ipp://10.0.0.5:631/ipp/print", {"10.0.0.5"}),
                               printerAt("snmp://10.0.0.6", {"10.0.0.6"})});
  printers.push_back(printerAt("lpd://10.0.0.8:515/queue", {"10.0.0.8"}));
  json withCommunity = printerAt("snmp://10.0.0.7", {"10.0.0.7"});
  withCommunity["portOptions"]["community"] = "ops team";
  printers.push_back(withCommunity);
  // Marking comes first: it fills in servedBy from the ports given, by which printers that already
  // have a port are left out of the adding.
  zoprt::markServedPrinters(printers, spooler::configuredPorts());
  const auto added = zoprt::addPrinters(printers, "localhost", ports_.string());
  // There is one result for each printer that no port serves, in the order of the list, failures
  // included. The checks below index by that order.
  ASSERT_EQ(added.size(), 4u);
  // No converter serves LPD: that printer is not added, and it says why.
  EXPECT_TRUE(added[2].port.empty());
  EXPECT_NE(added[2].error.find("no converter serves lpd://"), std::string::npos) << added[2].error;
  // The community goes into the URI's user part, which every display hides.
  EXPECT_EQ(added[3].port, "NET4");
  EXPECT_EQ(added[3].uri.find("ops"), std::string::npos) << added[3].uri;
  EXPECT_EQ(added[0].port, "NET2");  // NET2 of another computer does not take the name
  EXPECT_EQ(added[1].port, "NET3");
  // The LPD printer used up no name: the printers before and after it got NET3 and NET4.
  EXPECT_TRUE(added[0].error.empty() && added[1].error.empty() && added[3].error.empty());
  const std::string text = portsText();
  EXPECT_NE(text.find("localhost NET1 sim:augbidi"), std::string::npos) << text;
  EXPECT_NE(text.find("localhost NET2 ipp://10.0.0.5:631/ipp/print"), std::string::npos) << text;
  EXPECT_NE(text.find("localhost NET3 snmp://10.0.0.6"), std::string::npos) << text;
  // The blank is percent-encoded, because a blank ends the URI in a ports file. The newline right
  // behind the address shows that the community is not written a second time as an option.
  EXPECT_NE(text.find("localhost NET4 snmp://ops%20team@10.0.0.7\n"), std::string::npos) << text;

  // Served now, by address or by host name: nothing more to add.
  json again = json::array({printerAt("ipp://[fd00::5]:631/ipp/print", {"fd00::5", "10.0.0.5"}),
                            printerAt("ipp://10.0.0.9:631/", {"10.0.0.9"}, "zdh9.local.")});
  // The temporary stream is closed at the end of this statement, so the next line already reads
  // the added port.
  std::ofstream(ports_, std::ios::app) << "localhost LAB ipp://ZDH9.local:631/ipp/print\n";
  zoprt::markServedPrinters(again, spooler::configuredPorts());
  EXPECT_EQ(again[0]["servedBy"]["port"], "NET2");
  // "zdh9.local." and "ZDH9.local" count as the same host: letter case and the final dot make no
  // difference.
  EXPECT_EQ(again[1]["servedBy"]["port"], "LAB");
  EXPECT_TRUE(zoprt::addPrinters(again, "localhost", ports_.string()).empty());
}

TEST_F(DiscoverPorts, TriesTheCommunitiesOfTheConfiguredSnmpPorts) {
  {
    std::ofstream out(ports_);
    // A has its community in the user part, where %40 stands for @; B has it as an option; C names
    // none; D is not SNMP and adds nothing.
    out << "localhost A snmp://lab%40read@10.0.0.5\n"
           "localhost B snmp://10.0.0.6 community=ops\n"
           "localhost C snmp://10.0.0.7\n"
           "localhost D ipp://10.0.0.8/ipp/print\n";
  }
  ::chmod(ports_.c_str(), 0600);
  // The order matters to this check: communities come in the order of the ports, with "public"
  // last.
  EXPECT_EQ(zoprt::configuredCommunities(spooler::configuredPorts()),
            (std::vector<std::string>{"lab@read", "ops", "public"}));
  // Without any port there is still one community to try.
  EXPECT_EQ(zoprt::configuredCommunities({}), std::vector<std::string>{"public"});
}

TEST(UriHost, IsTheAuthorityWithoutUserOrPort) {
  EXPECT_EQ(zoprt::uriHost("snmp://secret@10.0.0.5:1161"), "10.0.0.5");
  // The brackets of an IPv6 address are dropped and %25 becomes the % in front of the zone.
  EXPECT_EQ(zoprt::uriHost("ipp://[fe80::1%25eth0]:631/ipp/print"), "fe80::1%eth0");
  EXPECT_EQ(zoprt::uriHost("ipps://printer.local/ipp/print"), "printer.local");
  // No "//" follows the scheme, so there is no authority, and the result is empty instead of
  // "bidi".
  EXPECT_EQ(zoprt::uriHost("sim:bidi"), "");
}

}  // namespace
