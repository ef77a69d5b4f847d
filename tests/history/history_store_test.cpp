// The store's durability and failure handling: kills at any moment during writes, a
// locked store that the recorder waits out, and an older schema migrated forward.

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
#include "history/reports.hpp"

extern char** environ;

namespace {

namespace h = zoprt::history;
using namespace std::chrono_literals;

std::string tempFolder() {
  char folder[] = "/tmp/zoprt-history-XXXXXX";
  return ::mkdtemp(folder);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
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

// A store locked by another process: polls go on without waiting, the failure is told
// once, and once the lock goes every queued row is written ("caught up").
TEST(HistoryDurability, LockedStoreIsToldAndCaughtUp) {
  const std::string dir = tempFolder();
  const std::string path = dir + "/history.sqlite";
  std::ostringstream log;
  h::RecorderOptions options;
  options.flushInterval = 20ms;
  options.retryInterval = 50ms;
  options.log = &log;
  h::Recorder recorder(h::openSqliteStore(path), options);
  Sqlite other(path);
  ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
  auto pollAt = [&](std::int64_t value) {
    const h::Json status = {{"pageCounts", {{"pageCount1", {{"value", value}}}}},
                            {"alerts", h::Json::array()}};
    const h::Json supplies = h::Json::array();
    recorder.poll({{"localhost", "P"}, "", true, &status, &supplies, value * 1000});
  };
  const auto begin = std::chrono::steady_clock::now();
  for (int v = 1; v <= 200; ++v) pollAt(v);
  // Queuing never waits for the store (a generous bound for a busy machine).
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  ASSERT_TRUE(waitFor([&] { return !recorder.health().writable; }));
  EXPECT_NE(recorder.health().error.find("locked"), std::string::npos) << recorder.health().error;
  for (int v = 201; v <= 300; ++v) pollAt(v);
  EXPECT_GE(recorder.health().queuedRows, 100u);
  ASSERT_TRUE(other.exec("ROLLBACK"));
  ASSERT_TRUE(waitFor([&] {
    const auto health = recorder.health();
    return health.writable && health.queuedRows == 0;
  })) << recorder.health().error
      << " queued " << recorder.health().queuedRows << "\n"
      << log.str();
  EXPECT_EQ(other.one("SELECT count(*) FROM counter_spans"), "300")
      << recorder.health().error << log.str();
  EXPECT_EQ(recorder.health().rowsDropped, 0u);
  const std::string text = log.str();
  EXPECT_NE(text.find("cannot write"), std::string::npos) << text;
  EXPECT_NE(text.find("caught up"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

// A store of schema version 1 (no printer names yet) opens migrated, with its rows; one of
// a version newer than this build is refused with the reason.
TEST(HistoryStore, OlderSchemaMigratesForwardNewerIsRefused) {
  const std::string dir = tempFolder();
  const std::string path = dir + "/history.sqlite";
  {
    Sqlite old(path);
    ASSERT_TRUE(old.exec(
        "CREATE TABLE schema_version(version INTEGER NOT NULL);"
        "INSERT INTO schema_version VALUES(1);"
        "CREATE TABLE printers(id INTEGER PRIMARY KEY, server TEXT NOT NULL, port TEXT NOT NULL,"
        " first_seen_ms INTEGER NOT NULL, last_poll_ms INTEGER NOT NULL, UNIQUE(server, port));"
        "CREATE TABLE counter_spans(printer_id INTEGER NOT NULL REFERENCES printers(id),"
        " counter TEXT NOT NULL, first_ms INTEGER NOT NULL, first_value INTEGER NOT NULL,"
        " last_ms INTEGER NOT NULL, last_value INTEGER NOT NULL,"
        " inner_pages INTEGER NOT NULL DEFAULT 0, inner_resets INTEGER NOT NULL DEFAULT 0,"
        " folded INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE supply_reads(printer_id INTEGER NOT NULL, supply INTEGER NOT NULL,"
        " at_ms INTEGER NOT NULL, level INTEGER NOT NULL, pages INTEGER);"
        "CREATE TABLE intervals(printer_id INTEGER NOT NULL, kind TEXT NOT NULL,"
        " alert INTEGER NOT NULL, parameter INTEGER NOT NULL, category INTEGER NOT NULL,"
        " name TEXT NOT NULL, started_ms INTEGER NOT NULL, ended_ms INTEGER);"
        "INSERT INTO printers VALUES(1, 'localhost', 'OLD', 1000, 5000);"
        "INSERT INTO counter_spans(printer_id, counter, first_ms, first_value, last_ms,"
        " last_value) VALUES(1, 'pageCount1', 1000, 10, 1000, 10), (1, 'pageCount1', 5000, 25,"
        " 5000, 25);"));
  }
  {
    auto store = h::openSqliteStore(path);
    EXPECT_EQ(store->schemaVersion(), h::kSchemaVersion);
    const auto report = h::pagesReport(*store, 0, 10'000);
    ASSERT_EQ(report["printers"].size(), 1u);
    EXPECT_EQ(report["printers"][0]["counters"][0]["pages"], 15);
    EXPECT_EQ(report["printers"][0]["name"], "");
  }
  {
    Sqlite newer(path);
    ASSERT_TRUE(newer.exec("INSERT INTO schema_version VALUES(99)"));
  }
  try {
    h::openSqliteStore(path);
    FAIL() << "a store of a newer schema was opened";
  } catch (const h::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
