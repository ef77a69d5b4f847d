// zoprt setup receive / send, run as the built program on a simulated printer that keeps
// its state in a file of the test's own directory: a receive then a send restores every
// variable, progress shows as lines on a pipe and as a bar on a terminal, Ctrl-C leaves
// the earlier file as it was, and each failure ends with a message and a non-zero exit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: a run takes a fraction of a second, a slowed one a few seconds.
constexpr auto kRunDeadline = std::chrono::seconds(60);

struct Finished {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;    // on a terminal: everything the terminal showed
  std::string err;
};

// One run of zoprt whose output the test reads while it runs: standard output and error
// on pipes, or all three standard streams on a pseudo-terminal.
class Child {
 public:
  enum class Streams { pipes, terminal };

  Child(const std::vector<std::string>& args, Streams streams) {
    std::vector<std::string> argv = {ZOPRT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    if (streams == Streams::terminal)
      startOnTerminal(argp);
    else
      startOnPipes(argp);
  }
  ~Child() {
    if (pid_ > 0) {  // a run the test gave up on
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads what the program writes until `done` holds, both streams have ended, or the
  // deadline has passed; says whether `done` held.
  bool readUntil(const std::function<bool()>& done,
                 Clock::time_point deadline = Clock::now() + kRunDeadline) {
    while (!done()) {
      std::vector<pollfd> fds;
      std::vector<int*> open;
      for (int* fd : {&outFd_, &errFd_}) {
        if (*fd < 0) continue;
        fds.push_back({*fd, POLLIN, 0});
        open.push_back(fd);
      }
      if (fds.empty()) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
        return false;
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) drain(*open[i]);
    }
    return true;
  }
  // Sends `signal` to the running program.
  void sendSignal(int number) const { ASSERT_EQ(::kill(pid_, number), 0); }
  // Types on the terminal, as a user at the keyboard would.
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(outFd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads to the end of the output and collects how the program ended.
  Finished finish() {
    const bool ended =
        readUntil([] { return false; }, Clock::now() + kRunDeadline) || (outFd_ < 0 && errFd_ < 0);
    EXPECT_TRUE(ended) << "zoprt did not end in time; its output so far:\n" << out_ << err_;
    Finished result;
    if (pid_ > 0) {
      if (!ended) ::kill(pid_, SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) {
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
      }
      pid_ = -1;
    }
    result.out = out_;
    result.err = err_;
    return result;
  }

 private:
  void startOnPipes(std::vector<char*>& argp) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int rc = posix_spawn(&pid_, ZOPRT_PATH, &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << ZOPRT_PATH;
    }
  }
  void startOnTerminal(std::vector<char*>& argp) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execve(ZOPRT_PATH, argp.data(), environ);
      ::_exit(127);
    }
    if (pid < 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    pid_ = pid;
    outFd_ = master;
  }
  void drain(int& fd) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      (fd == errFd_ ? err_ : out_).append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // The end of a pipe, or EIO once the terminal's other side has closed.
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1;  // standard output, or the terminal
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

struct Variable {
  std::uint16_t id = 0;
  std::string value;  // the value's bytes
  friend bool operator==(const Variable&, const Variable&) = default;
  friend void PrintTo(const Variable& v, std::ostream* os) {
    *os << std::hex << v.id << std::dec << ":" << ::testing::PrintToString(v.value);
  }
};

std::string bytesOf(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

std::string hexId(std::uint16_t id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[id >> 12] + kDigits[(id >> 8) & 0xF] +
         kDigits[(id >> 4) & 0xF] + kDigits[id & 0xF];
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records behind a setup file's header, read the way a send reads them: a record
// ends at its first ':', or at the second of two ':' in a row. `rest` gets the bytes
// after the last record; a record of fewer than two bytes ends the reading there.
std::vector<Variable> readRecords(std::string_view records, std::string* rest) {
  std::vector<Variable> read;
  while (!records.empty()) {
    std::size_t end = records.find(':');
    if (end == std::string_view::npos) break;
    if (end + 1 < records.size() && records[end + 1] == ':') ++end;
    if (end < 2) break;
    read.push_back({static_cast<std::uint16_t>((static_cast<unsigned char>(records[0]) << 8) |
                                               static_cast<unsigned char>(records[1])),
                    std::string(records.substr(2, end - 2))});
    records.remove_prefix(end + 1);
  }
  *rest = std::string(records);
  return read;
}

// "progress N/TOTAL variables" for each N, one line each.
std::string progressLines(std::initializer_list<unsigned> counts, unsigned total) {
  std::string lines;
  for (unsigned n : counts)
    lines += "progress " + std::to_string(n) + "/" + std::to_string(total) + " variables\n";
  return lines;
}

// The count of the last progress line of `err`, or nothing.
std::optional<unsigned> lastProgress(const std::string& err) {
  const std::size_t at = err.rfind("progress ");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<unsigned>(std::stoul(err.substr(at + 9)));
}

// Standard error without its progress lines, and their number.
std::string withoutProgress(const std::string& err) {
  std::string rest;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1);
    const std::string line = err.substr(at, end + 1 - at);
    if (line.rfind("progress ", 0) != 0) rest += line;
    at = end + 1;
  }
  return rest;
}
// Standard error without the notice of what a send ignored after the last record (the
// origin note of a file that zoprt received).
std::string withoutNotice(const std::string& err) {
  std::string rest;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1);
    const std::string line = err.substr(at, end + 1 - at);
    if (line.rfind("zoprt: notice: ", 0) != 0) rest += line;
    at = end + 1;
  }
  return rest;
}

struct Model {
  const char* name;
  const char* option;  // --model
  const char* header;  // the protocol name that opens its setup files
  unsigned variables;
};
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

const Model kBidi = {"Bidi", "bidi", "BIDI", 70};
const Model kAugBidi = {"AugBidi", "augbidi", "AUGBIDI", 74};

// Values that replace the factory ones: among them a value that ends in ':' (the record
// terminator), one longer than 37 bytes and an empty one; both lists hold these variables.
const std::vector<std::pair<std::string, std::string>> kChangedValues = {
    {"0x0030", "0102"},
    {"0x0141", hexOf("COM2:")},
    {"0x0138", hexOf("Third floor, room 3.07, opposite the lifts, beside the print room")},
    {"0x0142", ""},
};

class SetupTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zoprt-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "settings.qs").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments of a run of `model` on its own state file in the test's directory.
  std::vector<std::string> on(const Model& model, std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"--state-file", (dir_ / (std::string(model.option) + ".json")).string(), "--model",
                 model.option});
    return args;
  }
  Finished run(const Model& model, const std::vector<std::string>& args) {
    Child child(on(model, args), Child::Streams::pipes);
    return child.finish();
  }
  void succeed(const Model& model, const std::vector<std::string>& args) {
    const Finished done = run(model, args);
    ASSERT_EQ(done.exitCode, 0) << done.err;
  }
  // The printer's variables as `var list` shows them, in the order of its list.
  std::vector<Variable> variables(const Model& model) {
    const Finished listed = run(model, {"--json", "var", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<Variable> values;
    const auto json = nlohmann::json::parse(listed.out, nullptr, false);
    if (json.is_discarded()) {
      ADD_FAILURE() << "var list printed no JSON: " << listed.out;
      return values;
    }
    for (const auto& v : json["variables"])
      values.push_back(
          {static_cast<std::uint16_t>(std::stoul(v["id"].get<std::string>(), nullptr, 16)),
           bytesOf(v["value"].get<std::string>())});
    return values;
  }
  void change(const Model& model) {
    for (const auto& [id, value] : kChangedValues) succeed(model, {"var", "set", id, value});
  }
  // The names in the test's directory.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
  std::string file_;
};

// --- A receive then a send ---

class SetupRoundTrip : public SetupTool, public ::testing::WithParamInterface<Model> {};

// Catches a file that misses a variable, cuts a long value, loses a value's closing ':'
// or writes records out of list order, and a send that leaves any variable unrestored.
TEST_P(SetupRoundTrip, ReceiveWritesEveryVariableAndSendRestoresThem) {
  const Model& model = GetParam();
  const std::vector<Variable> before = variables(model);
  ASSERT_EQ(before.size(), model.variables);

  const Finished received = run(model, {"setup", "receive", file_});
  ASSERT_EQ(received.exitCode, 0) << received.err;
  EXPECT_EQ(received.out, "received the printer's settings into " + file_ + "\n");
  EXPECT_EQ(received.err, progressLines({0, model.variables}, model.variables));

  // The header, then one record per variable: identifier, value, ':'; then the note on
  // the file's origin, which holds no ':'.
  const std::string written = slurp(file_);
  std::string expected = model.header;
  for (const Variable& v : before)
    expected +=
        std::string{static_cast<char>(v.id >> 8), static_cast<char>(v.id & 0xFF)} + v.value + ":";
  EXPECT_EQ(hexOf(written.substr(0, expected.size())), hexOf(expected));
  ASSERT_EQ(written.substr(0, std::string_view(model.header).size()), model.header);
  std::string rest;
  EXPECT_EQ(
      readRecords(std::string_view(written).substr(std::string_view(model.header).size()), &rest),
      before);
  EXPECT_EQ(rest.rfind("\n# zoprt-origin backend=simulated model=Zo%20Network%20Printer%20", 0), 0u)
      << rest;
  EXPECT_NE(rest.find(" variables=" + std::to_string(model.variables) + "\n"), std::string::npos)
      << rest;
  EXPECT_EQ(rest.find(':'), std::string::npos) << rest;

  change(model);
  const std::vector<Variable> changed = variables(model);
  ASSERT_NE(changed, before);

  const Finished sent = run(model, {"setup", "send", file_});
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_EQ(sent.out, "sent the settings of " + file_ + " to the printer\n");
  EXPECT_EQ(withoutNotice(sent.err), progressLines({0, model.variables}, model.variables));
  EXPECT_EQ(variables(model), before);
  EXPECT_EQ(slurp(file_), written);  // a send only reads its file
}

// The values received are the printer's current ones, not its factory values: a value
// set to end in ':' and a long one come back from the file as set.
TEST_P(SetupRoundTrip, ChangedValuesTravelThroughTheFile) {
  const Model& model = GetParam();
  change(model);
  const std::vector<Variable> changed = variables(model);
  succeed(model, {"setup", "receive", file_});
  fs::remove(dir_ / (std::string(model.option) + ".json"));  // back to the factory values
  ASSERT_NE(variables(model), changed);
  succeed(model, {"setup", "send", file_});
  EXPECT_EQ(variables(model), changed);
}

INSTANTIATE_TEST_SUITE_P(Models, SetupRoundTrip, ::testing::Values(kBidi, kAugBidi),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Progress lines, --verbose and --step ---

// Without a terminal: one line at the start and one at the end; with --verbose also one
// at every tenth of the list. A receive's events follow the variables 1, 1 + step, ...,
// and its last line shows the whole list; a send's follow every step records, and its
// last line shows the records of the file.
struct StepCase {
  const char* name;
  const char* direction;
  const char* step;
  bool verbose;
  std::vector<unsigned> lines;  // the counts of the progress lines, in order
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const std::vector<StepCase> kStepCases = {
    {"ReceiveStartAndEnd", "receive", "1", false, {0, 70}},
    {"SendStartAndEnd", "send", "1", false, {0, 70}},
    {"ReceiveVerbose", "receive", "1", true, {0, 7, 14, 21, 28, 35, 42, 49, 56, 63, 70}},
    {"SendVerbose", "send", "1", true, {0, 7, 14, 21, 28, 35, 42, 49, 56, 63, 70}},
    // The events follow the variables 1, 11, ..., 61: each passes a tenth but the first.
    {"ReceiveVerboseStep10", "receive", "10", true, {0, 11, 21, 31, 41, 51, 61, 70}},
    // 70 is no multiple of 3: the last event follows the 69th record, the end counts 70.
    {"SendVerboseStep3", "send", "3", true, {0, 9, 15, 21, 30, 36, 42, 51, 57, 63, 70}},
    {"ReceiveStep0CountsAsOne", "receive", "0", true, {0, 7, 14, 21, 28, 35, 42, 49, 56, 63, 70}},
    {"SendStepBeyondTheList", "send", "100", true, {0, 70}},
};

class SetupSteps : public SetupTool, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SetupSteps, PlainLinesCountToTheirTotal) {
  const StepCase& c = GetParam();
  if (std::string_view(c.direction) == "send") succeed(kBidi, {"setup", "receive", file_});
  std::vector<std::string> args = {"setup", c.direction, file_, "--step", c.step};
  if (c.verbose) args.push_back("--verbose");
  const Finished done = run(kBidi, args);
  ASSERT_EQ(done.exitCode, 0) << done.err;
  const std::string closing = std::string_view(c.direction) == "receive"
                                  ? "received the printer's settings into " + file_ + "\n"
                                  : "sent the settings of " + file_ + " to the printer\n";
  EXPECT_EQ(done.out, closing);
  std::string expected;
  for (unsigned n : c.lines) expected += progressLines({n}, 70);
  EXPECT_EQ(withoutNotice(done.err), expected);
}

INSTANTIATE_TEST_SUITE_P(Tool, SetupSteps, ::testing::ValuesIn(kStepCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- The bar on a terminal ---

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

const std::string kFullBar = "[" + std::string(40, '#') + "] 100% ";

class SetupOnTerminal : public SetupTool, public ::testing::WithParamInterface<const char*> {};

// The bar is redrawn in place on one line, from its first event to full, and the closing
// message stands on a line of its own; no plain progress line reaches the terminal.
TEST_P(SetupOnTerminal, BarGrowsToFull) {
  const std::string direction = GetParam();
  if (direction == "send") succeed(kBidi, {"setup", "receive", file_});
  Child child(on(kBidi, {"setup", direction, file_}), Child::Streams::terminal);
  ASSERT_TRUE(child.started());
  const Finished done = child.finish();
  ASSERT_EQ(done.exitCode, 0) << done.out;
  EXPECT_NE(done.out.find("\r[" + std::string(40, '.') + "] 1% (1/70 variables)"),
            std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("\r" + kFullBar + "(70/70 variables)\r\n"), std::string::npos)
      << done.out;
  EXPECT_EQ(occurrences(done.out, "\r["), 71u) << done.out;  // 70 events and the full bar
  EXPECT_EQ(done.out.find("progress "), std::string::npos) << done.out;
  const std::string message = direction == "receive"
                                  ? "received the printer's settings into " + file_
                                  : "sent the settings of " + file_ + " to the printer";
  EXPECT_NE(done.out.find("(70/70 variables)\r\n" + message + "\r\n"), std::string::npos)
      << done.out;
}

INSTANTIATE_TEST_SUITE_P(Tool, SetupOnTerminal, ::testing::Values("receive", "send"),
                         [](const auto& testInfo) { return std::string(testInfo.param); });

// Ctrl-C typed on the terminal reaches the tool as the terminal's interrupt: the bar's
// line is ended, and the cancel and its meaning for the file follow on lines of their own.
TEST_F(SetupTool, CtrlCOnTheTerminalEndsTheBarAndCancels) {
  succeed(kBidi, {"setup", "receive", file_});
  const std::string earlier = slurp(file_);
  Child child(on(kBidi, {"--fault", "0x904E:delay:50:always", "setup", "receive", file_}),
              Child::Streams::terminal);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil([&] {
    return child.out().find("(1/70 variables)") != std::string::npos;
  })) << child.out();
  child.type("\x03");
  const Finished done = child.finish();
  EXPECT_EQ(done.exitCode, 130) << done.out;
  EXPECT_NE(done.out.find("\r\nzoprt: cancelling at the next variable...\r\n"), std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("zoprt: receive cancelled: " + file_ + " was left as it was\r\n"),
            std::string::npos)
      << done.out;
  EXPECT_EQ(done.out.find(kFullBar), std::string::npos) << done.out;
  EXPECT_EQ(slurp(file_), earlier);
}

// --- Ctrl-C mid-transfer ---

struct CancelCase {
  const char* name;
  const char* direction;
  bool earlierFile;
  const char* message;  // the last line on standard error, FILE standing for the file
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

const std::vector<CancelCase> kCancelCases = {
    {"ReceiveOverAnEarlierFile", "receive", true,
     "zoprt: receive cancelled: FILE was left as it was\n"},
    {"ReceiveWithoutAFile", "receive", false, "zoprt: receive cancelled: no file was made\n"},
    {"Send", "send", true,
     "zoprt: send cancelled: the variables set before the cancel stay set in the printer; FILE "
     "is unchanged\n"},
};

std::string withFile(std::string text, const std::string& file) {
  for (std::size_t at = text.find("FILE"); at != std::string::npos;
       at = text.find("FILE", at + file.size()))
    text.replace(at, 4, file);
  return text;
}

class SetupCancel : public SetupTool, public ::testing::WithParamInterface<CancelCase> {};

// Each variable exchange is slowed, so that SIGINT at the first progress line arrives
// with most of the list still to go. Catches a cancel that is not passed to the worker,
// a receive that empties or replaces the earlier file, a temporary file left behind,
// and a wrong exit status or message.
TEST_P(SetupCancel, InterruptLeavesTheFileAsItWas) {
  const CancelCase& c = GetParam();
  const bool receive = std::string_view(c.direction) == "receive";
  if (c.earlierFile) succeed(kBidi, {"setup", "receive", file_});
  const std::string earlier = c.earlierFile ? slurp(file_) : "";
  // The printer's values now differ from the file's: a receive that ran on would change
  // the file, a send that ran on would restore the last variable.
  change(kBidi);
  succeed(kBidi, {"var", "set", hexId(variables(kBidi).back().id), "7F7F"});
  const std::vector<Variable> changed = variables(kBidi);
  const std::set<std::string> names = listing();

  const std::string slow = receive ? "0x904E:delay:50:always" : "0x904F:delay:50:always";
  Child child(on(kBidi, {"--fault", slow, "setup", c.direction, file_, "--verbose"}),
              Child::Streams::pipes);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil([&] {
    return child.err().find("progress 7/70 variables\n") != std::string::npos;
  })) << child.out()
      << child.err();
  child.sendSignal(SIGINT);
  const Finished done = child.finish();

  EXPECT_EQ(done.exitCode, 130) << done.err;
  EXPECT_EQ(withoutNotice(withoutProgress(done.err)),
            "zoprt: cancelling at the next variable...\n" + withFile(c.message, file_));
  // The progress lines stop well before the end of the list.
  EXPECT_EQ(withoutNotice(done.err).rfind(progressLines({0, 7}, 70), 0), 0u) << done.err;
  EXPECT_LT(lastProgress(done.err).value_or(70), 70u) << "the cancel came too late";
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(listing(), names);  // nothing made, nothing left behind
  if (c.earlierFile) {
    EXPECT_EQ(hexOf(slurp(file_)), hexOf(earlier));
  }

  const std::vector<Variable> after = variables(kBidi);
  ASSERT_EQ(after.size(), changed.size());
  if (receive) {
    EXPECT_EQ(after, changed);
  } else {
    // The first record was set before the cancel; the last one never was.
    std::string rest;
    const std::vector<Variable> records =
        readRecords(std::string_view(earlier).substr(std::string_view(kBidi.header).size()), &rest);
    ASSERT_EQ(records.size(), after.size());
    EXPECT_EQ(after.front(), records.front());
    EXPECT_EQ(after.back(), changed.back());
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, SetupCancel, ::testing::ValuesIn(kCancelCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// SIGTERM cancels a transfer as Ctrl-C does: the earlier file stays, the printer's state
// is saved, and zoprt ends with 130 instead of dying on the signal.
TEST_F(SetupTool, TerminateCancelsAsAnInterruptDoes) {
  succeed(kBidi, {"setup", "receive", file_});
  const std::string earlier = slurp(file_);
  change(kBidi);
  Child child(on(kBidi, {"--fault", "0x904E:delay:50:always", "setup", "receive", file_}),
              Child::Streams::pipes);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil([&] {
    return child.err().find("progress 0/70 variables\n") != std::string::npos;
  })) << child.err();
  child.sendSignal(SIGTERM);
  const Finished done = child.finish();
  EXPECT_EQ(done.signal, 0) << "ended by signal " << done.signal;
  EXPECT_EQ(done.exitCode, 130) << done.err;
  EXPECT_NE(done.err.find("zoprt: receive cancelled: " + file_ + " was left as it was\n"),
            std::string::npos)
      << done.err;
  EXPECT_EQ(hexOf(slurp(file_)), hexOf(earlier));
}

// A second Ctrl-C ends the tool at once, without waiting for the worker; the earlier file
// is still the one that was there.
TEST_F(SetupTool, SecondInterruptEndsAtOnceAndKeepsTheEarlierFile) {
  succeed(kBidi, {"setup", "receive", file_});
  const std::string earlier = slurp(file_);
  change(kBidi);
  // Each read waits two seconds, so the worker is still on its second variable when the
  // second interrupt arrives.
  Child child(on(kBidi, {"--fault", "0x904E:delay:2000:always", "setup", "receive", file_}),
              Child::Streams::pipes);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil(
      [&] { return child.err().find("progress 0/70 variables\n") != std::string::npos; }));
  child.sendSignal(SIGINT);
  ASSERT_TRUE(child.readUntil(
      [&] { return child.err().find("cancelling at the next variable") != std::string::npos; }));
  child.sendSignal(SIGINT);
  const Finished done = child.finish();
  EXPECT_EQ(done.signal, SIGINT) << "exit " << done.exitCode << ": " << done.err;
  EXPECT_EQ(hexOf(slurp(file_)), hexOf(earlier));
}

// --- Failures ---

struct FailureCase {
  const char* name;
  const Model* model;               // the printer of the failing run
  const Model* earlierFileFrom;     // a good file received from this printer first, or none
  std::vector<std::string> varSet;  // a `var set` on the failing run's printer first
  std::vector<std::string> args;    // the failing run; FILE stands for the setup file
  const char* message;              // all of standard error
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FailureCase> kFailureCases = {
    {"SendOfAnAugBidiFileToBidi",
     &kBidi,
     &kAugBidi,
     {},
     {"setup", "send", "FILE"},
     "zoprt: send failed: FILE is not a setup file for this printer: its header does not name "
     "the printer's protocol BIDI; nothing was sent to the printer\n"},
    {"SendOfABidiFileToAugBidi",
     &kAugBidi,
     &kBidi,
     {},
     {"setup", "send", "FILE"},
     "zoprt: send failed: FILE is not a setup file for this printer: its header does not name "
     "the printer's protocol AUGBIDI; nothing was sent to the printer\n"},
    {"SendOfAMissingFile",
     &kBidi,
     nullptr,
     {},
     {"setup", "send", "FILE"},
     "zoprt: send failed: FILE does not exist; nothing was sent to the printer\n"},
    // A folder must not pass for a file with the wrong header.
    {"SendOfAFolder",
     &kBidi,
     nullptr,
     {},
     {"setup", "send", "FILE.dir"},
     "zoprt: send failed: FILE.dir is a folder, not a setup file; nothing was sent to the "
     "printer\n"},
    {"ReceiveIntoAMissingFolder",
     &kBidi,
     nullptr,
     {},
     {"setup", "receive", "FILE.d/settings.qs"},
     "zoprt: receive failed: the folder of FILE.d/settings.qs does not exist; no file was "
     "made\n"},
    {"ReceiveIntoAFolder",
     &kBidi,
     nullptr,
     {},
     {"setup", "receive", "FILE.dir"},
     "zoprt: receive failed: FILE.dir is a folder, not a setup file; FILE.dir was left as it "
     "was\n"},
    // A device is not replaced by a setup file, nor written into.
    {"ReceiveIntoADevice",
     &kBidi,
     nullptr,
     {},
     {"setup", "receive", "/dev/null"},
     "zoprt: receive failed: /dev/null is not a regular file (a device, a pipe or a socket?); "
     "/dev/null was left as it was\n"},
    // A value with ':' inside would not read back; the receive refuses to keep the file.
    {"ReceiveOfAValueWithAColonInside",
     &kBidi,
     &kBidi,
     {"0x0142", "413A42"},
     {"setup", "receive", "FILE"},
     "zoprt: receive failed: the printer's variable 0x0142 holds ':' inside its value, which a "
     "setup file cannot keep; FILE was left as it was\n"},
    {"ReceiveOfAValueEndingInTwoColons",
     &kBidi,
     nullptr,
     {"0x0141", "413A3A"},
     {"setup", "receive", "FILE"},
     "zoprt: receive failed: the printer's variable 0x0141 (port name) holds ':' inside its value, "
     "which a "
     "setup file cannot keep; no file was made\n"},
    {"ReceiveOfARefusedVariable",
     &kBidi,
     &kBidi,
     {},
     {"--fault", "0x904E:1", "setup", "receive", "FILE"},
     "zoprt: receive failed: the printer did not give its variable 0x0030; FILE was left as it "
     "was\n"},
    {"SendRefusedByThePrinter",
     &kBidi,
     &kBidi,
     {},
     {"--fault", "0x904F:1", "setup", "send", "FILE"},
     "zoprt: setup send failed with result 1 (0x1): the printer refused the file's variable "
     "0x0030: the printer's backend gave result 1; the variables set before it stay set in the "
     "printer, the ones after it were not tried (--keep-going tries every one)\n"},
};

class SetupFailure : public SetupTool, public ::testing::WithParamInterface<FailureCase> {};

// Each failure event reaches the user as one message that says what went wrong and what
// it means for the file and the printer, with a non-zero exit; an earlier file stays as it
// was and nothing is left in its folder.
TEST_P(SetupFailure, EndsWithAMessageAndKeepsTheFile) {
  const FailureCase& c = GetParam();
  if (c.earlierFileFrom != nullptr) succeed(*c.earlierFileFrom, {"setup", "receive", file_});
  const std::string earlier = c.earlierFileFrom != nullptr ? slurp(file_) : "";
  if (!c.varSet.empty()) {
    std::vector<std::string> set = {"var", "set"};
    set.insert(set.end(), c.varSet.begin(), c.varSet.end());
    succeed(*c.model, set);
  } else {
    succeed(*c.model, {"var", "get", "0x0030"});  // the printer's state file exists beforehand
  }
  const std::set<std::string> names = listing();

  std::vector<std::string> args = c.args;
  for (auto& a : args) a = withFile(a, file_);
  fs::create_directory(file_ + ".dir");  // a folder beside the file, for the cases that name it
  const Finished done = run(*c.model, args);
  fs::remove(file_ + ".dir");
  EXPECT_NE(done.exitCode, 0);
  EXPECT_EQ(withoutNotice(withoutProgress(done.err)), withFile(c.message, file_));
  EXPECT_EQ(listing(), names);
  if (c.earlierFileFrom != nullptr) {
    EXPECT_EQ(hexOf(slurp(file_)), hexOf(earlier));
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, SetupFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// When the printer refuses a variable of the file, the message names it: here the second
// record holds 0x014C, which the bidi printer does not have.
TEST_F(SetupTool, SendNamesTheVariableThePrinterRefused) {
  {
    std::ofstream out(file_, std::ios::binary);
    out << std::string("BIDI") + std::string("\x00\x30\x00\x07:", 5) +
               std::string("\x01\x4C\x01:", 4) + std::string("\x01\x41LPT2::", 8);
  }
  const Finished done = run(kBidi, {"setup", "send", file_});
  EXPECT_EQ(done.exitCode, 1);
  EXPECT_NE(withoutProgress(done.err).find(
                "the printer refused the file's variable 0x014C: the printer refused the value "
                "(its answer did not echo the variable); the variables set before it stay set"),
            std::string::npos)
      << done.err;
  // The first record was set, the one after the refused one was not.
  EXPECT_EQ(run(kBidi, {"var", "get", "0x0030"}).out, "0x0030: 00 07\n");
  EXPECT_EQ(run(kBidi, {"var", "get", "0x0141"}).out,
            "0x0141: 4C 50 54 31 3A  \"LPT1:\"  (port name)\n");
}

// --- Damaged and unusable files ---

struct DamagedCase {
  const char* name;
  std::string contents;
  const char* message;  // all of standard error
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// A good BIDI file of `records` records (0x0030 with value 01, four bytes each).
std::string goodRecords(unsigned records) {
  std::string out = "BIDI";
  for (unsigned i = 0; i < records; ++i) out += std::string("\x00\x30\x01:", 4);
  return out;
}

const std::vector<DamagedCase> kDamagedCases = {
    {"UnterminatedLastRecord", std::string("BIDI\x00\x30\x07", 7),
     "zoprt: send failed: FILE is damaged at byte 4: no whole record starts there (a record cut "
     "short, without its ':' terminator, or bytes that are no records); nothing was sent to the "
     "printer\n"},
    {"CutMidRecord", goodRecords(60).substr(0, 201),
     "zoprt: send failed: FILE is damaged at byte 200: no whole record starts there (a record "
     "cut short, without its ':' terminator, or bytes that are no records); nothing was sent to "
     "the printer\n"},
    {"JunkAfterTheHeader", "BIDI<html>junk</html>",
     "zoprt: send failed: FILE is damaged at byte 4: no whole record starts there (a record cut "
     "short, without its ':' terminator, or bytes that are no records); nothing was sent to the "
     "printer\n"},
    {"HeaderOnly", "BIDI",
     "zoprt: send failed: FILE holds no settings (only the header BIDI); nothing was sent to the "
     "printer\n"},
};

class SetupDamagedFile : public SetupTool, public ::testing::WithParamInterface<DamagedCase> {};

// Each is refused with a non-zero exit and a message that says where, and no variable of
// the printer changes.
TEST_P(SetupDamagedFile, IsRefusedAndSendsNothing) {
  const DamagedCase& c = GetParam();
  const std::vector<Variable> before = variables(kBidi);
  {
    std::ofstream out(file_, std::ios::binary);
    out << c.contents;
  }
  const Finished done = run(kBidi, {"setup", "send", file_});
  EXPECT_NE(done.exitCode, 0);
  EXPECT_EQ(done.err, withFile(c.message, file_));
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(variables(kBidi), before);
}

INSTANTIATE_TEST_SUITE_P(Tool, SetupDamagedFile, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A 1 GiB file with a valid header (sparse, so that it costs no disk) is refused before
// it is read, with the limit in the message.
TEST_F(SetupTool, SendOfAHugeFileIsRefusedBeforeItIsRead) {
  {
    std::ofstream out(file_, std::ios::binary);
    out << "BIDI";
  }
  ASSERT_EQ(truncate(file_.c_str(), off_t{1} << 30), 0);
  const Finished done = run(kBidi, {"setup", "send", file_});
  EXPECT_NE(done.exitCode, 0);
  EXPECT_EQ(done.err, "zoprt: send failed: " + file_ +
                          " is larger than a setup file can be (more than 1048576 bytes); "
                          "nothing was sent to the printer\n");
}

// A FIFO is refused at once, not waited on until a writer comes.
TEST_F(SetupTool, SendOfAFifoIsRefusedAtOnce) {
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  const Finished done = run(kBidi, {"setup", "send", fifo});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(done.exitCode, 0);
  EXPECT_EQ(done.err, "zoprt: send failed: " + fifo +
                          " is not a regular file (a device, a pipe or a socket?); nothing was "
                          "sent to the printer\n");
}

// A write-protected file in a folder that may be written: the file is the cause, not
// the folder.
TEST_F(SetupTool, ReceiveIntoAWriteProtectedFileNamesTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  succeed(kBidi, {"setup", "receive", file_});
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  const Finished done = run(kBidi, {"setup", "receive", file_});
  EXPECT_NE(done.exitCode, 0);
  EXPECT_EQ(done.err, "zoprt: receive failed: " + file_ +
                          " may not be written (Permission denied); it is not replaced; " + file_ +
                          " was left as it was\n");
}

// A printer without a protocol has no settings to transfer: the transfer never starts.
TEST_F(SetupTool, PrinterWithoutAProtocolIsRefusedBeforeTheTransfer) {
  const Model foreign = {"Foreign", "foreign", "", 0};
  const Finished received = run(foreign, {"setup", "receive", file_});
  EXPECT_NE(received.exitCode, 0);
  EXPECT_NE(received.err.find("has no settings to transfer"), std::string::npos) << received.err;
  EXPECT_FALSE(fs::exists(file_));
  {
    std::ofstream out(file_, std::ios::binary);
    out << std::string("BIDI\x00\x30\x01:", 8);
  }
  const Finished sent = run(foreign, {"setup", "send", file_});
  EXPECT_NE(sent.exitCode, 0);
  EXPECT_NE(sent.err.find("has no settings to transfer"), std::string::npos) << sent.err;
}

// --- What follows the last record ---

struct TailCase {
  const char* name;
  std::string tail;  // appended to a whole file of the printer's own settings
  int exitCode;
  const char* message;  // the line on standard error that says what happened
};
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TailCase> kTailCases = {
    // An editor or a transfer ended the file with a newline: ignored, with a notice.
    {"TrailingNewline", "\n", 0, "zoprt: notice: FILE: ignored after the last record: a line end"},
    {"TrailingBlanks", " \t\r\n\n", 0,
     "zoprt: notice: FILE: ignored after the last record: 5 blank bytes"},
    // The last record without its terminator: the library would drop it, the tool refuses.
    {"UnterminatedLastRecord", std::string("\x00\x31\x00\x02", 4), 1,
     "zoprt: send failed: FILE is damaged at byte OFFSET: no whole record starts there"},
    {"TextAfterTheLastRecord", "\nnot a note\n", 1,
     "zoprt: send failed: FILE is damaged at byte OFFSET1: no whole record starts there"},
};

class SetupFileTail : public SetupTool, public ::testing::WithParamInterface<TailCase> {};

// Catches a tool that refuses a file only an editor touched, and one that sends a file
// whose last record lost its terminator (the library would send all records but that one).
TEST_P(SetupFileTail, IsAcceptedWithANoticeOrRefusedWithItsOffset) {
  const TailCase& c = GetParam();
  std::string file = kBidi.header;
  for (const Variable& v : variables(kBidi))
    file +=
        std::string{static_cast<char>(v.id >> 8), static_cast<char>(v.id & 0xFF)} + v.value + ":";
  const std::size_t end = file.size();
  file += c.tail;
  {
    std::ofstream out(file_, std::ios::binary);
    out << file;
  }
  succeed(kBidi, {"var", "set", "0x0030", "0077"});
  const std::vector<Variable> before = variables(kBidi);
  const Finished done = run(kBidi, {"setup", "send", file_});
  EXPECT_EQ(done.exitCode, c.exitCode) << done.err;
  std::string message = withFile(c.message, file_);
  if (auto at = message.find("OFFSET1"); at != std::string::npos)
    message.replace(at, 7, std::to_string(end + 1));
  if (auto at = message.find("OFFSET"); at != std::string::npos)
    message.replace(at, 6, std::to_string(end));
  EXPECT_NE(done.err.find(message), std::string::npos) << done.err;
  const std::vector<Variable> after = variables(kBidi);
  if (c.exitCode == 0) {
    EXPECT_NE(after, before);
    EXPECT_EQ(after.front().value, std::string("\x00\x01", 2));  // the file's value came back
  } else {
    EXPECT_EQ(after, before);  // nothing was sent
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, SetupFileTail, ::testing::ValuesIn(kTailCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Where a file came from ---

// A file as zoprt's receive of an IPP printer writes it: decimal texts, empty values where
// the printer has no setting, and the note that names it.
std::string ippFile() {
  std::string file = "BIDI";
  file += std::string("\x00\x30", 2) + "1:";
  file += std::string("\x00\x31", 2) + "one-sided:";
  file += std::string("\x01\x38", 2) + "Lab%3A 3:";
  file +=
      "\n# zoprt-origin backend=ipp model=Maker%20Model uri=ipp%3A//localhost%3A631/ipp/print "
      "time=2026-12-26T03%3A00%3A00Z variables=3\n";
  return file;
}

// Catches a send that lets another backend's encoding reach the printer: without --force
// nothing at all is sent, and with it a value that does not fit stops the whole send.
TEST_F(SetupTool, FileOfAnotherBackendIsRefusedBeforeAnythingIsSent) {
  {
    std::ofstream out(file_, std::ios::binary);
    out << ippFile();
  }
  succeed(kBidi, {"var", "get", "0x0030"});
  const std::string state = slurp((dir_ / "bidi.json").string());
  const Finished refused = run(kBidi, {"setup", "send", file_});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("zoprt: send refused: the file was received from an IPP printer "
                             "(Maker Model) at ipp://localhost:631/ipp/print, and this printer is "
                             "a simulated printer (Zo Network Printer 24)"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(slurp((dir_ / "bidi.json").string()), state);  // byte for byte

  const Finished forced = run(kBidi, {"setup", "send", file_, "--force"});
  EXPECT_EQ(forced.exitCode, 1);
  EXPECT_NE(forced.err.find("do not fit this printer, so nothing was sent"), std::string::npos)
      << forced.err;
  EXPECT_NE(forced.err.find("0x0030 31: it has 1 bytes where this printer keeps 2"),
            std::string::npos)
      << forced.err;
  EXPECT_EQ(slurp((dir_ / "bidi.json").string()), state);
}

// A forced file whose values fit the printer's encoding is sent.
TEST_F(SetupTool, ForcedFileIsSentWhenEveryValueFits) {
  std::string file = std::string("BIDI") + std::string("\x00\x30\x00\x05:", 5) +
                     std::string("\x01\x38", 2) +
                     "Room 9:" + "\n# zoprt-origin backend=simulated model=Other%20Model\n";
  {
    std::ofstream out(file_, std::ios::binary);
    out << file;
  }
  EXPECT_EQ(run(kBidi, {"setup", "send", file_}).exitCode, 1);
  succeed(kBidi, {"setup", "send", file_, "--force"});
  EXPECT_EQ(run(kBidi, {"var", "get", "0x0030"}).out, "0x0030: 00 05\n");
}

// --- Every setting tried ---

// Catches a send that stops at the first refusal, hides the reason, or reports success.
TEST_F(SetupTool, KeepGoingTriesEverySettingAndReportsEach) {
  // 0x0030 changes, 0x014C is no variable of this printer (refused), 0x0031 is already so.
  {
    std::ofstream out(file_, std::ios::binary);
    out << std::string("BIDI") + std::string("\x00\x30\x00\x09:", 5) +
               std::string("\x01\x4C\x01:", 4) + std::string("\x00\x31\x00\x02:", 5) +
               std::string("\x01\x41", 2) + "LPT9::";
  }
  const Finished done = run(kBidi, {"setup", "send", file_, "--keep-going"});
  EXPECT_EQ(done.exitCode, 1) << done.err;
  EXPECT_EQ(done.out,
            "set 0x0030: 00 09\n"
            "refused 0x014C: the printer refused the value (its answer did not echo the "
            "variable)\n"
            "set 0x0141 (port name): 4C 50 54 39 3A\n"
            "unchanged (already so): 0x0031\n"
            "2 set, 1 refused, 1 unchanged\n");
  EXPECT_NE(done.err.find("the printer refused 1 of 4 settings"), std::string::npos) << done.err;
  // The settings after the refused one were tried.
  EXPECT_EQ(run(kBidi, {"var", "get", "0x0141"}).out,
            "0x0141: 4C 50 54 39 3A  \"LPT9:\"  (port name)\n");

  const Finished json = run(kBidi, {"--json", "setup", "send", file_, "--keep-going"});
  EXPECT_EQ(json.exitCode, 1);
  const auto report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << json.out;
  EXPECT_EQ(report["result"], "failed");
  EXPECT_EQ(report["refused"], 1);
  EXPECT_EQ(report["unchanged"], 3);
  for (const auto& setting : report["settings"]) {
    // A refusal without a backend code has no "code" at all, never null.
    if (setting.contains("code")) {
      EXPECT_TRUE(setting["code"].is_number()) << setting.dump();
    }
    EXPECT_EQ(setting.contains("reason"), setting["outcome"] == "refused") << setting.dump();
  }
}

// Ctrl-C during a send that tries every setting stops before the next one, with 130.
TEST_F(SetupTool, KeepGoingStopsAtCtrlC) {
  // Every value differs from the printer's, so that every setting is a slowed set.
  std::string file = kBidi.header;
  for (Variable v : variables(kBidi)) {
    if (v.value.find(':') != std::string::npos) continue;  // kept out: it would not read back
    v.value += 'x';
    file +=
        std::string{static_cast<char>(v.id >> 8), static_cast<char>(v.id & 0xFF)} + v.value + ":";
  }
  {
    std::ofstream out(file_, std::ios::binary);
    out << file;
  }
  Child child(on(kBidi, {"--fault", "0x904F:delay:50:always", "setup", "send", file_,
                         "--keep-going", "--verbose"}),
              Child::Streams::pipes);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil([&] {
    return child.err().find("progress 7/69 variables\n") != std::string::npos;
  })) << child.err();
  child.sendSignal(SIGINT);
  const Finished done = child.finish();
  EXPECT_EQ(done.exitCode, 130) << done.err;
  EXPECT_NE(done.err.find(" settings set before the cancel stay set in the printer; " + file_ +
                          " is unchanged"),
            std::string::npos)
      << done.err;
  EXPECT_LT(lastProgress(done.err).value_or(69), 69u) << "the cancel came too late";
}

// A refused set names the backend's code in text and JSON, for `var set` and `setup send`.
TEST_F(SetupTool, RefusalsCarryTheBackendsCode) {
  succeed(kBidi, {"setup", "receive", file_});
  succeed(kBidi, {"var", "set", "0x0030", "0011"});
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"var", "set", "0x0030", "0022"},
        std::vector<std::string>{"setup", "send", file_}}) {
    std::vector<std::string> args = {"--fault", "0x904F:87", "--json"};
    args.insert(args.end(), command.begin(), command.end());
    const Finished done = run(kBidi, args);
    EXPECT_EQ(done.exitCode, 1) << done.err;
    const std::size_t line = done.err.rfind("{\"code\"");
    ASSERT_NE(line, std::string::npos) << done.err;
    const auto error = nlohmann::json::parse(done.err.substr(line), nullptr, false);
    ASSERT_FALSE(error.is_discarded()) << done.err;
    EXPECT_EQ(error["code"], 87) << done.err;
    EXPECT_NE(
        error["message"].get<std::string>().find("the printer refused the request as invalid"),
        std::string::npos)
        << done.err;
  }
}

// --- Looking before sending ---

TEST_F(SetupTool, ShowListsTheFileAndDiffOnlyWhatWouldChange) {
  succeed(kBidi, {"setup", "receive", file_});
  const Finished shown = run(kBidi, {"setup", "show", file_});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind(file_ + ": BIDI setup file, 70 settings\n"
                                    "received from: a simulated printer (Zo Network Printer 24), ",
                            0),
            0u)
      << shown.out;
  EXPECT_NE(shown.out.find("\n0x0030: 00 01\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\n0x0141 (port name): 4C 50 54 31 3A\n"), std::string::npos)
      << shown.out;

  // Nothing differs, then one setting does.
  Finished diff = run(kBidi, {"setup", "diff", file_});
  ASSERT_EQ(diff.exitCode, 0) << diff.err;
  EXPECT_EQ(diff.out, "0 of 70 settings would change\n");
  succeed(kBidi, {"var", "set", "0x0030", "0033"});
  diff = run(kBidi, {"setup", "diff", file_});
  EXPECT_EQ(diff.out, "0x0030: 00 33 -> 00 01\n1 of 70 settings would change\n");
  const Finished json = run(kBidi, {"--json", "setup", "diff", file_});
  const auto out = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(out.is_discarded()) << json.out;
  EXPECT_EQ(out["count"], 1);
  EXPECT_EQ(out["changes"][0]["current"], "0033");
  EXPECT_EQ(out["changes"][0]["file"], "0001");
  EXPECT_TRUE(out["originMismatch"].is_null());

  // A file without the note: the header alone tells the list, the values stay bytes.
  {
    std::ofstream bare(file_, std::ios::binary);
    bare << std::string("BIDI\x00\x30\x00\x02:", 9);
  }
  EXPECT_EQ(run(kBidi, {"setup", "show", file_}).out,
            file_ +
                ": BIDI setup file, 1 settings\n"
                "received from: not recorded (no origin note); values shown as bytes\n"
                "0x0030: 00 02\n");
}

}  // namespace
