// A process killed in the middle of a receive leaves the earlier setup file intact.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "quicksetup/setup_file.hpp"
#include "transfer_support.hpp"

extern char** environ;

namespace {

// True when the helper has a file of `folder` open: its receive is under way.
bool hasFileOpenIn(pid_t pid, const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(folder.string() + "/", 0) == 0) return true;
  }
  return false;
}

bool unnamedFilesWorkIn(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Reads the child's output until "paused\n" or the deadline.
bool waitForPause(int fd, std::chrono::seconds deadline) {
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (seen.find("paused\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The helper, run with FILE and MODE until it has paused; then killed with SIGKILL.
struct KilledHelper {
  bool paused = false;
  bool hadFileOpen = false;  // a file of the folder was open at the pause
  int status = 0;
  std::string log;
};

KilledHelper runAndKill(const std::string& file, const std::string& mode,
                        const std::filesystem::path& folder) {
  KilledHelper out;
  int output[2];
  int input[2];
  if (pipe(output) != 0 || pipe(input) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  zoqs::TempFolder logFolder;
  const std::string log = logFolder.file("helper.log");
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string helper = ZOQS_KILL_HELPER;
  std::string target = file;
  std::string argument = mode;
  char* argv[] = {helper.data(), target.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  close(input[0]);
  if (spawned == 0) {
    out.paused = waitForPause(output[0], std::chrono::seconds(60));
    out.hadFileOpen = out.paused && hasFileOpenIn(pid, folder);
    kill(pid, SIGKILL);
    waitpid(pid, &out.status, 0);
  }
  close(output[0]);
  close(input[1]);
  const zoqs::Bytes helperLog = zoqs::readFile(log);
  out.log.assign(helperLog.begin(), helperLog.end());
  return out;
}

TEST(KilledReceive, LeavesTheEarlierFileIntactAndNoTemporary) {
  zoqs::TempFolder folder;
  const std::string file = folder.file("setup.dat");
  const zoqs::Bytes earlier = {'B', 'I', 'D', 'I', 0x00, 0x30, 0x01, ':', 0x00, 0x31, ':'};
  zoqs::writeFile(file, earlier);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  const KilledHelper helper = runAndKill(file, "20", folder.path());
  ASSERT_TRUE(helper.paused) << "the helper did not reach its pause; status " << helper.status
                             << ", log:\n"
                             << helper.log;
  EXPECT_TRUE(helper.hadFileOpen) << "the helper had no new file open";
  EXPECT_TRUE(WIFSIGNALED(helper.status) && WTERMSIG(helper.status) == SIGKILL);

  EXPECT_EQ(zoqs::readFile(file), earlier);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::vector<std::string> names = folder.names();
  if (unnamedFilesWorkIn(folder.path())) {
    EXPECT_EQ(names, std::vector<std::string>{"setup.dat"});
  } else {
    // Without unnamed files a killed process can leave its hidden temporary behind.
    ASSERT_LE(names.size(), 2u);
    for (const auto& name : names)
      EXPECT_TRUE(name == "setup.dat" || name.rfind(".setup.dat.", 0) == 0) << name;
  }
}

// A process killed while its temporary had a name (always so without unnamed files, and
// for a moment in every commit) leaves it behind; the next receive of the same target
// removes it, and only that: a live process's temporary and other names stay.
TEST(KilledReceive, NextReceiveRemovesTheTemporaryItLeft) {
  zoqs::TempFolder folder;
  const std::string file = folder.file("setup.dat");
  const zoqs::Bytes earlier = {'B', 'I', 'D', 'I', 0x00, 0x30, 0x01, ':'};
  zoqs::writeFile(file, earlier);
  // Names that only look alike stay: a user's own file and another target's temporary.
  zoqs::writeFile(folder.file(".setup.dat.backup"), {'x'});
  zoqs::writeFile(folder.file(".other.dat.AbCdEf.partial"), {'x'});

  const KilledHelper killed = runAndKill(file, "named", folder.path());
  ASSERT_TRUE(killed.paused) << "status " << killed.status << ", log:\n" << killed.log;
  std::vector<std::string> names = folder.names();
  ASSERT_EQ(names.size(), 4u);
  const auto leftover = std::find_if(names.begin(), names.end(), [](const std::string& name) {
    return name.starts_with(".setup.dat.") && name.ends_with(".partial");
  });
  ASSERT_NE(leftover, names.end()) << "the killed process left no temporary";
  EXPECT_EQ(zoqs::readFile(file), earlier);

  // A temporary that a live process holds stays through the next receive.
  auto live = zo::setup::ReplacementFile::create(folder.file("setup.dat"),
                                                 zo::setup::ReplacementFile::Kind::named);
  ASSERT_NE(live, nullptr);
  const std::string liveName = std::filesystem::path(live->temporaryPath()).filename();

  zotest::ScriptedPort port;
  zoqs::VariableTable table(port.backend());
  table.fill(ColOMVars, 70);
  IWindow window;
  zoqs::TestPrinter printer(port, 0);
  printer.traceTo(window.handle());
  std::uint32_t count = 0;
  ASSERT_EQ(
      printer.bidiQuickSetupReceive(IString(file.c_str()), window.handle(), &count, nullptr, 10),
      0u);
  ASSERT_TRUE(zoqs::collectTrace(window, &printer));
  EXPECT_EQ(zoqs::readFile(file), zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
  std::vector<std::string> expected = {".other.dat.AbCdEf.partial", ".setup.dat.backup", liveName,
                                       "setup.dat"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);
  live->discard();
}

}  // namespace
