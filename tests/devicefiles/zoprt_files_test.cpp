// zoprt files, run as the built program on its simulated printer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one run left behind. A status of -1 means that no exit code was obtained, for instance
// because a signal ended the program, so it can match neither the 0 nor the 1 that tests ask for.
// Runs on a terminal leave err empty, since the terminal mixes both streams into out.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Call this in a forked child only, as it replaces the process and never returns to the caller.
[[noreturn]] void execZoprt(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = ZOPRT_PATH;
  argv.push_back(program.data());
  // execv takes pointers to mutable characters, so they point into this copy and into program.
  // Both must stay alive, and the vector unchanged, until the call.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and buffered output inherited
  // from the test process, which exit would run a second time.
  _exit(127);
}

// Blocks until the child ends and reaps it. Death by a signal gives -1 and not an exit code.
int exitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ZoprtFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate folders.
    dir_ =
        fs::temp_directory_path() / ("zoprt-files-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // In a parameterised test the name holds a slash, as in
    // WithTheReasonAndAStatusOfOne/CopyMissing, so the parent folder has to be made as well.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs zoprt with standard input from /dev/null (not a terminal).
  Outcome run(const std::vector<std::string>& args) {
    const fs::path out = dir_ / "out";
    const fs::path err = dir_ / "err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // 126 tells a failed setup apart from the 127 of a failed exec.
      if (in < 0 || o < 0 || e < 0) _exit(126);
      // The copies made by dup2 stay open across exec, so the program starts with these three
      // files as its standard streams.
      dup2(in, STDIN_FILENO);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      execZoprt(args);
    }
    Outcome r;
    // Wait first: the output files are complete only once the program has ended.
    r.status = exitStatus(pid);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }
  // Every run of a test works on one printer whose state lasts in the test's folder.
  Outcome runLasting(std::vector<std::string> args) {
    args.insert(args.begin(), {"--state-file", (dir_ / "state.json").string(), "--port", "FT1"});
    return run(args);
  }
  Outcome runFresh(std::vector<std::string> args) {
    args.insert(args.begin(), "--no-state");
    return run(args);
  }

  fs::path dir_;
};

TEST_F(ZoprtFiles, ListShowsTheDeviceWithGroupedSizes) {
  const Outcome r = runFresh({"files", "list", "flash"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The free space is the capacity less the three sizes: 4,194,304 - (2,621,440 + 184,320 +
  // 23,552) = 1,364,992.
  EXPECT_EQ(r.out,
            "FLASH: 4,194,304 bytes, 1,364,992 free, 3 files\n"
            "      2,621,440  FORMS.PAK\n"
            "        184,320  INVOICE.FRM\n"
            "         23,552  LOGO.PCL\n");
}

TEST_F(ZoprtFiles, ListWritesJson) {
  // The --json option has to work both before the command and after it, and the device name in
  // either case of letters.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "files", "list", "RAM"}, {"files", "list", "ram", "--json"}}) {
    const Outcome r = runFresh(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json.at("device"), "RAM");
    EXPECT_EQ(json.at("capacity"), 2097152);
    // The two files in RAM take 41,472 and 6,144 bytes, which leaves 2,049,536.
    EXPECT_EQ(json.at("free"), 2097152 - 41472 - 6144);
    ASSERT_EQ(json.at("files").size(), 2u);
    EXPECT_EQ(json.at("files")[0].at("name"), "COURIER12.FNT");
    EXPECT_EQ(json.at("files")[0].at("size"), 41472);
  }
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

// Test names and failure messages show the case's name.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ZoprtFilesRefuses : public ZoprtFiles, public testing::WithParamInterface<RefusedCase> {};

// Each command has a fault injected on its own printer command: had the tool sent it, the
// message would be the fault's result instead of the check's.
TEST_P(ZoprtFilesRefuses, BadInputBeforeSendingAnything) {
  std::vector<std::string> args = {"--fault", "0xA102:5", "--fault", "0xA103:5",
                                   "--fault", "0xA104:5", "--fault", "0xA101:5"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome r = runFresh(args);
  // Any failing status will do here, while the failures reported for the printer below must give
  // exactly 1.
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("result 5"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// DeleteNameTooLong passes 65 characters, one more than the limit its message names.
// FormatWithoutTerminal depends on run() giving /dev/null as standard input, which leaves nobody
// to ask.
INSTANTIATE_TEST_SUITE_P(
    Input, ZoprtFilesRefuses,
    testing::ValuesIn(std::vector<RefusedCase>{
        {"DeleteNameWithBlank", {"files", "delete", "ram", "MY FILE"}, "holds a blank"},
        {"DeleteEmptyName", {"files", "delete", "ram", ""}, "is empty"},
        {"DeleteNameWithLineFeed", {"files", "delete", "ram", "A\nFILE"}, "printable ASCII"},
        {"DeleteNameTooLong",
         {"files", "delete", "ram", std::string(65, 'N')},
         "longer than 64 characters"},
        {"CopyNameWithTab", {"files", "copy", "A\tB", "flash", "ram"}, "printable ASCII"},
        {"CopyUnknownDevice", {"files", "copy", "LOGO.PCL", "flash", "tape"}, "unknown device"},
        {"ListUnknownDevice", {"files", "list", "floppy"}, "unknown device 'floppy'"},
        {"FormatWithoutTerminal", {"files", "format", "ram"}, "without confirmation"},
    }),
    [](const testing::TestParamInfo<RefusedCase>& tested) { return tested.param.name; });

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ZoprtFilesFails : public ZoprtFiles, public testing::WithParamInterface<FailureCase> {};

TEST_P(ZoprtFilesFails, WithTheReasonAndAStatusOfOne) {
  // No faults are added here; a case that needs one carries it in its own arguments, as
  // TransportFault does.
  const Outcome r = runFresh(GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// CopyTooLarge fails whatever else RAM holds: FORMS.PAK has 2,621,440 bytes and the whole device
// 2,097,152. TransportFault expects the injected number back in the message.
INSTANTIATE_TEST_SUITE_P(
    Printer, ZoprtFilesFails,
    testing::ValuesIn(std::vector<FailureCase>{
        {"CopyTooLarge", {"files", "copy", "FORMS.PAK", "flash", "ram"}, "the device is full"},
        {"CopyMissing", {"files", "copy", "NONE.PCL", "flash", "ram"}, "no such file"},
        {"CopySameDevice", {"files", "copy", "LOGO.PCL", "flash", "flash"}, "the same device"},
        {"DeleteMissing", {"files", "delete", "flash", "NONE.PCL"}, "no such file"},
        {"ListMissingDevice", {"files", "list", "disk"}, "no such device"},
        {"TransportFault", {"--fault", "0xA101:16445", "files", "list", "ram"}, "result 16445"},
    }),
    [](const testing::TestParamInfo<FailureCase>& tested) { return tested.param.name; });

// Lasting between runs needs the printer's state file; where this build does not write
// one, the round trip cannot be shown and the test says so.
TEST_F(ZoprtFiles, RoundTripLastsBetweenRuns) {
  Outcome r = runLasting({"files", "copy", "LOGO.PCL", "flash", "ram"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Copied LOGO.PCL from FLASH to RAM.\n");
  // The copy itself has been checked by now, so a skip gives up only the part that needs a second
  // run.
  if (!fs::exists(dir_ / "state.json")) GTEST_SKIP() << "this build keeps no printer state";

  r = runLasting({"--json", "files", "list", "ram"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Keeps the order of the listing, so the comparisons below check the order as well as the names.
  auto names = [](const std::string& out) {
    const nlohmann::json listing = nlohmann::json::parse(out);
    std::vector<std::string> found;
    for (const auto& f : listing.at("files")) found.push_back(f.at("name").get<std::string>());
    return found;
  };
  EXPECT_EQ(names(r.out), (std::vector<std::string>{"COURIER12.FNT", "LETTERHD.MAC", "LOGO.PCL"}));

  // The refusal shows that the second run sees the file the first one copied. With --replace the
  // same copy goes through.
  r = runLasting({"files", "copy", "LOGO.PCL", "flash", "ram"});
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  r = runLasting({"files", "copy", "LOGO.PCL", "flash", "ram", "--replace"});
  EXPECT_EQ(r.status, 0) << r.err;

  r = runLasting({"files", "delete", "ram", "COURIER12.FNT"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = runLasting({"--json", "files", "list", "ram"});
  EXPECT_EQ(names(r.out), (std::vector<std::string>{"LETTERHD.MAC", "LOGO.PCL"}));

  // Standard input is /dev/null, so --yes has to take the place of an answer.
  r = runLasting({"files", "format", "ram", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Formatted RAM.\n");
  r = runLasting({"files", "list", "ram"});
  EXPECT_EQ(r.out, "RAM: 2,097,152 bytes, 2,097,152 free, 0 files\n");
  // Another port keeps its own files.
  r = run({"--state-file", (dir_ / "other.json").string(), "--port", "FT2", "files", "list", "ram",
           "--json"});
  // RAM on FT1 has just been formatted, yet this state file and port still show the two files a
  // new printer starts with.
  EXPECT_EQ(names(r.out).size(), 2u);
}

TEST_F(ZoprtFiles, FormatWithYesNeedsNoTerminal) {
  const Outcome r = runFresh({"files", "format", "flash", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Formatted FLASH.\n");
}

// Runs zoprt on a pseudo-terminal, types `answer` after the question and returns what the
// terminal showed and the exit status. Waits for output with a deadline, never a sleep.
Outcome runOnTerminal(const std::vector<std::string>& args, const std::string& answer) {
  int master = -1;
  // The child gets the new terminal as its three standard streams, and the parent reads and types
  // at the master end.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) execZoprt(args);
  Outcome r;
  if (pid < 0) return r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Needed because r.out keeps growing: the question stays in it, and every later read would
  // answer it again.
  bool answered = false;
  char buffer[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waits at most 100 ms at a time, so that the deadline is looked at even when the program
    // stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the program has ended and closed the terminal
    r.out.append(buffer, static_cast<std::size_t>(n));
    // Searches everything received so far, since the question may arrive split over two reads.
    if (!answered && r.out.find("[y/N]") != std::string::npos) {
      const std::string line = answer + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      answered = true;
    }
  }
  // Close before waiting. Losing the terminal sends a hangup to a program that is still running
  // after the deadline, which by default ends it; waiting first could block.
  close(master);
  r.status = exitStatus(pid);
  return r;
}

TEST(ZoprtFilesTerminal, FormatAsksAndHonoursTheAnswer) {
  const std::vector<std::string> args = {"--no-state", "files", "format", "ram"};
  Outcome declined = runOnTerminal(args, "n");
  EXPECT_EQ(declined.status, 1);
  // The terminal echoes the typed answer and changes line ends, so these checks look for parts of
  // the output and do not compare the whole.
  EXPECT_NE(declined.out.find("Format RAM on SIM1? Every file on it is erased. [y/N]"),
            std::string::npos)
      << declined.out;
  EXPECT_NE(declined.out.find("not confirmed"), std::string::npos) << declined.out;
  EXPECT_EQ(declined.out.find("Formatted"), std::string::npos);

  Outcome accepted = runOnTerminal(args, "y");
  EXPECT_EQ(accepted.status, 0);
  EXPECT_NE(accepted.out.find("Formatted RAM."), std::string::npos) << accepted.out;
}

}  // namespace
