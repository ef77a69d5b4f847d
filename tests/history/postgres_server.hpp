#pragma once
// A PostgreSQL server of the test's own: initdb into a fresh folder, the server started
// on a Unix socket in that folder (no TCP port) and stopped by its process id. As root the
// server runs as the user "nobody", since PostgreSQL refuses to run as root.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history/store.hpp"

extern char** environ;

namespace zohistory_test {

class PostgresServer {
 public:
  // Starts the server; ok() tells whether it runs, why() why not.
  PostgresServer() {
    std::string bin;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (std::filesystem::exists(entry.path() / "bin/initdb"))
        bin = (entry.path() / "bin").string();
    if (bin.empty()) {
      why_ = "no PostgreSQL server (/usr/lib/postgresql/*/bin/initdb): install postgresql";
      return;
    }
    char folder[] = "/tmp/zoprt-pg-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      why_ = "cannot make a folder for the server";
      return;
    }
    folder_ = folder;
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || !std::filesystem::exists("/usr/bin/setpriv")) {
        why_ = "running as root needs the user nobody and setpriv to start PostgreSQL";
        return;
      }
      if (::chown(folder, nobody->pw_uid, nobody->pw_gid) != 0) {
        why_ = "cannot give the server's folder to nobody";
        return;
      }
      user_ = "nobody";
      prefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    } else {
      const passwd* me = ::getpwuid(::geteuid());
      user_ = me != nullptr ? me->pw_name : "postgres";
    }
    const std::string data = folder_ + "/data";
    auto command = [&](std::vector<std::string> args) {
      std::vector<std::string> all = prefix;
      all.insert(all.end(), args.begin(), args.end());
      return all;
    };
    const pid_t init = spawn(command({bin + "/initdb", "-D", data, "-A", "trust", "-U", user_,
                                      "--no-sync", "-E", "UTF8", "--locale=C"}),
                             folder_ + "/initdb.log");
    int status = 0;
    if (init <= 0 || ::waitpid(init, &status, 0) != init || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      why_ = "initdb failed (see " + folder_ + "/initdb.log)";
      return;
    }
    pid_ = spawn(
        command({bin + "/postgres", "-D", data, "-k", folder_, "-c", "listen_addresses=", "-c",
                 "fsync=off", "-c", "max_connections=40", "-c", "shared_buffers=16MB"}),
        folder_ + "/server.log");
    if (pid_ <= 0) {
      why_ = "cannot start postgres";
      return;
    }
    // Ready once a store opens (the first opening also creates the schema).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      try {
        zoprt::history::openStore(url());
        ok_ = true;
        return;
      } catch (const zoprt::history::StoreError& e) {
        why_ = e.what();
      }
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "postgres ended at start (see " + folder_ + "/server.log)";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~PostgresServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);  // a fast shutdown
      int status = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // A database of its own for each name, created on first use.
  std::string url(const std::string& database = "postgres") const {
    return "postgresql:///" + database + "?host=" + folder_ + "&user=" + user_;
  }

 private:
  static pid_t spawn(const std::vector<std::string>& args, const std::string& logPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  std::string folder_;
  std::string user_;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string why_;
};

}  // namespace zohistory_test
