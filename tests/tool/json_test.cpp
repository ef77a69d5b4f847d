// zoprt --json: every subcommand prints one JSON document on standard output, whether
// --json stands before the subcommand or after it, and an error is one JSON object on
// standard error with the operation, the result code and the message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "run_zoprt.hpp"

namespace {

using nlohmann::json;
using zotool::runZoprt;

struct JsonCase {
  const char* name;
  friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
  std::string before;   // options and subcommand words
  std::string after;    // the subcommand's own arguments
  const char* pointer;  // a JSON pointer that must exist in the output
};

const std::vector<JsonCase>& cases() {
  static const std::vector<JsonCase> list = {
      {"Info", "info", "", "/description/codeLevels"},
      {"Status", "--scenario paper-jam status", "", "/alerts/0/message"},
      {"Pages", "pages", "", "/pageCounts/pageCount1/name"},
      {"PagesReset", "pages", "--reset-host", "/hostCountReset"},
      {"JobStats", "job-stats", "1", "/jnText"},
      {"Panel", "panel", "", "/textHex"},
      {"PanelPress", "panel", "--press 1", "/buttonName"},
      {"PanelContinue", "panel", "--continue", "/operation"},
      {"PanelReset", "panel", "--reset", "/operation"},
      {"PanelLock", "panel", "--lock", "/locked"},
      {"VarGet", "var get", "0x0141", "/text"},
      {"VarSet", "var set", "0x0030 0002", "/readBack"},
      {"VarList", "var list", "", "/variables/69/value"},
      {"FilesList", "files list", "flash", "/files/0/size"},
      {"FilesCopy", "files copy", "LOGO.PCL flash ram", "/to"},
      {"FilesDelete", "files delete", "ram LETTERHD.MAC", "/name"},
      {"FilesFormat", "files format", "ram --yes", "/device"},
      {"SetupReceive", "setup receive", "FILE --step 10", "/progressEvents"},
  };
  return list;
}

class JsonOutput : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonOutput, IsOneDocumentWithJsonBeforeOrAfterTheSubcommand) {
  const JsonCase& c = GetParam();
  // FILE stands for a file in a folder of the test's own.
  char folder[] = "/tmp/zoprt-json-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string after = c.after;
  if (const auto at = after.find("FILE"); at != std::string::npos)
    after.replace(at, 4, std::string(folder) + "/settings.qs");
  for (const std::string& line :
       {"--json " + c.before + " " + after, c.before + " " + after + " --json"}) {
    const auto run = runZoprt(line);
    ASSERT_EQ(run.status, 0) << line << "\n" << run.err;
    json out;
    ASSERT_NO_THROW(out = json::parse(run.out)) << line << "\n" << run.out;
    EXPECT_TRUE(out.contains(json::json_pointer(c.pointer))) << line << "\n" << out.dump(2);
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Subcommands, JsonOutput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<JsonCase>& tested) {
                           return std::string(tested.param.name);
                         });

// Undetermined values are null and flags are booleans: without an answer to the printer
// type query the type stays undetermined and there is no protocol.
TEST(JsonValues, UndeterminedIsNullAndFlagsAreBooleans) {
  const auto run = runZoprt("--fault 0x9800:5 --json info");
  ASSERT_EQ(run.status, 0) << run.err;
  const json info = json::parse(run.out);
  EXPECT_TRUE(info["printerType"].is_null()) << info["printerType"];
  EXPECT_TRUE(info["printerSubtype"].is_null());
  EXPECT_TRUE(info["protocol"].is_null());
  for (const auto& [name, value] : info["capabilities"].items())
    if (name != "bidiLevel") {
      EXPECT_TRUE(value.is_boolean()) << name;
    }
}

// The panel's text is the display's characters, not their hex, which stands beside it.
TEST(JsonValues, PanelTextIsTextWithTheHexBeside) {
  const auto run = runZoprt("--scenario paper-jam --json panel");
  ASSERT_EQ(run.status, 0) << run.err;
  const json panel = json::parse(run.out);
  const std::string text = panel["text"].get<std::string>();
  EXPECT_EQ(text.substr(0, 16), "PAPER JAM TRAY 1");
  EXPECT_EQ(panel["textHex"].get<std::string>().substr(0, 10), "5041504552");  // "PAPER"
  EXPECT_EQ(panel["lines"][0].get<std::string>().substr(0, 9), "PAPER JAM");
  EXPECT_TRUE(panel["locked"].is_boolean());
}

TEST(JsonValues, AlertsAndVariablesCarryTheirNamesBesideTheNumbers) {
  auto run = runZoprt("--scenario supplies-low --json status");
  ASSERT_EQ(run.status, 0) << run.err;
  bool sawLow = false;
  const json status = json::parse(run.out);
  for (const auto& a : status["alerts"])
    if (a["alert"] == 6221) {
      sawLow = true;
      // The supply by its number and role, its level and condition as fields of their own.
      EXPECT_EQ(a["message"], "supply 1 (toner) low");
      EXPECT_EQ(a["parameter"], 1);
      EXPECT_EQ(a["supply"], 1);
      EXPECT_EQ(a["supplyRole"], "toner");
      EXPECT_EQ(a["level"], 8);
      EXPECT_EQ(a["condition"], "low");
      EXPECT_TRUE(a["parameterMeaning"].is_string());
    }
  EXPECT_TRUE(sawLow) << run.out;
  run = runZoprt("--json var get 0x004D");
  ASSERT_EQ(run.status, 0) << run.err;
  const json lock = json::parse(run.out);
  EXPECT_EQ(lock["id"], "0x004D");
  EXPECT_NE(lock["name"].get<std::string>().find("panel lock"), std::string::npos);
}

struct ErrorCase {
  const char* name;
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
  std::string line;
  const char* operation;
  json code;
  const char* words;
  int status;
};

class JsonError : public testing::TestWithParam<ErrorCase> {};

TEST_P(JsonError, IsOneObjectOnStandardError) {
  const ErrorCase& c = GetParam();
  const auto run = runZoprt(c.line);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  json error;
  ASSERT_NO_THROW(error = json::parse(run.err)) << run.err;
  EXPECT_EQ(error["operation"], c.operation) << error;
  EXPECT_EQ(error["code"], c.code) << error;
  EXPECT_NE(error["message"].get<std::string>().find(c.words), std::string::npos) << error;
  EXPECT_EQ(error["exitStatus"], c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, JsonError,
    testing::ValuesIn(std::vector<ErrorCase>{
        {"Operation", "--json --fault 0x800E:31:always info", "bidiGetInterpreters", 31,
         "failed with result 31", 1},
        {"UnknownCommandOfTheModel", "--fault 0x9043:50001 --json panel", "bidiROPQueryData", 50001,
         "does not know this command", 1},
        {"NoSuchAlert", "job-stats 77 --json", "bidiJSQueryAlert", 50002,
         "no alert with this identifier", 1},
        {"CheckBeforeSending", "--json var get 0x014C", "var get", nullptr,
         "not one of the 70 variables", 2},
        {"Usage", "--json info --no-such-option", "command line", nullptr, "no-such-option", 2},
    }),
    [](const testing::TestParamInfo<ErrorCase>& tested) { return std::string(tested.param.name); });

}  // namespace

namespace {

// The ports subcommands on a ports file of the test's own.
TEST(JsonPorts, AddListAndRemoveEachPrintOneDocument) {
  char folder[] = "/tmp/zoprt-ports-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/ports.conf";
  ASSERT_EQ(setenv("ZOPRT_PORTS", file.c_str(), 1), 0);
  const struct {
    std::string line;
    const char* pointer;
  } steps[] = {
      {"ports add office LASER1 sim:bidi --json", "/operation"},
      {"--json ports list", "/ports/0/uri"},
      {"ports remove office LASER1 --json", "/operation"},
  };
  for (const auto& step : steps) {
    const auto run = runZoprt(step.line);
    EXPECT_EQ(run.status, 0) << step.line << "\n" << run.err;
    EXPECT_TRUE(json::accept(run.out)) << step.line << "\n" << run.out;
    if (json::accept(run.out)) {
      EXPECT_TRUE(json::parse(run.out).contains(json::json_pointer(step.pointer))) << run.out;
    }
  }
  // A bad line: the output names it, and standard error holds one object.
  {
    std::ofstream out(file);
    out << "office LASER2 nosuch:x\n";
  }
  const auto bad = runZoprt("ports list --json");
  EXPECT_EQ(bad.status, 1);
  ASSERT_TRUE(json::accept(bad.out)) << bad.out;
  EXPECT_EQ(json::parse(bad.out)["errors"][0]["line"], 1);
  ASSERT_TRUE(json::accept(bad.err)) << bad.err;
  EXPECT_EQ(json::parse(bad.err)["operation"], "ports list");
  unsetenv("ZOPRT_PORTS");
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// A send needs a file from a receive first; both print one document, and progress stays
// off standard output.
TEST(JsonSetup, ReceiveThenSendEachPrintOneDocument) {
  char folder[] = "/tmp/zoprt-setup-json-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/settings.qs";
  for (const std::string direction : {"receive", "send"}) {
    const auto run = runZoprt("setup " + direction + " " + file + " --json");
    EXPECT_EQ(run.status, 0) << direction << "\n" << run.err;
    ASSERT_TRUE(json::accept(run.out)) << direction << "\n" << run.out;
    const json out = json::parse(run.out);
    EXPECT_EQ(out["direction"], direction);
    EXPECT_EQ(out["result"], "complete");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
