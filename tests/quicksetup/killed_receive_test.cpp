// A process killed in the middle of a receive leaves the earlier setup file intact.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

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

TEST(KilledReceive, LeavesTheEarlierFileIntactAndNoTemporary) {
  zoqs::TempFolder folder;
  const std::string file = folder.file("setup.dat");
  const zoqs::Bytes earlier = {'B', 'I', 'D', 'I', 0x00, 0x30, 0x01, ':', 0x00, 0x31, ':'};
  zoqs::writeFile(file, earlier);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  int output[2];
  int input[2];
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(input), 0);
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
  std::string pauseAfter = "20";
  char* argv[] = {helper.data(), const_cast<char*>(file.c_str()), pauseAfter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  close(input[0]);

  const bool paused = waitForPause(output[0], std::chrono::seconds(60));
  const bool midReceive = paused && hasFileOpenIn(pid, folder.path());
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(output[0]);
  close(input[1]);
  const zoqs::Bytes helperLog = zoqs::readFile(log);
  ASSERT_TRUE(paused) << "the helper did not reach its pause; status " << status << ", log:\n"
                      << std::string(helperLog.begin(), helperLog.end());
  EXPECT_TRUE(midReceive) << "the helper had no new file open";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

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

}  // namespace
