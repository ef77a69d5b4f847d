// The store's failure handling: a locked store that the recorder waits out, and an older
// schema migrated forward (kills during writes: history_kill_test.cpp).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "history/recorder.hpp"
#include "history/reports.hpp"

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
  ASSERT_TRUE(recorder.flush()) << "the store opens before it is locked";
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
