#pragma once
// Hostile peers for the converters' tests: the scripts hostile_ipp_printer.py and
// hostile_snmp_agent.py run as child processes on loopback in one chosen mode, and zoprt
// runs against them as a child whose time, exit status and peak memory are measured.
//
// Every wait has a deadline; every process started here is stopped by its id (SIGTERM,
// then SIGKILL) when its owner ends.
//
// Threading: one test thread.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zohostile {

using Clock = std::chrono::steady_clock;

// Whether this build runs under a sanitizer, whose shadow memory and slower code make
// peak memory meaningless and every step slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder, removed with the object.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/zoprt-hostile-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How a child ended: its exit status (-1 when it did not exit by itself), how long it
// ran, what it wrote, and its peak resident memory (from wait4).
struct Ended {
  int status = -1;
  Clock::duration took{};
  long maxRssKb = 0;
  double cpuSeconds = 0;
  std::string out;
  std::string err;
};

// Waits for `pid` up to `limit`, then kills it; the child is always reaped.
inline bool reap(pid_t pid, Clock::duration limit, int* status, rusage* usage) {
  const auto until = Clock::now() + limit;
  while (true) {
    const pid_t got = ::wait4(pid, status, WNOHANG, usage);
    if (got == pid) return true;
    if (got < 0) return false;
    if (Clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, status, 0, usage);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs `argv` with the environment plus `extraEnv`, standard input from /dev/null and
// the outputs into `folder`; killed when it outlives `limit`.
inline Ended runChild(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv, const std::filesystem::path& folder,
                      Clock::duration limit) {
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> argvp, envp;
  std::vector<std::string> args = argv;
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = folder / "child.out", err = folder / "child.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Ended ended;
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ended;
  int status = 0;
  rusage usage{};
  const bool exited = reap(pid, limit, &status, &usage);
  ended.took = Clock::now() - start;
  if (exited && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  ended.maxRssKb = usage.ru_maxrss;
  ended.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  ended.out = readFile(out);
  ended.err = readFile(err);
  return ended;
}

// One hostile peer script in one mode, listening on a free loopback port.
class HostilePeer {
 public:
  HostilePeer(const std::string& script, const std::string& mode) {
    const std::string portFile = folder_.path() / "port";
    std::vector<std::string> args = {"python3", std::string(ZO_HOSTILE_DIR) + "/" + script, mode,
                                     portFile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = folder_.path() / "peer.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The script writes its port once it listens (by a rename: never half a number).
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && port_ == 0 && Clock::now() < until) {
      const std::string text = readFile(portFile);
      if (!text.empty()) port_ = std::atoi(text.c_str());
      int status = 0;
      if (port_ == 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // SIGTERM, and SIGKILL when it has not ended within 5 s (reap does it); always reaped.
  ~HostilePeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    rusage usage{};
    reap(pid_, std::chrono::seconds(5), &status, &usage);
  }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;
  int port() const { return port_; }
  std::string log() const { return readFile(folder_.path() / "peer.log"); }

 private:
  Folder folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zohostile
