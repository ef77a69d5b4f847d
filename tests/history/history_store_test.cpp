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

// A store that someone else wrote, with values no printer reports: the reports still come
// out, with saturated sums and dates within years 1 to 9999, in every format.
TEST(HistoryStore, DamagedValuesGiveReportsNotOverflows) {
  const std::string dir = tempFolder();
  const std::string path = dir + "/history.sqlite";
  h::openSqliteStore(path);
  {
    Sqlite db(path);
    ASSERT_TRUE(db.exec(
        "INSERT INTO printers(id, server, port, first_seen_ms, last_poll_ms, name) VALUES"
        " (1, 'localhost', '=cmd|calc', -9223372036854775808, 9223372036854775807, '+x');"
        "INSERT INTO counter_spans(printer_id, counter, first_ms, first_value, last_ms, last_value,"
        " inner_pages, inner_resets) VALUES"
        " (1, 'pageCount1', 1000, -9223372036854775808, 1000, -9223372036854775808, 0, 0),"
        " (1, 'pageCount1', 2000, 9223372036854775807, 2000, 9223372036854775807,"
        " 9223372036854775807, 9223372036854775807),"
        " (1, 'pageCount1', 3000, 5, 3000, 5, 9223372036854775807, 1);"
        "INSERT INTO supply_reads(printer_id, supply, at_ms, level, pages) VALUES"
        " (1, 1, 9223372036854775000, 255, NULL), (1, 2, 0, 50, -1),"
        " (1, 2, 86400000, 40, 9223372036854775807), (1, 2, 172800000, 1, 5);"
        "INSERT INTO intervals(printer_id, kind, alert, parameter, category, name, started_ms,"
        " ended_ms) VALUES (1, 'condition', 6101, 1, 3, 'jam', -9223372036854775808, NULL),"
        " (1, 'unreachable', 0, 0, 0, 'unreachable', 10, 9223372036854775807);"));
  }
  auto store = h::openSqliteStore(path);
  const h::Json pages = h::pagesReport(*store, 0, 86'400'000);
  EXPECT_EQ(pages["printers"][0]["counters"][0]["pages"], INT64_MAX) << pages.dump();
  const h::Json supplies = h::suppliesReport(*store, 200'000'000);
  EXPECT_EQ(supplies["supplies"][0]["forecast"], "level not in percent") << supplies.dump();
  const h::Json alerts = h::alertsReport(*store, 0, 86'400'000);
  for (const auto& c : alerts["printers"][0]["conditions"])
    EXPECT_LE(c["totalSeconds"].get<double>(), 86'400.0) << c.dump();
  for (const auto format : {h::Format::text, h::Format::csv, h::Format::json}) {
    EXPECT_FALSE(h::formatReport("pages", pages, format).empty());
    EXPECT_FALSE(h::formatReport("supplies", supplies, format).empty());
    EXPECT_FALSE(h::formatReport("alerts", alerts, format).empty());
  }
  // A spreadsheet does not run a name from the store as a formula.
  const std::string csv = h::formatReport("pages", pages, h::Format::csv);
  EXPECT_NE(csv.find(",'=cmd|calc,'+x,"), std::string::npos) << csv;
  std::filesystem::remove_all(dir);
}

}  // namespace
