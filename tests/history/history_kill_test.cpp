// Kills at any moment during the store's writes. Not threaded itself (the writer is a
// process of its own), so it stays out of the ThreadSanitizer run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "history/recorder.hpp"

extern char** environ;

namespace {

namespace h = zoprt::history;
using namespace std::chrono_literals;

std::string tempFolder() {
  char folder[] = "/tmp/zoprt-history-XXXXXX";
  return ::mkdtemp(folder);
}

// A plain SQLite connection of the test's own, to check the file from outside.
class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Sqlite() { sqlite3_close(db_); }
  std::string one(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      return std::string("error: ") + sqlite3_errmsg(db_);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return out;
  }
  bool exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
};

// 300 writers killed (SIGKILL) at random moments while they write: every time the file
// passes the integrity check, opens again, and holds every batch the writer was told was
// committed: at most the batch under way is lost.
TEST(HistoryDurability, KillsDuringWritesLoseAtMostTheLastBatch) {
  const std::string dir = tempFolder();
  const std::string path = dir + "/history.sqlite";
  std::mt19937 random(20261226);
  int killedWhileWriting = 0;
  for (int run = 0; run < 300; ++run) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string start = std::to_string(std::int64_t{run} * 1'000'000);
    std::string writer = HISTORY_KILL_WRITER;
    std::vector<char*> argv = {writer.data(), const_cast<char*>(path.c_str()),
                               const_cast<char*>(start.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Wait for a first committed batch, then kill within the next few milliseconds,
    // which lands inside a later batch's write most of the time.
    std::string text;
    auto readSome = [&](int timeoutMs) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
      readSome(100);
    ASSERT_NE(text.find("committed"), std::string::npos) << "run " << run << ": " << text;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    while (readSome(0)) {
    }
    ::close(out[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << ": " << text;

    // The last complete line is the last batch the writer saw committed.
    const auto end = text.rfind('\n');
    const auto begin = text.rfind("committed ", end);
    const std::int64_t committed = std::stoll(text.substr(begin + 10, end - begin - 10));
    Sqlite db(path);
    ASSERT_EQ(db.one("PRAGMA integrity_check"), "ok") << "run " << run;
    const std::int64_t stored = std::stoll(
        db.one("SELECT max(last_value) FROM counter_spans WHERE counter = 'pageCount1'"));
    ASSERT_GE(stored, committed) << "run " << run << ": a committed batch was lost";
    if (stored > committed) ++killedWhileWriting;
  }
  // The writer is killed between batches, too, but not only then.
  RecordProperty("killedAfterAnUnreportedCommit", killedWhileWriting);
  EXPECT_EQ(h::openSqliteStore(path)->schemaVersion(), h::kSchemaVersion);
  std::filesystem::remove_all(dir);
}

}  // namespace
