// zoprt's status commands, run as the built program on each built-in scenario of the
// simulated printer (always with --no-state, so that runs do not share a printer).

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "run_zoprt.hpp"

namespace {

using ToolRun = zotool::Run;

// Runs zoprt with `arguments` (already quoted for the shell).
ToolRun zoprt(const std::string& arguments) { return zotool::runZoprt(arguments); }

nlohmann::json statusJson(const std::string& scenario) {
  ToolRun run = zoprt("--scenario " + scenario + " --json status");
  EXPECT_EQ(run.status, 0) << run.err;
  return nlohmann::json::parse(run.out);
}

using AlertKey = std::tuple<unsigned, unsigned, unsigned>;  // alert, category, parameter

struct ToolCase {
  const char* name;
  std::set<std::string> flags;     // the flags that are set
  std::set<AlertKey> alerts;       // the alerts of categories 3 to 8
  std::set<unsigned> inputAlerts;  // the alert numbers of the input list
  bool outputAlert;
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

const ToolCase kToolCases[] = {
    {"idle", {}, {}, {6209}, false},
    {"paper-jam", {"paperJam1"}, {{6182, 3, 0}}, {6209}, false},
    {"cover-open", {"operatorIV1"}, {{6102, 4, 0}}, {6209}, false},
    {"intervention", {"operatorIV2"}, {{6103, 4, 0}}, {6209}, false},
    {"supplies-low", {"suppliesWarningFlag"}, {{6223, 5, 1}, {6221, 8, 1}}, {6209}, false},
    {"supplies-empty", {"suppliesWarningFlag"}, {{6226, 5, 0}, {6227, 8, 1}}, {6209}, false},
    {"service-request", {"serviceReqFlag"}, {{6115, 6, 0}}, {6209}, false},
    {"config-change", {}, {{6191, 7, 0}}, {6209}, false},
    {"input-empty", {"inputFlag"}, {}, {6209, 6113}, false},
    {"output-full", {"outputFlag"}, {}, {6209}, true},
};

class ZoprtStatusScenario : public testing::TestWithParam<ToolCase> {};

TEST_P(ZoprtStatusScenario, ShowsTheScenariosAlertsAndFlags) {
  const ToolCase& c = GetParam();
  const nlohmann::json s = statusJson(c.name);
  std::set<std::string> flags;
  for (const auto& [name, on] : s["flags"].items())
    if (on.get<bool>()) flags.insert(name);
  EXPECT_EQ(flags, c.flags);
  std::set<AlertKey> alerts;
  for (const auto& a : s["alerts"]) {
    if (a["category"].get<unsigned>() == 9) continue;  // the supplies levels, always there
    alerts.insert({a["alert"].get<unsigned>(), a["category"].get<unsigned>(),
                   a["parameter"].get<unsigned>()});
  }
  EXPECT_EQ(alerts, c.alerts);
  std::set<unsigned> inputs;
  for (const auto& a : s["input"]["alerts"]) inputs.insert(a["alert"].get<unsigned>());
  EXPECT_EQ(inputs, c.inputAlerts);
  EXPECT_EQ(!s["output"]["alerts"].empty(), c.outputAlert);
  EXPECT_EQ(s["output"]["outputFlag"].get<bool>(), c.outputAlert);
  EXPECT_TRUE(s["pageCounts"].is_object());
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, ZoprtStatusScenario, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ZoprtStatus, TextShowsAlertsWithTheirCategory) {
  ToolRun run = zoprt("--scenario paper-jam status");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Condition flags: paperJam1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("6182 paper jam  category 3 (paper jams)  parameter 0x0000"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("6209 input source state  source 1  state 1"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("pageCount1"), std::string::npos) << run.out;
}

// Every supply by its own name, kind, colour and level, and every tray by name with its level
// and capacity; what the printer does not say is null, never 0, and an empty tray is 0.
TEST(ZoprtStatus, SuppliesAndInputsByName) {
  const nlohmann::json status = statusJson("input-empty");
  ASSERT_TRUE(status["supplies"].is_array()) << status.dump();
  ASSERT_EQ(status["supplies"].size(), 2u);
  EXPECT_EQ(status["supplies"][0]["name"], "TONER");
  EXPECT_EQ(status["supplies"][0]["kind"], "toner");
  EXPECT_EQ(status["supplies"][0]["color"], "black");
  EXPECT_EQ(status["supplies"][0]["level"], 100);  // a scenario starts from full supplies
  EXPECT_EQ(status["supplies"][0]["maximum"], 100);
  EXPECT_TRUE(status["supplies"][1]["color"].is_null());
  ASSERT_TRUE(status["inputs"].is_array());
  ASSERT_EQ(status["inputs"].size(), 3u);
  EXPECT_EQ(status["inputs"][1]["name"], "TRAY 2");
  EXPECT_EQ(status["inputs"][1]["maximum"], 500);
  EXPECT_TRUE(status["inputs"][2]["level"].is_null());
  EXPECT_EQ(status["inputs"][2]["maximum"], 50);
  bool anEmptyTray = false;
  for (const auto& in : status["inputs"]) anEmptyTray = anEmptyTray || in["level"] == 0;
  EXPECT_TRUE(anEmptyTray) << status["inputs"].dump();

  ToolRun text = zoprt("status");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  TONER (black, toner): 80 of 100 percent\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  MANUAL FEED: level unknown, holds 50 sheets\n"), std::string::npos)
      << text.out;
}

TEST(ZoprtStatus, UnknownScenarioIsRefusedWithTheList) {
  ToolRun run = zoprt("--scenario no-such status");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cover-open"), std::string::npos) << run.err;
}

// The watch prints a condition when it appears and again when it clears, in that order, and
// what the printer names changing: a supply's level and condition, a tray's sheets.
TEST(ZoprtStatus, WatchShowsAConditionAppearingAndClearing) {
  ToolRun run = zoprt("--scenario timeline:0.3 status --watch 0.1 --count 22");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto appeared =
      run.out.find("+ alert 6102 cover open  category 4 (operator interventions)");
  const auto cleared = run.out.find("- alert 6102 cover open  category 4 (operator interventions)");
  ASSERT_NE(appeared, std::string::npos) << run.out;
  ASSERT_NE(cleared, std::string::npos) << run.out;
  EXPECT_LT(appeared, cleared);
  EXPECT_NE(run.out.find("flag operatorIV1 set"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("flag operatorIV1 cleared"), std::string::npos) << run.out;
  for (const char* line :
       {"supply TONER level: 100 -> 8 percent", "supply TONER condition: none -> low",
        "supply TONER level: 8 -> 100", "input TRAY 2 level: 500 -> 0 sheets"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  // A counter that is one of the page counters is shown once, as the page counter.
  EXPECT_EQ(run.out.find("counter pages printed value"), std::string::npos) << run.out;
}

TEST(ZoprtStatus, WatchInJsonGivesOneChangeSetPerLine) {
  ToolRun run = zoprt("--scenario timeline:0.3 --json status --watch 0.1 --count 12");
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(nlohmann::json::parse(line).contains("flags"));
  bool sawAppear = false;
  bool sawLevel = false;
  while (std::getline(lines, line)) {
    auto set = nlohmann::json::parse(line);
    for (const auto& change : set["changes"]) {
      if (change["what"] == "alert" && change["change"] == "appeared" &&
          change["item"]["alert"] == 6102)
        sawAppear = true;
      if (change["what"] == "supply" && change["field"] == "level" && change["to"] == 8) {
        sawLevel = true;
        EXPECT_EQ(change["name"], "TONER");
        EXPECT_EQ(change["place"], 1);
        EXPECT_EQ(change["from"], 100);
        EXPECT_EQ(change["unit"], "percent");
      }
    }
  }
  EXPECT_TRUE(sawAppear) << run.out;
  EXPECT_TRUE(sawLevel) << run.out;
}

TEST(ZoprtPages, ResetHostClearsTheHostCount) {
  ToolRun before = zoprt("--json pages");
  ASSERT_EQ(before.status, 0) << before.err;
  auto counts = nlohmann::json::parse(before.out)["pageCounts"];
  EXPECT_GT(counts["pageCount2"]["value"].get<unsigned>(), 2u);
  ToolRun after = zoprt("pages --reset-host --json");
  ASSERT_EQ(after.status, 0) << after.err;
  auto reset = nlohmann::json::parse(after.out);
  EXPECT_TRUE(reset["hostCountReset"].get<bool>());
  // The printer printed one two-page job since the reset.
  EXPECT_EQ(reset["pageCounts"]["pageCount2"]["value"].get<unsigned>(), 2u);
  EXPECT_EQ(reset["pageCounts"]["pageCount1"], counts["pageCount1"]);
  EXPECT_EQ(reset["pageCounts"]["pageCount2"]["name"],
            "pages printed since the host count was reset");
}

TEST(ZoprtJobStats, ShowsTheAlertsFields) {
  ToolRun run = zoprt("--json job-stats 1");
  ASSERT_EQ(run.status, 0) << run.err;
  auto js = nlohmann::json::parse(run.out);
  EXPECT_EQ(js["jnText"], "report.ps");
  EXPECT_EQ(js["urText"], "alice");
  EXPECT_EQ(js["entries"].size(), 1u);
  EXPECT_EQ(js["entries"][0]["counter3"], 0);
  ToolRun text = zoprt("job-stats 0x2");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("otherText: X1:extra;"), std::string::npos) << text.out;
}

// An identifier that the printer does not know is its answer (1); one that is not a
// number is the command line's fault (2), found before anything is sent.
TEST(ZoprtJobStats, UnknownOrMalformedIdsFail) {
  ToolRun unknown = zoprt("job-stats 0xBAD");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("bidiJSQueryAlert failed with result 50002"), std::string::npos)
      << unknown.err;
  for (const char* bad : {"abc", "-1", "0x100000000", "12x"}) {
    ToolRun run = zoprt(std::string("job-stats '") + bad + "'");
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.err.find("alert id"), std::string::npos) << bad << ": " << run.err;
  }
}

}  // namespace
