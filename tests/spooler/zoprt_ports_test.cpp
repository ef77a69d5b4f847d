// zoprt's port commands run as the built program: ports list|add|remove on the ports file,
// --port on a configured port, --uri on a printer that is not configured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_zoprt.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace {

using porttest::readFile;
using porttest::TempFolder;
using porttest::writeFile;

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs zoprt with its ports file, state folder and home inside the test's folder, so
// that no run reads or changes the user's own.
class ZoprtPorts : public ::testing::Test {
 protected:
  RunResult zoprt(const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = {"ZOPRT_PORTS=" + ports(),
                                    "XDG_STATE_HOME=" + folder_.file("state"),
                                    "HOME=" + folder_.file("home")};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool ours = false;
      for (const char* name : {"ZOPRT_", "XDG_", "HOME="}) ours = ours || entry.rfind(name, 0) == 0;
      if (!ours) env.push_back(entry);
    }
    const std::string out = folder_.file("run.out");
    const std::string err = folder_.file("run.err");
    pid_t pid = -1;
    const int rc = zotool::spawnZoprt(args, std::move(env), out, err, &pid);
    RunResult run;
    int status = 0;
    if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      run.exitCode = WEXITSTATUS(status);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
  }
  std::string ports() const { return folder_.file("ports.conf"); }

  TempFolder folder_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ZoprtPorts, AddListRemoveEditTheFileAndNeverShowASecret) {
  RunResult run = zoprt({"ports", "add", "office", "LASER1", "ipp://laser1.example/ipp/print",
                         "timeout=5", "password=hunter2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(porttest::modeOf(ports()) & 077u, 0u);  // a new file holding a secret is private

  run = zoprt({"ports", "list"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(has(run.out, "localhost  SIM1  sim:bidi")) << run.out;  // the default stays
  EXPECT_TRUE(has(run.out, "office  LASER1  ipp://laser1.example/ipp/print")) << run.out;
  EXPECT_TRUE(has(run.out, "password=***")) << run.out;
  EXPECT_FALSE(has(run.out + run.err, "hunter2"));

  run = zoprt({"ports", "list", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["file"], ports());
  ASSERT_EQ(json["ports"].size(), 2u);
  EXPECT_EQ(json["ports"][1]["computer"], "office");
  EXPECT_EQ(json["ports"][1]["options"]["timeout"], "5");
  EXPECT_EQ(json["ports"][1]["options"]["password"], "***");
  EXPECT_FALSE(has(run.out, "hunter2"));

  run = zoprt({"ports", "add", "office", "LASER1", "sim:bidi"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(has(run.err, "already configured")) << run.err;

  ASSERT_EQ(zoprt({"ports", "remove", "office", "LASER1"}).exitCode, 0);
  run = zoprt({"ports", "list", "--json"});
  EXPECT_EQ(nlohmann::json::parse(run.out)["ports"].size(), 1u);
  run = zoprt({"ports", "remove", "office", "LASER1"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(has(run.err, "no port 'LASER1' of 'office'")) << run.err;
}

TEST_F(ZoprtPorts, ListShowsTheGoodPortsAndNamesEachBadLine) {
  writeFile(ports(), "localhost A sim:bidi\nlocalhost B ftp://host/x\n");
  const RunResult run = zoprt({"ports", "list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(has(run.out, "localhost  A  sim:bidi")) << run.out;
  EXPECT_TRUE(has(run.err, ports() + ":2: unknown scheme 'ftp'")) << run.err;
}

TEST_F(ZoprtPorts, WithoutSimulatorOptionsThePortIsServedFromTheConfiguration) {
  // The embedded default: its state is the one zoprt's own simulator keeps for the port.
  ASSERT_EQ(zoprt({"var", "set", "0x0030", "AA"}).exitCode, 0);
  EXPECT_EQ(zoprt({"--model", "bidi", "var", "get", "0x0030"}).out, "0x0030: AA\n");

  writeFile(ports(), "localhost AUG sim:augbidi state=none\n");
  RunResult run = zoprt({"--port", "AUG", "info"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(has(run.out, "AUGBIDI")) << run.out;
  // The file now configures no SIM1.
  run = zoprt({"info"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(has(run.err, "result 1801")) << run.err;
  EXPECT_TRUE(has(run.err, "does not configure it")) << run.err;
}

// The fault caught: --scenario on a port configured as sim:augbidi attaching a bidi printer
// that refuses the port's augbidi state.
TEST_F(ZoprtPorts, SimulatorOptionsOnAConfiguredSimPortKeepItsModelAndState) {
  const std::string state = folder_.file("aug.json");
  writeFile(ports(), "localhost AUG sim:augbidi state-file=" + state + "\n");
  ASSERT_EQ(zoprt({"--port", "AUG", "var", "set", "0x0030", "AB"}).exitCode, 0);
  const RunResult run = zoprt({"--port", "AUG", "--scenario", "all", "var", "get", "0x0030"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "0x0030: AB\n");
  EXPECT_TRUE(has(zoprt({"--port", "AUG", "--scenario", "all", "info"}).out, "AUGBIDI"));
}

struct PortFailure {
  const char* name;
  const char* line;
  const char* parts[3];  // what the message must name: the cause, the URI, the code
};

const PortFailure kPortFailures[] = {
    {"MissingConverter",
     "localhost P snmp://agent.example",
     {"no converter library", "snmp://agent.example", "21002"}},
    {"BadLine", "localhost P ipp://host:99999/p", {"above 65535", "ports.conf:1", "21001"}},
    {"RefusedUri", "localhost P sim:laser", {"no simulated model 'laser'", "sim:laser", "21003"}},
};

class ZoprtPortFailure : public ZoprtPorts, public ::testing::WithParamInterface<PortFailure> {};

TEST_P(ZoprtPortFailure, NamesTheCauseTheUriAndTheCode) {
  const PortFailure& c = GetParam();
  writeFile(ports(), std::string(c.line) + "\n");
  // A converter folder without an SNMP converter, whatever else the build holds.
  std::vector<std::string> env;
  if (std::string(c.name) == "MissingConverter")
    env.push_back("ZOPRT_CONVERTER_DIR=" + folder_.file("no-converters"));
  const RunResult run = zoprt({"--port", "P", "info"}, env);
  EXPECT_NE(run.exitCode, 0);
  for (const char* part : c.parts) EXPECT_TRUE(has(run.err, part)) << part << " in " << run.err;
}

INSTANTIATE_TEST_SUITE_P(ZoprtPorts, ZoprtPortFailure, ::testing::ValuesIn(kPortFailures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ZoprtPorts, UriDrivesAPrinterWithoutConfiguringIt) {
  RunResult run =
      zoprt({"--port", "ANY", "--uri", "sim:augbidi", "--option", "state=none", "info"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(has(run.out, "AUGBIDI")) << run.out;
  EXPECT_FALSE(std::filesystem::exists(ports()));

  run = zoprt({"--uri", "sim:laser", "info"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(has(run.err, "sim:laser") && has(run.err, "21003")) << run.err;

  run = zoprt({"--uri", "sim:bidi", "--no-state", "info"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(has(run.err, "--uri")) << run.err;
}

TEST_F(ZoprtPorts, ModelNoneIsAPortWithoutAPrinterEvenWhenConfigured) {
  const RunResult run = zoprt({"--model", "none", "info"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(has(run.err, "result 1801")) << run.err;
}

// A misspelt option is refused where it is given, naming what the converter knows, and the
// file stays as it was; a line written by hand with one is flagged by ports list.
TEST_F(ZoprtPorts, TheConverterChecksEveryLineAddedOrListed) {
  RunResult run = zoprt({"ports", "add", "localhost", "TYPO", "sim:bidi", "stat=none"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(has(run.err, "state-file=PATH, state=none")) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_FALSE(std::filesystem::exists(ports()));

  writeFile(ports(), "localhost GOOD sim:bidi state=none\nlocalhost TYPO sim:bidi stat=none\n");
  run = zoprt({"ports", "add", "localhost", "GOOD", "sim:augbidi"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(has(run.err, "already configured")) << run.err;

  run = zoprt({"ports", "list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(has(run.out, "problem: " + ports() + ":2:")) << run.out;
  EXPECT_TRUE(has(run.err, ports() + ":2:") && has(run.err, "'stat=none'")) << run.err;
  run = zoprt({"ports", "list", "--json"});
  EXPECT_EQ(run.exitCode, 1);
  const auto json = nlohmann::json::parse(run.out);
  ASSERT_EQ(json["ports"].size(), 2u);
  EXPECT_EQ(json["ports"][0]["valid"], true);
  EXPECT_EQ(json["ports"][0]["checked"], true);
  EXPECT_EQ(json["ports"][1]["valid"], false);
  EXPECT_TRUE(has(json["ports"][1]["problem"].get<std::string>(), "stat=none"));
  ASSERT_EQ(json["errors"].size(), 1u);
  EXPECT_EQ(json["errors"][0]["line"], 2);

  run = zoprt({"ports", "remove", "localhost", "NONE"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(readFile(ports()),
            "localhost GOOD sim:bidi state=none\nlocalhost TYPO sim:bidi stat=none\n");
}

// ports check opens each port as an application does and says at which stage each failed.
TEST_F(ZoprtPorts, CheckOpensEachPortAndSaysWhatAnswers) {
  writeFile(ports(),
            "localhost GOOD sim:augbidi state=none\n"
            "localhost TYPO sim:bidi stat=none\n"
            "localhost BAD ftp://host/x\n"
            "localhost NONE sim:bidi state-file=" +
                folder_.file("no-folder/state.json") + "\n");
  // The state file's folder cannot be made: the port fails when it is opened.
  writeFile(folder_.file("no-folder"), "a file where the folder should be\n");
  RunResult run = zoprt({"ports", "check", "--json"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  ASSERT_EQ(json["ports"].size(), 4u) << run.out;
  std::map<std::string, nlohmann::json> byPort;
  for (const auto& port : json["ports"]) byPort[port["port"].get<std::string>()] = port;
  EXPECT_EQ(byPort["GOOD"]["ok"], true);
  EXPECT_EQ(byPort["GOOD"]["protocol"], "AUGBIDI");
  EXPECT_TRUE(byPort["GOOD"]["code"].is_null());
  EXPECT_EQ(byPort["TYPO"]["stage"], "converter");
  EXPECT_EQ(byPort["TYPO"]["code"], 21003);
  EXPECT_EQ(byPort["BAD"]["stage"], "line");
  EXPECT_EQ(byPort["BAD"]["code"], 21001);
  EXPECT_EQ(byPort["NONE"]["stage"], "open");
  EXPECT_TRUE(has(byPort["NONE"]["message"].get<std::string>(), "no-folder")) << run.out;

  run = zoprt({"ports", "check", "GOOD"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "localhost  GOOD  sim:augbidi  answers, protocol AUGBIDI\n");
  run = zoprt({"ports", "check", "TYPO"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(has(run.out, "fails (converter, result 21003)")) << run.out;
  EXPECT_EQ(zoprt({"ports", "check", "MISSING"}).exitCode, 2);
}

}  // namespace

namespace {

// A ports file that cannot be used is named with its cause by every command that uses it,
// at once: not as a port that "is not configured", and never by waiting on a FIFO.
TEST_F(ZoprtPorts, AnUnusablePortsFileIsNamedWithItsCause) {
  struct Case {
    const char* name;
    const char* cause;
  };
  for (const Case& c :
       {Case{"TooLarge", "too large to be a ports file"}, Case{"Fifo", "is not a regular file"}}) {
    std::filesystem::remove(ports());
    if (std::string(c.name) == "Fifo")
      ASSERT_EQ(::mkfifo(ports().c_str(), 0600), 0);
    else
      writeFile(ports(), std::string(2 * 1024 * 1024, '#'), 0644);
    const std::vector<std::vector<std::string>> commands = {
        {"status"},
        {"info"},
        {"ports", "list"},
        {"ports", "add", "h", "P", "sim:bidi"},
        {"ports", "remove", "localhost", "SIM1"}};
    for (const auto& command : commands) {
      const auto start = std::chrono::steady_clock::now();
      const RunResult run = zoprt(command);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(run.exitCode, 1) << c.name << " " << command[0] << ": " << run.err;
      EXPECT_TRUE(has(run.err, c.cause)) << c.name << " " << command[0] << ": " << run.err;
      EXPECT_FALSE(has(run.err, "does not configure")) << run.err;
      EXPECT_LT(took, std::chrono::seconds(5)) << c.name << " " << command[0];
    }
  }
}

// A ports file every user may write is used with a warning that names it.
TEST_F(ZoprtPorts, APortsFileEveryoneMayWriteIsWarnedAbout) {
  writeFile(ports(), "localhost SIM1 sim:bidi\n", 0666);
  const RunResult run = zoprt({"info"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(has(run.err, "warning: " + ports() + " can be written by every user")) << run.err;
  const RunResult list = zoprt({"--json", "ports", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  const auto json = nlohmann::json::parse(list.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << list.out;
  EXPECT_EQ(json["warnings"].size(), 1u) << list.out;
}

}  // namespace
