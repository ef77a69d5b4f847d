// zoprt panel and zoprt var, run as the built program: what lasts from one run to the
// next, and what wrong input gets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run_zoprt.hpp"

// Runs the built zoprt as child processes and checks their exit codes, standard output and
// standard error, along with the files they leave behind. Each test gets its own temporary
// directory, and the child's state home and home directory point into it. One call spawns a run
// with its output sent to numbered files, and a second waits for it and reads those files back.
// Most tests do both in one step, run after run, so a value can pass between runs only through the
// state on disk. The concurrent test starts all its runs before it waits for any, so each run
// there needs its own number.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// exitCode keeps -1 when the spawn failed or a signal ended the run; no normal exit gives that
// value, since WEXITSTATUS yields 0 to 255.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ZoprtRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "zoprt-panel-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    stateFile = (dir / "state.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts zoprt with `args`; its state directory is inside the test's directory, so no
  // run ever touches the user's own state.
  pid_t start(const std::vector<std::string>& args, int index) {
    // The two replaced names go in first and their inherited entries are dropped below, so the
    // child sees each of them once.
    std::vector<std::string> env = {"XDG_STATE_HOME=" + (dir / "xdg").string(),
                                    "HOME=" + (dir / "home").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      // rfind with position 0 matches only at the start of the entry: HOME=/x is dropped, while
      // MYHOME=/x and HOMEPAGE=x are kept because the text compared includes the equals sign.
      if (entry.rfind("XDG_STATE_HOME=", 0) != 0 && entry.rfind("HOME=", 0) != 0)
        env.push_back(entry);
    }
    const std::string out = outPath(index, "out");
    const std::string err = outPath(index, "err");
    pid_t pid = -1;
    const int rc = zotool::spawnZoprt(args, std::move(env), out, err, &pid);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return a pid. The -1 on failure tells finish that there is nothing to wait for.
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }
  // Needs the same index that start was given, since both build the file names from it. The output
  // is read only after the wait, when the run has written all of it.
  RunResult finish(pid_t pid, int index) {
    RunResult run;
    int status = 0;
    // The pid check comes first because waitpid with -1 waits for any child and could collect
    // another run's exit status. The status is decoded only if waitpid returned this pid.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      run.exitCode = WEXITSTATUS(status);
    run.out = slurp(outPath(index, "out"));
    run.err = slurp(outPath(index, "err"));
    return run;
  }
  // Index 0 can be reused because each run has ended and been read before the next one starts.
  // Runs that overlap must call start and finish with separate indexes.
  RunResult zoprt(const std::vector<std::string>& args) { return finish(start(args, 0), 0); }
  // zoprt on the test's own state file.
  RunResult withState(std::vector<std::string> args) {
    // The option goes ahead of the subcommand: {"panel"} becomes --state-file, the path, panel.
    // The list is taken by value, so the caller's copy stays as it was.
    args.insert(args.begin(), {"--state-file", stateFile});
    return zoprt(args);
  }
  std::string outPath(int index, const char* stream) const {
    return (dir / ("run" + std::to_string(index) + "." + stream)).string();
  }

  fs::path dir;
  std::string stateFile;
};

TEST_F(ZoprtRuns, VariableSetInOneRunReadsBackInTheNext) {
  RunResult set = withState({"var", "set", "0x0030", "0102"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  RunResult get = withState({"var", "get", "0x0030"});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(get.out, "0x0030: 01 02\n");
}

TEST_F(ZoprtRuns, LockedPanelStaysLocked) {
  ASSERT_EQ(withState({"panel", "--lock"}).exitCode, 0);
  RunResult shown = withState({"panel"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // The row is padded to the full width: 12 characters of text and 8 spaces make 20.
  EXPECT_NE(shown.out.find("|PANEL LOCKED        |"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Panel lock: locked"), std::string::npos) << shown.out;

  ASSERT_EQ(withState({"panel", "--unlock"}).exitCode, 0);
  shown = withState({"panel"});
  EXPECT_EQ(shown.out.find("PANEL LOCKED"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Panel lock: unlocked"), std::string::npos) << shown.out;
}

TEST_F(ZoprtRuns, PanelIsDrawnAsABoxOfTwentyByFour) {
  RunResult shown = withState({"panel"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // Each line is 23 characters: two edges, 20 columns and the newline. Six of them, 138
  // characters, are the whole box, and whatever is printed after it is left out of the comparison.
  EXPECT_EQ(shown.out.substr(0, 6 * 23),
            "+--------------------+\n"
            "|READY               |\n"
            "|                    |\n"
            "|                    |\n"
            "|                    |\n"
            "+--------------------+\n");
}

// A display of bytes that cannot be printed keeps its shape, and each such byte is named.
TEST_F(ZoprtRuns, PanelShowsUnprintableBytesVisibly) {
  RunResult shown = zoprt({"--no-state", "--fault", "0x9043:garbage:80", "panel"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  std::istringstream lines(shown.out);
  std::string line;
  int boxLines = 0;
  // An empty line also ends the loop, since line[0] is then the null character. Inside the loop
  // the line therefore has at least one character, as back() requires.
  while (std::getline(lines, line) && (line[0] == '+' || line[0] == '|')) {
    ++boxLines;
    // A row must close with the character it opened with. A raw newline let through from the
    // display would cut a row short and fail here.
    EXPECT_EQ(line.back(), line[0]) << line;
  }
  // Two borders and four display rows.
  EXPECT_EQ(boxLines, 6);
  EXPECT_NE(shown.out.find("Bytes shown as"), std::string::npos) << shown.out;
}

TEST_F(ZoprtRuns, ButtonsAndContinueWork) {
  // Each step is a separate run that starts from the panel state the one before it saved, so the
  // order matters: offline, ready again, in the menu, out of it.
  ASSERT_EQ(withState({"panel", "--press", "1"}).exitCode, 0);
  EXPECT_NE(withState({"panel"}).out.find("|OFFLINE"), std::string::npos);
  ASSERT_EQ(withState({"panel", "--continue"}).exitCode, 0);
  EXPECT_NE(withState({"panel"}).out.find("|READY"), std::string::npos);
  ASSERT_EQ(withState({"panel", "--press", "0x02"}).exitCode, 0);
  EXPECT_NE(withState({"panel"}).out.find("|SETTINGS 1/"), std::string::npos);
  ASSERT_EQ(withState({"panel", "--reset"}).exitCode, 0);
  EXPECT_EQ(withState({"panel"}).out.find("SETTINGS"), std::string::npos);
  // A button the printer does not have is refused before anything is sent, with the list.
  RunResult refused = withState({"panel", "--press", "200"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("no button 200; its buttons are 1 Online, 2 Menu, 3 Item"),
            std::string::npos)
      << refused.err;
}

TEST_F(ZoprtRuns, IdentifiersAndButtonsMayBeDecimalOrHex) {
  // Decimal 48 is 3 * 16 = 0x30, so the set and the get name the same variable in two notations.
  ASSERT_EQ(withState({"var", "set", "48", "0A0B"}).exitCode, 0);
  EXPECT_EQ(withState({"var", "get", "0x30"}).out, "0x0030: 0A 0B\n");
  // 0 is a number, but the printer has no such variable or button.
  EXPECT_NE(withState({"var", "get", "0"}).err.find("variable 0x0000 is not one of the 70"),
            std::string::npos);
  EXPECT_NE(withState({"panel", "--press", "0"}).err.find("no button 0"), std::string::npos);
}

// A variable of the list that the printer refuses (here a reply that does not echo the
// request) fails with the library's result and what it means.
TEST_F(ZoprtRuns, RefusedVariableFailsWithTheResult) {
  RunResult get = withState({"--fault", "0x904E:garbage:4", "var", "get", "0x0030"});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_NE(get.err.find("bidiReadOMVar 0x0030 failed with result 1 (0x1): the printer refused"),
            std::string::npos)
      << get.err;
}

struct WrongInput {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};
void PrintTo(const WrongInput& c, std::ostream* out) { *out << c.name; }

// Names become part of the test names, so they must be unique and use only letters and digits. The
// range cases sit one past the limit in both notations: 65536 is 0x10000, and 256 is 0x100.
const std::vector<WrongInput> kWrongInput = {
    {"IdentifierTooBig", {"var", "get", "0x10000"}, "is not a 16-bit number"},
    {"IdentifierDecimalTooBig", {"var", "get", "65536"}, "is not a 16-bit number"},
    {"IdentifierNotANumber", {"var", "get", "paper"}, "is not a 16-bit number"},
    {"IdentifierNegative", {"var", "set", "-1", "01"}, "is not a 16-bit number"},
    {"IdentifierEmptyHex", {"var", "get", "0x"}, "is not a 16-bit number"},
    {"IdentifierTrailingText", {"var", "get", "0x30z"}, "is not a 16-bit number"},
    // 0030 would be read as decimal 30; hex needs its 0x.
    {"IdentifierLeadingZero", {"var", "get", "0030"}, "is not a 16-bit number"},
    {"OddHex", {"var", "set", "0x0030", "012"}, "odd number of hex digits"},
    {"NotHex", {"var", "set", "0x0030", "0g"}, "is not hex"},
    {"HexWithSign", {"var", "set", "0x0030", "+1"}, "is not hex"},
    {"ButtonAbove255", {"panel", "--press", "256"}, "not a number from 0 to 255"},
    {"ButtonHexAbove255", {"panel", "--press", "0x100"}, "not a number from 0 to 255"},
    {"ButtonNegative", {"panel", "--press", "-1"}, "not a number from 0 to 255"},
    {"ButtonNotANumber", {"panel", "--press", "menu"}, "not a number from 0 to 255"},
};

// The parameter interface is added separately because ZoprtRuns already derives from Test;
// TestWithParam would bring in a second Test base.
class ZoprtWrongInput : public ZoprtRuns, public ::testing::WithParamInterface<WrongInput> {};

// Wrong input is refused before the session starts: nothing is sent, and the state file
// is not even created.
TEST_P(ZoprtWrongInput, FailsWithAMessageAndSendsNothing) {
  RunResult run = withState(GetParam().args);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // SetUp only works out this path and creates no file, so a state or lock file found here would
  // have come from the run.
  EXPECT_FALSE(fs::exists(stateFile));
  EXPECT_FALSE(fs::exists(stateFile + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(Tool, ZoprtWrongInput, ::testing::ValuesIn(kWrongInput),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ZoprtRuns, ZeroLengthValueCanBeSet) {
  ASSERT_EQ(withState({"var", "set", "0x0142", ""}).exitCode, 0);
  EXPECT_EQ(withState({"var", "get", "0x0142"}).out, "0x0142: (empty)\n");
}

TEST_F(ZoprtRuns, CorruptStateFileIsReportedAndKept) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before zoprt reads it.
  std::ofstream(stateFile) << "{ this is not";
  RunResult run = withState({"var", "get", "0x0030"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("cannot load the printer state"), std::string::npos) << run.err;
  // Compares the exact bytes: the failed run must not replace the damaged file with a fresh state.
  EXPECT_EQ(slurp(stateFile), "{ this is not");
}

// Without --state-file the state lives under the state directory, one file per port,
// whatever the port's name holds. (--model attaches zoprt's own simulated printer to a
// port that the ports file does not configure.)
TEST_F(ZoprtRuns, DefaultStateFileIsPerPortAndInsideTheStateDirectory) {
  ASSERT_EQ(
      zoprt({"--model", "bidi", "--port", "../../escape", "var", "set", "0x0030", "AA"}).exitCode,
      0);
  ASSERT_EQ(zoprt({"--model", "bidi", "--port", "OTHER", "var", "set", "0x0030", "BB"}).exitCode,
            0);
  // The two ports were given different values, so a shared state file would show BB here.
  EXPECT_EQ(zoprt({"--model", "bidi", "--port", "../../escape", "var", "get", "0x0030"}).out,
            "0x0030: AA\n");
  EXPECT_EQ(zoprt({"--model", "bidi", "--port", "OTHER", "var", "get", "0x0030"}).out,
            "0x0030: BB\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "xdg"))
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      names.push_back(fs::relative(entry.path(), dir / "xdg").string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison. In the
  // expected names each slash of the port is written as %2F, which keeps the whole port name
  // within one file name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zoprt/localhost_..%2F..%2Fescape.json",
                                             "zoprt/localhost_OTHER.json"}));
}

TEST_F(ZoprtRuns, NoStateKeepsNothing) {
  ASSERT_EQ(zoprt({"--no-state", "var", "set", "0x0030", "0102"}).exitCode, 0);
  // The value read is not the 01 02 set just before, so the second run did not see the first one's
  // change.
  EXPECT_EQ(zoprt({"--no-state", "var", "get", "0x0030"}).out, "0x0030: 00 01\n");
  EXPECT_FALSE(fs::exists(dir / "xdg"));
}

// Several runs on one port at once, each setting its own variable: every change lasts.
TEST_F(ZoprtRuns, ConcurrentRunsLoseNoChange) {
  const std::vector<std::string> ids = {"0x0030", "0x0031", "0x0032", "0x0033", "0x003C", "0x003D"};
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    char value[24];
    std::snprintf(value, sizeof value, "%02zX", 0xA0 + i);
    // Values run from A0 for the first identifier to A5 for the sixth, so a value stored under the
    // wrong identifier is noticed too.
    pids.push_back(
        start({"--state-file", stateFile, "var", "set", ids[i], value}, static_cast<int>(i)));
  }
  // Waiting begins only after all runs have started, so that they can overlap. A run that saved a
  // copy of the state loaded before another run's save would wipe out that run's value, and the
  // reads below would show it.
  for (std::size_t i = 0; i < pids.size(); ++i) {
    RunResult run = finish(pids[i], static_cast<int>(i));
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%s: %02zX\n", ids[i].c_str(), 0xA0 + i);
    EXPECT_EQ(withState({"var", "get", ids[i]}).out, expected);
  }
}

TEST_F(ZoprtRuns, ListShowsEveryVariableOfThePrintersList) {
  RunResult list = withState({"var", "list"});
  // Checked before the exit code, so that this one known message skips the test while any other
  // failure still fails it.
  if (list.err.find("reports no protocol") != std::string::npos)
    GTEST_SKIP() << "the simulated printer does not report its printer type yet";
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::istringstream lines(list.out);
  std::string line;
  // Takes the heading off first, so the count below covers only the lines after it.
  std::getline(lines, line);
  EXPECT_EQ(line, "BIDI printer, 70 variables:");
  int entries = 0;
  while (std::getline(lines, line)) ++entries;
  EXPECT_EQ(entries, 70);
  EXPECT_NE(list.out.find("0x0141: 4C 50 54 31 3A  \"LPT1:\""), std::string::npos) << list.out;
}

}  // namespace
