// The converters' check of a port's URI and options (spooler::checkPortEntry): what each
// converter refuses and why, that a misspelt option is answered with the options the
// converter knows, and that a check opens nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <spooler/port_config.hpp>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace {

spooler::PortEntry entryOf(const std::string& uri,
                           const std::map<std::string, std::string>& options = {}) {
  spooler::PortEntry entry;
  entry.computer = "h";
  entry.port = "P";
  entry.uri = uri;
  entry.options = options;
  return entry;
}

// The check of a scheme whose converter this build may lack (libcups, net-snmp).
#define SKIP_WITHOUT_CONVERTER(verdict) \
  if ((verdict).code == spooler::kConverterMissing) GTEST_SKIP() << (verdict).message

struct CheckCase {
  const char* name;
  std::string uri;
  std::map<std::string, std::string> options;
  bool good;
  const char* words;  // in the message of a refusal
};

class PortCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PortCheck, TakesOrRefusesWithTheCause) {
  const CheckCase& c = GetParam();
  const spooler::PortCheck verdict = spooler::checkPortEntry(entryOf(c.uri, c.options));
  SKIP_WITHOUT_CONVERTER(verdict);
  EXPECT_TRUE(verdict.checked);
  if (c.good) {
    EXPECT_EQ(verdict.code, 0u) << verdict.message;
    EXPECT_TRUE(verdict.message.empty()) << verdict.message;
    return;
  }
  EXPECT_EQ(verdict.code, spooler::kConverterOpenFailed);
  EXPECT_NE(verdict.converterCode, 0u);
  EXPECT_NE(spooler::portResultText(verdict.converterCode), nullptr);
  EXPECT_NE(verdict.message.find(c.words), std::string::npos) << verdict.message;
  EXPECT_NE(verdict.message.find(c.uri.substr(0, c.uri.find('@'))), std::string::npos)
      << verdict.message;
}

INSTANTIATE_TEST_SUITE_P(
    Converters, PortCheck,
    ::testing::ValuesIn(std::vector<CheckCase>{
        {"SimGood", "sim:augbidi", {{"state", "none"}}, true, ""},
        {"SimMisspeltOption", "sim:bidi", {{"stat", "none"}}, false, "state-file=PATH, state=none"},
        {"SimUnknownModel", "sim:laser", {}, false, "no simulated model 'laser'"},
        {"SimBothStateOptions",
         "sim:bidi",
         {{"state", "none"}, {"state-file", "/tmp/x.json"}},
         false,
         "exclude each other"},
        // The variable that password-env= names lives where the port is opened.
        {"IppGood",
         "ipp://127.0.0.1:1/ipp/print",
         {{"timeout", "5"}, {"password-env", "ZO_TEST_VARIABLE_NOT_SET"}},
         true,
         ""},
        {"IppMisspeltOption",
         "ipp://127.0.0.1:1/ipp/print",
         {{"tiemout", "3"}},
         false,
         "the ipp converter takes timeout="},
        {"IppBadValue", "ipp://127.0.0.1:1/ipp/print", {{"timeout", "soon"}}, false, "timeout"},
        {"SnmpGood", "snmp://127.0.0.1", {{"retries", "2"}}, true, ""},
        // The pass phrase may come from the environment of the process that opens the port.
        {"SnmpV3WithoutPassPhraseHere",
         "snmp://127.0.0.1",
         {{"version", "3"}, {"user", "u"}, {"auth", "SHA"}},
         true,
         ""},
        {"SnmpMisspeltOption",
         "snmp://127.0.0.1",
         {{"retires", "2"}},
         false,
         "the snmp converter takes version="},
        {"SnmpShortPassPhrase",
         "snmp://127.0.0.1",
         {{"version", "3"}, {"user", "u"}, {"auth", "SHA"}, {"auth-passphrase", "short"}},
         false,
         "at least 8 characters"},
    }),
    [](const auto& tested) { return std::string(tested.param.name); });

// The options a refusal names as known are each known: the list that names them cannot
// have gone stale.
TEST(PortCheckKnownOptions, EveryOptionNamedIsTaken) {
  for (const char* uri : {"ipp://127.0.0.1:1/ipp/print", "snmp://127.0.0.1"}) {
    const spooler::PortCheck unknown = spooler::checkPortEntry(entryOf(uri, {{"no-such", "1"}}));
    if (unknown.code == spooler::kConverterMissing) continue;
    const auto takes = unknown.message.find("takes ");
    ASSERT_NE(takes, std::string::npos) << unknown.message;
    const std::string list = unknown.message.substr(takes);
    static const std::regex option(R"(([a-z][a-z-]*)=)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), option);
         it != std::sregex_iterator(); ++it)
      named.insert((*it)[1]);
    EXPECT_GT(named.size(), 3u) << unknown.message;
    for (const std::string& key : named) {
      const spooler::PortCheck verdict = spooler::checkPortEntry(entryOf(uri, {{key, "x"}}));
      EXPECT_EQ(verdict.message.find("unknown option"), std::string::npos)
          << uri << " " << key << ": " << verdict.message;
    }
  }
}

// A check opens nothing: the state file a sim: port names is not made.
TEST(PortCheckOpensNothing, TheStateFileOfASimPortIsNotMade) {
  porttest::TempFolder folder;
  const std::string state = folder.file("sub/state.json");
  const spooler::PortCheck verdict =
      spooler::checkPortEntry(entryOf("sim:bidi", {{"state-file", state}}));
  EXPECT_EQ(verdict.code, 0u) << verdict.message;
  EXPECT_FALSE(std::filesystem::exists(folder.file("sub")));
}

// A converter that quotes the URI it refuses never shows its password, in a check or an
// opening.
TEST(PortCheckSecrets, ARefusedUriIsQuotedWithoutItsPassword) {
  const spooler::PortEntry entry = entryOf("ipps://u:hunter2@host/p%zz");
  const spooler::PortCheck verdict = spooler::checkPortEntry(entry);
  SKIP_WITHOUT_CONVERTER(verdict);
  EXPECT_EQ(verdict.code, spooler::kConverterOpenFailed);
  EXPECT_EQ(verdict.message.find("hunter2"), std::string::npos) << verdict.message;
  EXPECT_NE(verdict.message.find("u:***@host"), std::string::npos) << verdict.message;
  std::shared_ptr<spooler::Backend> backend;
  std::string error;
  EXPECT_EQ(spooler::openPortBackend(entry, &backend, &error), spooler::kConverterOpenFailed);
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

}  // namespace
