// zoprt runs that share one state file: a watch holds no lock between its polls, so
// another run on the port goes ahead and the watch sees its change; a change that
// cannot be saved fails the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <printersim/state_file.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `done` every 10 ms until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Process {
  pid_t pid = -1;
  fs::path out;
  fs::path err;
};

struct Ended {
  bool exited = false;  // false: still running at the deadline (then killed)
  int status = -1;
  std::string out;
  std::string err;
};

class ZoprtSharedState : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zoprt-shared-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    stateFile = (dir / "state.json").string();
    prefix = {"--state-file", stateFile};
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  // Starts zoprt on the test's state file. `fileSizeLimit` (bytes, 0 for none) bounds
  // every file the run writes, with SIGXFSZ ignored, so that a save fails with EFBIG
  // whoever runs the test.
  Process start(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    Process p;
    const int index = runs_++;
    p.out = dir / ("run" + std::to_string(index) + ".out");
    p.err = dir / ("run" + std::to_string(index) + ".err");
    std::vector<std::string> argv = {ZOPRT_PATH};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const std::string out = p.out.string();
    const std::string err = p.err.string();
    p.pid = ::fork();
    if (p.pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || o < 0 || e < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (fileSizeLimit != 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execv(ZOPRT_PATH, pointers.data());
      ::_exit(127);
    }
    EXPECT_GT(p.pid, 0);
    return p;
  }
  // Waits for the run to end, at most `limit`; a run still going then is killed.
  Ended finish(Process& p, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Ended ended;
    int status = 0;
    ended.exited = waitFor([&] { return ::waitpid(p.pid, &status, WNOHANG) == p.pid; }, limit);
    if (!ended.exited) {
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &status, 0);
    } else if (WIFEXITED(status)) {
      ended.status = WEXITSTATUS(status);
    }
    ended.out = slurp(p.out);
    ended.err = slurp(p.err);
    return ended;
  }
  Ended run(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    Process p = start(args, fileSizeLimit);
    return finish(p);
  }

  fs::path dir;
  std::string stateFile;
  // The options that every run starts with: by default zoprt's own simulated printer on
  // the test's state file.
  std::vector<std::string> prefix = {"--state-file", stateFile};

 private:
  int runs_ = 0;
};

// Before, the watch held the lock for its whole run: the second run waited 30 s and
// failed, and the watch never saw the paper jam.
TEST_F(ZoprtSharedState, WatchSeesAnotherRunsChangeAndDoesNotBlockIt) {
  // The first status shows no paper jam ("Condition flags: none"); the jam can only
  // appear as a change the watch saw.
  Process watch = start({"status", "--watch", "0.1", "--count", "300"});
  ASSERT_TRUE(waitFor([&] { return !slurp(watch.out).empty(); }, std::chrono::seconds(10)))
      << slurp(watch.err);

  Process other = start({"--scenario", "paper-jam", "pages"});
  Ended changed = finish(other, std::chrono::seconds(10));
  EXPECT_TRUE(changed.exited) << "the second run was blocked by the watch";
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.err.find("waiting for the printer state lock"), std::string::npos)
      << changed.err;

  const bool seen = waitFor([&] { return slurp(watch.out).find("paperJam1") != std::string::npos; },
                            std::chrono::seconds(10));
  ::kill(watch.pid, SIGINT);
  Ended watched = finish(watch, std::chrono::seconds(10));
  EXPECT_TRUE(seen) << watched.out << watched.err;
}

// A run that has to wait for the lock says so on standard error, then goes ahead.
TEST_F(ZoprtSharedState, RunThatWaitsForTheLockSaysSo) {
  zosim::StateFile holder(stateFile);
  std::string error;
  ASSERT_EQ(holder.acquire(&error), 0u) << error;
  Process waiting = start({"var", "set", "0x0030", "0042"});
  EXPECT_TRUE(waitFor(
      [&] {
        return slurp(waiting.err)
                   .find(
                       "waiting for the printer state lock "
                       "held by another run") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << slurp(waiting.err);
  holder.unlock();
  Ended ended = finish(waiting);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(run({"var", "get", "0x0030"}).out, "0x0030: 00 42\n");
}

// Before, the run printed "Set", warned, and exited 0, and the next read showed the old
// value. The size limit makes the save fail for root as well.
TEST_F(ZoprtSharedState, SetThatCannotBeSavedFails) {
  ASSERT_EQ(run({"var", "set", "0x0030", "0011"}).status, 0);
  const std::string before = slurp(stateFile);
  // The limit lets the run write its messages, but not the state file.
  ASSERT_GT(before.size(), 2048u);

  Ended failed = run({"var", "set", "0x0030", "0099"}, 1024);
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.err.find("cannot save the printer state " + stateFile), std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("File too large"), std::string::npos) << failed.err;
  EXPECT_EQ(slurp(stateFile), before);
  EXPECT_EQ(run({"var", "get", "0x0030"}).out, "0x0030: 00 11\n");
}

// The same on a port that the ports file serves through the sim: converter, where the
// library reports the failed set as result 1 and only the backend knows why: the run
// fails and names the cause.
TEST_F(ZoprtSharedState, SetOnAConfiguredPortThatCannotBeSavedFailsAndSaysWhy) {
  const std::string ports = (dir / "ports.conf").string();
  {
    std::ofstream out(ports);
    out << "localhost SIM1 sim:bidi state-file=" << stateFile << "\n";
  }
  ASSERT_EQ(::setenv("ZOPRT_PORTS", ports.c_str(), 1), 0);
  prefix.clear();
  ASSERT_EQ(run({"var", "set", "0x0030", "0011"}).status, 0);
  const std::string before = slurp(stateFile);
  ASSERT_GT(before.size(), 2048u);

  Ended failed = run({"var", "set", "0x0030", "0099"}, 1024);
  ::unsetenv("ZOPRT_PORTS");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("cannot save the printer state " + stateFile), std::string::npos)
      << failed.err;
  EXPECT_EQ(slurp(stateFile), before);
}

// The same with a folder that may not be written: root may write any folder, so this
// case needs another user.
TEST_F(ZoprtSharedState, SetInAReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only folder";
  const fs::path folder = dir / "folder";
  stateFile = (folder / "state.json").string();
  ASSERT_EQ(run({"var", "set", "0x0030", "0011"}).status, 0);
  ::chmod(folder.c_str(), 0555);
  Ended failed = run({"var", "set", "0x0030", "0099"});
  ::chmod(folder.c_str(), 0755);
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.err.find("cannot save the printer state"), std::string::npos) << failed.err;
  EXPECT_EQ(run({"var", "get", "0x0030"}).out, "0x0030: 00 11\n");
}

}  // namespace
