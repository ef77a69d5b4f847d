#pragma once
// Runs the zoprt program built beside the tests and collects what it printed and how it
// ended. Every run is given --no-state, so that no run sees another's printer.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zotool {

struct Run {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// zoprt with `options` and then `arguments`, both passed through the shell (the tests use
// plain or quoted words only), with stdout and stderr collected apart.
inline Run runZoprtWith(const std::string& options, const std::string& arguments) {
  char errPath[] = "/tmp/zoprt-test-XXXXXX";
  const int fd = mkstemp(errPath);
  if (fd < 0) return {};
  close(fd);
  const std::string command = std::string("'") + ZOPRT_PATH + "' " + options +
                              (options.empty() ? "" : " ") + arguments + " 2>'" + errPath + "'";
  Run run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream err(errPath);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::remove(errPath);
  return run;
}

// `arguments` are passed through the shell; the tests only use plain words.
inline Run runZoprt(const std::string& arguments) { return runZoprtWith("--no-state", arguments); }

// Starts zoprt with `args` and exactly the environment `env` (NAME=VALUE entries), with
// standard input from /dev/null and standard output and error into the files `out` and
// `err`. Returns posix_spawn's result; `*pid` is the child's on success.
inline int spawnZoprt(const std::vector<std::string>& args, std::vector<std::string> env,
                      const std::string& out, const std::string& err, pid_t* pid) {
  std::vector<std::string> argv = {ZOPRT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvp;
  std::vector<char*> envp;
  for (auto& a : argv) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(pid, ZOPRT_PATH, &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace zotool
