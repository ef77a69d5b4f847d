// zoprt's exit statuses (0, 1, 2, 130), its refusals of contradictory or empty options,
// the checks it makes before sending, the set that does not stick, Ctrl-C and SIGTERM
// during a watch, --timeout and the notice of a long wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "run_zoprt.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zotool::runZoprt;

struct StatusCase {
  const char* name;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
  std::string line;
  int status;
  const char* words;  // on standard error
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, FollowsTheDocumentedScheme) {
  const StatusCase& c = GetParam();
  const auto run = runZoprt(c.line);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  if (c.status == 2) {
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// runZoprt adds --no-state; the cases that need a state option name their own file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatus,
    testing::ValuesIn(std::vector<StatusCase>{
        {"Success", "info", 0, ""},
        {"FailedOperation", "--fault 0x800E:31:always info", 1, "bidiGetInterpreters failed"},
        {"UnknownOption", "info --no-such", 2, "no-such"},
        {"MissingArgument", "var get", 2, "ID"},
        {"NoStateWithStateFile", "--state-file /tmp/zoprt-never.json info", 2, "excludes"},
        {"EmptyStateFile", "--state-file '' info", 2, "must not be empty"},
        {"EmptyScenario", "--scenario '' status", 2, "--scenario must not be empty"},
        {"EmptyPort", "--port '' info", 2, "--port must not be empty"},
        {"EmptyServer", "--server '' info", 2, "--server must not be empty"},
        {"CountWithoutWatch", "status --count 3", 2, "--count requires --watch"},
        // Not a 309-digit range: the option and what it takes.
        {"WatchZero", "status --watch 0", 2,
         "--watch: takes a number of seconds greater than 0, such as 0.5, not '0'"},
        {"TimeoutNegative", "--timeout -1 info", 2, "takes a number of seconds greater than 0"},
        {"UnknownScenario", "--scenario nosuch status", 2, "nosuch"},
        // A bad fault names the part that is wrong.
        {"FaultTimesAsValue", "--fault 0x8021:5:sometimes info", 2,
         "after the kind '5' only xTIMES or :always may follow"},
        {"FaultBadKind", "--fault 0x8021:jam info", 2, "the kind 'jam' must be"},
        {"FaultBadLength", "--fault 0x8021:truncate:ten info", 2,
         "the length 'ten' of the truncate fault must be a number"},
        {"FaultBadCommand", "--fault zz:5 info", 2, "the command 'zz' must be a number"},
        {"FaultBadTimes", "--fault 0x8021:5x0 info", 2, "the count after 'x' ('0')"},
    }),
    [](const testing::TestParamInfo<StatusCase>& tested) {
      return std::string(tested.param.name);
    });

// The man page's lines from `.SH NAME` to the next `.SH`, with "\-" as "-".
std::vector<std::string> manSection(const std::string& name) {
  std::ifstream file(ZOPRT_MAN_PAGE);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    for (auto at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
      line.replace(at, 2, "-");
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The status that the man page's EXIT STATUS gives a usage error; -1 when it gives none.
int manPageUsageStatus() {
  const std::vector<std::string> lines = manSection("EXIT STATUS");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind(".B ", 0) == 0 && lines[i + 1].find("usage error") != std::string::npos)
      return std::stoi(lines[i].substr(3));
  return -1;
}

// The command words of every subcommand heading of the man page ("var get", "ports check").
std::set<std::string> manPageSubcommands() {
  std::set<std::string> names;
  for (std::string line : manSection("SUBCOMMANDS")) {
    if (line.rfind(".SS ", 0) != 0) continue;
    line = line.substr(4);
    std::erase(line, '"');
    line = line.substr(0, std::min(line.find("\\f"), line.find('[')));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    names.insert(line);
  }
  return names;
}

// Bad arguments of each subcommand: every one ends with the man page's usage status,
// prints nothing on standard output, sends nothing and writes no file.
struct UsageCase {
  const char* name;
  const char* subcommand;  // as the man page heads it
  std::string line;
  const char* words;  // on standard error
};

const std::vector<UsageCase>& usageCases() {
  static const std::vector<UsageCase> cases = {
      {"InfoExtraWord", "info", "info extra", "extra"},
      {"OptionWithoutUri", "info", "--option timeout=3 info", "--option requires --uri"},
      {"UriOfNoModel", "info", "--uri sim:laser info", "no simulated model 'laser'"},
      {"UriOptionMisspelt", "info", "--uri sim:bidi --option stat=none info", "state=none"},
      {"StatusWatchNotANumber", "status", "status --watch x", "--watch"},
      {"PagesExtraWord", "pages", "pages extra", "extra"},
      {"JobStatsNotANumber", "job-stats", "job-stats abc", "'abc'"},
      {"JobStatsTooLarge", "job-stats", "job-stats 0x100000000", "0xFFFFFFFF"},
      {"PanelButtonNotANumber", "panel", "panel --press x", "the button 'x'"},
      {"PanelButtonTooLarge", "panel", "panel --press 300", "0 to 255"},
      {"PanelLockAndUnlock", "panel", "panel --lock --unlock", "excludes"},
      {"VarGetNotANumber", "var get", "var get zz", "the variable identifier 'zz'"},
      {"VarGetUnknownVariable", "var get", "var get 0x9999", "is not one of the 70 variables"},
      {"VarSetNotHex", "var set", "var set 0x0030 zz", "the value 'zz' is not hex"},
      {"VarSetOddDigits", "var set", "var set 0x0030 012", "odd number"},
      {"VarSetNoValue", "var set", "var set 0x0030", "VALUE"},
      {"VarListExtraWord", "var list", "var list extra", "extra"},
      {"SetupReceiveNoFile", "setup receive", "setup receive", "FILE"},
      {"SetupSendNoFile", "setup send", "setup send", "FILE"},
      {"FilesListUnknownDevice", "files list", "files list floppy", "unknown device 'floppy'"},
      {"FilesDeleteUnknownDevice", "files delete", "files delete floppy A", "floppy"},
      {"FilesCopyUnknownDevice", "files copy", "files copy A ram floppy", "floppy"},
      {"FilesFormatUnknownDevice", "files format", "files format floppy", "floppy"},
      {"PortsListExtraWord", "ports list", "ports list extra", "extra"},
      {"PortsAddMisspeltOption", "ports add", "ports add localhost P2 sim:bidi stat=none",
       "state-file=PATH, state=none"},
      {"PortsAddUnknownScheme", "ports add", "ports add localhost P2 ftp://host/x", "ftp"},
      {"PortsAddConfiguredPort", "ports add", "ports add localhost SIM1 sim:bidi",
       "already configured"},
      {"PortsRemoveUnknownPort", "ports remove", "ports remove localhost NOPORT",
       "no port 'NOPORT'"},
      {"PortsCheckUnknownName", "ports check", "ports check NOPORT", "no port 'NOPORT'"},
      {"ServeListenWithoutPort", "serve", "serve --listen nonsense", "nonsense"},
      {"SetupShowNoFile", "setup show", "setup show", "FILE"},
      {"SetupDiffNoFile", "setup diff", "setup diff", "FILE"},
      {"CollectIntervalNotANumber", "collect", "collect --interval x", "--interval"},
      {"ReportPagesBadDate", "report pages", "report pages --from x", "YYYY-MM-DD"},
      {"ReportSuppliesExtraWord", "report supplies", "report supplies extra", "extra"},
      {"ReportAlertsBadDate", "report alerts", "report alerts --from x", "YYYY-MM-DD"},
      {"DiscoverWideSweep", "discover", "discover --snmp 10.0.0.0/8", "--wide-sweep"},
  };
  return cases;
}

constexpr const char* kFaultOnEveryCommand =
    " --fault 0x904E:31:always --fault 0x904F:31:always --fault 0x9040:31:always";

// Each run gets a ports file and a state folder of its own that do not exist yet, so that
// a refused edit shows in a file that appeared.
class UsageError : public testing::TestWithParam<UsageCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zoprt-usage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("ZOPRT_PORTS", (dir_ / "ports.conf").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZOPRT_PORTS");
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_P(UsageError, EndsWithTheManPagesUsageStatusBeforeAnythingHappens) {
  const UsageCase& c = GetParam();
  const int expected = manPageUsageStatus();
  ASSERT_NE(expected, -1) << "the man page's EXIT STATUS names no usage error";
  // A fault on every command that the cases could reach: had anything been sent, the
  // message would be the fault's result. A case of --uri names its printer itself.
  const bool ownPrinter = c.line.find("--uri") != std::string::npos;
  const auto run = zotool::runZoprtWith(ownPrinter ? "" : "--no-state",
                                        c.line + (ownPrinter ? "" : kFaultOnEveryCommand));
  EXPECT_EQ(run.status, expected) << run.err;
  EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("result 31"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_FALSE(fs::exists(dir_ / "ports.conf"));
  EXPECT_FALSE(fs::exists(dir_ / "state"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageError, testing::ValuesIn(usageCases()),
                         [](const testing::TestParamInfo<UsageCase>& tested) {
                           return std::string(tested.param.name);
                         });

// The table above reaches every subcommand that the man page describes.
TEST(UsageErrors, CoverEverySubcommandOfTheManPage) {
  const std::set<std::string> documented = manPageSubcommands();
  ASSERT_GT(documented.size(), 10u);
  std::set<std::string> covered;
  for (const UsageCase& c : usageCases()) covered.insert(c.subcommand);
  for (const std::string& name : documented)
    EXPECT_EQ(covered.count(name), 1u) << "no bad-argument case for zoprt " << name;
  for (const std::string& name : covered)
    EXPECT_EQ(documented.count(name), 1u) << "the man page has no heading for zoprt " << name;
}

// The printer would only answer "result 1"; the tool says what is wrong before sending.
struct CheckCase {
  const char* name;
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
  std::string line;
  int status;
  const char* words;
};

class CheckBeforeSending : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckBeforeSending, NamesTheCause) {
  const CheckCase& c = GetParam();
  // A fault on every variable and panel command: had anything been sent, the message would
  // be the fault's result.
  const auto run = runZoprt(
      "--fault 0x904E:31:always --fault 0x904F:31:always --fault "
      "0x9040:31:always " +
      c.line);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("result 31"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBeforeSending,
    testing::ValuesIn(std::vector<CheckCase>{
        {"VariableOfAnotherModel", "var get 0x014C", 2,
         "variable 0x014C is not one of the 70 variables of this BIDI printer"},
        {"VariableOfAnotherModelSet", "--model augbidi var set 0x00E4 01", 2,
         "is not one of the 74 variables of this AUGBIDI printer"},
        {"ValueTooLong", "var set 0x0138 " + std::string(512, 'A'), 2,
         "the value has 256 bytes; a printer variable holds at most 255"},
        {"LockOtherThanZeroOrOne", "var set 0x004D 02", 2, "00 unlocked or 01 locked"},
        {"LockOfTwoBytes", "var set 0x004D 0001", 2, "holds one byte"},
        {"NoSuchButton", "panel --press 9", 2, "its buttons are 1 Online, 2 Menu, 3 Item"},
    }),
    [](const testing::TestParamInfo<CheckCase>& tested) { return std::string(tested.param.name); });

// A folder of the test's own for state files, removed afterwards.
class WithStateFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zoprt-exit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    state_ = (dir_ / "state.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // zoprt with this test's state file in place of runZoprt's --no-state.
  zotool::Run zoprt(const std::string& arguments) {
    return zotool::runZoprtWith("--state-file '" + state_ + "'", arguments);
  }

  std::uint32_t pagesPrinted() {
    const auto run = zoprt("--json pages");
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out)["pageCounts"]["pageCount1"]["value"].get<std::uint32_t>();
  }

  fs::path dir_;
  std::string state_;
};

// The simulated printer keeps the panel lock as a flag, so a set of 02 read back as 01;
// that value is now refused before sending (CheckBeforeSending). Any other value that a
// printer accepts but keeps otherwise is caught by reading it back: here the read-back
// reply is cut to one value byte, as a printer that kept only part of the value would
// answer.
TEST_F(WithStateFile, SetThatDidNotStickFails) {
  auto run = zoprt("--fault 0x904E:truncate:3 var set 0x0030 0099");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("variable 0x0030 did not take the value: the printer accepted 0099 but "
                         "keeps 00 (read back after the set)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  // A set that sticks is reported as read back.
  run = zoprt("--json var set 0x004D 01");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(run.out)["readBack"], true);
  run = zoprt("var get 0x004D");
  EXPECT_EQ(run.out, "0x004D: 01  (panel lock (01 locked, 00 unlocked))\n");
}

// Ctrl-C and SIGTERM end a watch with 130, and the printer's state is saved first: the
// pages the printer printed during the watch are still counted by the next run.
class WatchSignal : public WithStateFile, public testing::WithParamInterface<int> {};

TEST_P(WatchSignal, EndsWith130AndSavesTheState) {
  const std::uint32_t before = pagesPrinted();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execl(ZOPRT_PATH, ZOPRT_PATH, "--state-file", state_.c_str(), "--scenario", "timeline:0.2",
          "status", "--watch", "0.05", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Wait (with a deadline) until the watch has printed a change: it has polled by then.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find("[+") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(seen.find("[+"), std::string::npos) << seen;
  kill(pid, GetParam());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // The first run of pagesPrinted printed one job, and every poll of the watch another.
  EXPECT_GT(pagesPrinted(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& tested) {
                           return std::string(tested.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// --timeout bounds the whole command, and says what it was waiting for; the foreign
// model's converter would keep bidiInitialize busy for about ten seconds.
TEST(Timeout, EndsAWaitThatLastsTooLongAndSaysWhatItWaitedFor) {
  const auto began = std::chrono::steady_clock::now();
  const auto run = runZoprt("--model foreign --timeout 0.5 info");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(run.err.find("did not finish within 0.5 seconds"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("protocol converter"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST(Timeout, ACommandThatFinishesInTimeIsNotTouched) {
  const auto run = runZoprt("--timeout 30 --json pages");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(json::accept(run.out)) << run.out;
}

// A wait of more than two seconds is announced on standard error, not standard output.
TEST(Waiting, LongWaitIsAnnouncedOnStandardError) {
  const auto run = runZoprt("--model foreign --timeout 3 info");
  EXPECT_NE(run.err.find("zoprt: waiting for the printer's protocol converter"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("waiting"), std::string::npos) << run.out;
}

}  // namespace
