// The SQLite history store: one file in WAL mode, so that readers (the reports, the
// dashboard) never block the writer and a killed process leaves the last committed batch.

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "spans.hpp"
#include "store.hpp"

namespace zoprt::history {

namespace {

// Each migration takes the schema from the version before it to its own version.
struct Migration {
  // Versions must rise through the list and the last must equal kSchemaVersion. A step numbered 3
  // while the constant stayed 2 would be applied and recorded once, and the next open would refuse
  // the store as too new.
  int version;
  std::vector<const char*> statements;
};

// A store that has recorded a version skips that step from then on, so a schema change needs a new
// entry: an edit to an old one would reach new files only. A new file runs both steps; a store at
// version 1 runs just the second.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       {"CREATE TABLE printers(id INTEGER PRIMARY KEY, server TEXT NOT NULL, port TEXT NOT NULL,"
        " first_seen_ms INTEGER NOT NULL, last_poll_ms INTEGER NOT NULL, UNIQUE(server, port))",
        "CREATE TABLE counter_spans(printer_id INTEGER NOT NULL REFERENCES printers(id),"
        " counter TEXT NOT NULL, first_ms INTEGER NOT NULL, first_value INTEGER NOT NULL,"
        " last_ms INTEGER NOT NULL, last_value INTEGER NOT NULL,"
        " inner_pages INTEGER NOT NULL DEFAULT 0, inner_resets INTEGER NOT NULL DEFAULT 0,"
        " folded INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX counter_spans_at ON counter_spans(printer_id, counter, last_ms)",
        "CREATE TABLE supply_reads(printer_id INTEGER NOT NULL REFERENCES printers(id),"
        " supply INTEGER NOT NULL, at_ms INTEGER NOT NULL, level INTEGER NOT NULL, pages INTEGER)",
        "CREATE INDEX supply_reads_at ON supply_reads(printer_id, supply, at_ms)",
        "CREATE TABLE intervals(printer_id INTEGER NOT NULL REFERENCES printers(id),"
        " kind TEXT NOT NULL, alert INTEGER NOT NULL, parameter INTEGER NOT NULL,"
        " category INTEGER NOT NULL, name TEXT NOT NULL, started_ms INTEGER NOT NULL,"
        " ended_ms INTEGER)"}},
      // The device name for the reports, and indexes for closing intervals and for periods.
      {2,
       {"ALTER TABLE printers ADD COLUMN name TEXT NOT NULL DEFAULT ''",
        "CREATE INDEX intervals_open ON intervals(printer_id, kind, alert, parameter, category)"
        " WHERE ended_ms IS NULL",
        "CREATE INDEX intervals_started ON intervals(started_ms)"}},
  };
  return list;
}

// A prepared statement that is finalized with its object. Values are bound by position: reset()
// starts at the first parameter and each bind() moves on by one, so the order of the binds must
// match the placeholders in the SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw StoreError(std::string("the history store cannot prepare a statement: ") +
                       sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Needed before a cached statement runs again: SQLite keeps the old bindings across
  // sqlite3_reset, so they are cleared separately. Parameters count from 1, while the columns read
  // by integer() and text() count from 0.
  Statement& reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
    return *this;
  }
  Statement& bind(std::int64_t value) {
    sqlite3_bind_int64(stmt_, next_++, value);
    return *this;
  }
  Statement& bind(const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the statement
    // runs.
    sqlite3_bind_text(stmt_, next_++, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // An empty optional is stored as NULL, which keeps "not known" apart from a real 0.
  Statement& bind(const std::optional<std::int64_t>& value) {
    if (value)
      sqlite3_bind_int64(stmt_, next_++, *value);
    else
      sqlite3_bind_null(stmt_, next_++);
    return *this;
  }
  // True while there is a row.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message belongs to the connection's latest call, so it is read before anything else uses
    // the connection.
    throw StoreError(std::string("the history store cannot be written or read: ") +
                     sqlite3_errmsg(db_));
  }
  // Steps to the end and drops any rows, which also completes a statement whose first row has
  // already been read.
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  // integer() gives 0 for NULL, so nullable columns are checked here first.
  bool isNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) {
    const auto* p = sqlite3_column_text(stmt_, column);
    // The length is asked for after sqlite3_column_text, when it counts the UTF-8 bytes just
    // returned; text with a zero byte inside keeps its full length. NULL becomes an empty string.
    return p == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(p),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  // Borrowed from the store, which must outlive the statement.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int next_ = 1;
};

// Owns one connection and a cache of prepared statements. Writing methods wrap their work in a
// Transaction, so an exception on the way out rolls it back; reading methods copy their rows into
// a vector before they return, so callers hold nothing that belongs to SQLite.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    // The mode 0700 is set just on a folder created here; one that already exists keeps its
    // permissions. A bare file name has an empty parent and skips this.
    if (!parent.empty() && !std::filesystem::exists(parent)) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) throw StoreError("cannot create the folder " + parent.string() + ": " + ec.message());
      ::chmod(parent.c_str(), 0700);
    }
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      // SQLite can hand back a connection even when opening fails. It holds the reason, so the
      // text is copied before the connection is closed; closing a null one does nothing.
      const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("cannot open the history store " + path_ + ": " + why);
    }
    try {
      // Waits up to two seconds for another connection's lock instead of failing at once. It is
      // set first because the statements below may already need a lock.
      sqlite3_busy_timeout(db_, 2000);
      exec("PRAGMA journal_mode=WAL");
      // In WAL mode NORMAL keeps every committed transaction across a killed process.
      exec("PRAGMA synchronous=NORMAL");
      // SQLite sets this per connection and ignores it inside a transaction, so it has to come
      // before migrate().
      exec("PRAGMA foreign_keys=ON");
      migrate();
    } catch (...) {
      // The destructor does not run when a constructor throws, so the connection is closed here.
      // migrate() uses local statements, which are finalized by the time control gets here.
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteStore() override {
    // sqlite3_close refuses a connection that still has statements, and the map itself would be
    // destroyed only after this body.
    statements_.clear();
    sqlite3_close(db_);
  }

  void write(const Batch& batch) override {
    Transaction tx(*this);
    // Row ids of the printers in this batch, filled by the upsert below. On a conflict that upsert
    // leaves first_seen_ms alone, never moves last_poll_ms back and keeps the known name when the
    // new one is empty.
    std::map<PrinterKey, std::int64_t> ids;
    for (const auto& p : batch.printers) {
      auto& s = statement(
          "INSERT INTO printers(server, port, first_seen_ms, last_poll_ms, name)"
          " VALUES(?, ?, ?, ?, ?) ON CONFLICT(server, port) DO UPDATE SET"
          " last_poll_ms = max(last_poll_ms, excluded.last_poll_ms),"
          " name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE name END"
          " RETURNING id");
      s.reset()
          .bind(p.printer.server)
          .bind(p.printer.port)
          .bind(p.lastPollMs)
          .bind(p.lastPollMs)
          .bind(p.name);
      if (!s.step()) throw StoreError("the history store did not return a printer's id");
      ids[p.printer] = s.integer(0);
      // Completes the INSERT after its RETURNING row; a write still in progress would make the
      // COMMIT fail.
      s.run();
    }
    auto idOf = [&](const PrinterKey& key) {
      auto it = ids.find(key);
      // Thrown inside the transaction, so the whole batch is undone. Each printer that a reading
      // or an interval refers to must also be in batch.printers.
      if (it == ids.end()) throw StoreError("a batch names a printer it does not list");
      return it->second;
    };
    // A raw reading is a span whose first and last are the same. The columns left out default to
    // 0, and folded = 0 is what lets applyRetention pick the row up later.
    auto& counter = statement(
        "INSERT INTO counter_spans(printer_id, counter, first_ms, first_value, last_ms,"
        " last_value) VALUES(?, ?, ?, ?, ?, ?)");
    for (const auto& c : batch.counters)
      counter.reset()
          .bind(idOf(c.printer))
          .bind(c.counter)
          .bind(c.atMs)
          .bind(c.value)
          .bind(c.atMs)
          .bind(c.value)
          .run();
    auto& supply = statement(
        "INSERT INTO supply_reads(printer_id, supply, at_ms, level, pages) VALUES(?, ?, ?, ?, ?)");
    for (const auto& r : batch.supplies)
      supply.reset()
          .bind(idOf(r.printer))
          .bind(std::int64_t{r.supply})
          .bind(r.atMs)
          .bind(std::int64_t{r.level})
          .bind(r.pages)
          .run();
    auto& open = statement(
        "INSERT INTO intervals(printer_id, kind, alert, parameter, category, name, started_ms)"
        " VALUES(?, ?, ?, ?, ?, ?, ?)");
    // A NULL ended_ms marks an open interval. The end time is the first placeholder here, so the
    // binds come in a different order than for opening. A close with no matching open row changes
    // nothing.
    auto& close = statement(
        "UPDATE intervals SET ended_ms = ? WHERE printer_id = ? AND kind = ? AND alert = ?"
        " AND parameter = ? AND category = ? AND ended_ms IS NULL");
    for (const auto& e : batch.intervals) {
      if (e.opens)
        open.reset()
            .bind(idOf(e.printer))
            .bind(e.key.kind)
            .bind(std::int64_t{e.key.alert})
            .bind(e.key.parameter)
            .bind(std::int64_t{e.key.category})
            .bind(e.name)
            .bind(e.atMs)
            .run();
      else
        close.reset()
            .bind(e.atMs)
            .bind(idOf(e.printer))
            .bind(e.key.kind)
            .bind(std::int64_t{e.key.alert})
            .bind(e.key.parameter)
            .bind(std::int64_t{e.key.category})
            .run();
    }
    tx.commit();
  }

  void closeOpenIntervals() override {
    Transaction tx(*this);
    // The max keeps an interval from ending before it began: started at 5000 with a last poll at
    // 4000, it ends at 5000.
    statement(
        "UPDATE intervals SET ended_ms = max(started_ms, (SELECT last_poll_ms FROM printers"
        " WHERE printers.id = intervals.printer_id)) WHERE ended_ms IS NULL")
        .reset()
        .run();
    tx.commit();
  }

  std::vector<PrinterRow> printers() override {
    auto& s = statement(
        "SELECT server, port, name, first_seen_ms, last_poll_ms FROM printers ORDER BY server, "
        "port");
    s.reset();
    std::vector<PrinterRow> out;
    while (s.step()) out.push_back({{s.text(0), s.text(1)}, s.text(2), s.integer(3), s.integer(4)});
    return out;
  }

  std::vector<CounterSpan> counterSpans(std::int64_t fromMs, std::int64_t toMs) override {
    // Takes spans that overlap the period, plus the latest one before it as the baseline. With
    // readings at 400, 900, 1500 and 2500 and a period of 1000 to 2000, it returns 900 and 1500. A
    // folded day that straddles an edge comes back whole. ?1 is used twice but bound once.
    auto& s = statement(
        "SELECT p.server, p.port, c.counter, c.first_ms, c.first_value, c.last_ms, c.last_value,"
        " c.inner_pages, c.inner_resets FROM counter_spans c JOIN printers p ON p.id = c.printer_id"
        " WHERE (c.last_ms >= ?1 AND c.first_ms <= ?2) OR c.last_ms = (SELECT max(d.last_ms)"
        " FROM counter_spans d WHERE d.printer_id = c.printer_id AND d.counter = c.counter"
        " AND d.last_ms < ?1) ORDER BY p.server, p.port, c.counter, c.first_ms");
    s.reset().bind(fromMs).bind(toMs);
    std::vector<CounterSpan> out;
    while (s.step())
      out.push_back({{s.text(0), s.text(1)},
                     s.text(2),
                     s.integer(3),
                     s.integer(4),
                     s.integer(5),
                     s.integer(6),
                     s.integer(7),
                     s.integer(8)});
    return out;
  }

  std::vector<SupplyRead> supplyReads(std::int64_t sinceMs) override {
    auto& s = statement(
        "SELECT p.server, p.port, r.supply, r.at_ms, r.level, r.pages FROM supply_reads r"
        " JOIN printers p ON p.id = r.printer_id WHERE r.at_ms >= ?"
        " ORDER BY p.server, p.port, r.supply, r.at_ms");
    s.reset().bind(sinceMs);
    std::vector<SupplyRead> out;
    while (s.step())
      out.push_back({{s.text(0), s.text(1)},
                     static_cast<int>(s.integer(2)),
                     s.integer(3),
                     static_cast<int>(s.integer(4)),
                     s.isNull(5) ? std::nullopt : std::optional<std::int64_t>(s.integer(5))});
    return out;
  }

  std::vector<IntervalRow> intervals(std::int64_t fromMs, std::int64_t toMs) override {
    // Both ends are inclusive, and an open interval counts as reaching past any end. The first
    // placeholder is the end of the period, hence toMs is bound before fromMs.
    auto& s = statement(
        "SELECT p.server, p.port, i.kind, i.alert, i.parameter, i.category, i.name, i.started_ms,"
        " i.ended_ms FROM intervals i JOIN printers p ON p.id = i.printer_id"
        " WHERE i.started_ms <= ? AND (i.ended_ms IS NULL OR i.ended_ms >= ?)"
        " ORDER BY p.server, p.port, i.started_ms");
    s.reset().bind(toMs).bind(fromMs);
    std::vector<IntervalRow> out;
    while (s.step())
      out.push_back({{s.text(0), s.text(1)},
                     {s.text(2), static_cast<int>(s.integer(3)), s.integer(4),
                      static_cast<int>(s.integer(5))},
                     s.text(6),
                     s.integer(7),
                     s.isNull(8) ? std::nullopt : std::optional<std::int64_t>(s.integer(8))});
    return out;
  }

  RetentionResult applyRetention(std::int64_t beforeMs) override {
    // Rounding down leaves the day of beforeMs untouched: noon on the 10th gives the start of the
    // 10th, so that day's readings stay raw.
    const std::int64_t cutoff = dayStartMs(beforeMs);
    RetentionResult result;
    Transaction tx(*this);
    // Counters: every day's spans become one.
    struct Row {
      std::int64_t rowid;
      CounterSpan span;
    };
    // The rows are gathered before anything is changed, so the table is not modified while the
    // SELECT is still walking it. The key is printer id, counter and start of day.
    std::map<std::tuple<std::int64_t, std::string, std::int64_t>, std::vector<Row>> days;
    auto& select = statement(
        "SELECT rowid, printer_id, counter, first_ms, first_value, last_ms, last_value,"
        " inner_pages, inner_resets FROM counter_spans WHERE folded = 0 AND last_ms < ?"
        " ORDER BY printer_id, counter, first_ms");
    select.reset().bind(cutoff);
    while (select.step()) {
      // The printer key stays empty: the insert below takes the printer's id from the map key.
      CounterSpan span{{},
                       select.text(2),
                       select.integer(3),
                       select.integer(4),
                       select.integer(5),
                       select.integer(6),
                       select.integer(7),
                       select.integer(8)};
      days[{select.integer(1), span.counter, dayStartMs(span.firstMs)}].push_back(
          {select.integer(0), span});
    }
    auto& remove = statement("DELETE FROM counter_spans WHERE rowid = ?");
    auto& insert = statement(
        "INSERT INTO counter_spans(printer_id, counter, first_ms, first_value, last_ms,"
        " last_value, inner_pages, inner_resets, folded) VALUES(?, ?, ?, ?, ?, ?, ?, ?, 1)");
    for (const auto& [key, rows] : days) {
      std::vector<CounterSpan> run;
      for (const auto& r : rows) run.push_back(r.span);
      // Needs the time order that the SELECT gives. Readings 100, 105, 3, 10 fold to first 100,
      // last 10, 12 inner pages (5 + 0 + 7) and 1 reset; foldedDays grows by 1 and removedRows by
      // 3.
      const CounterSpan folded = foldSpans(run);
      for (const auto& r : rows) remove.reset().bind(r.rowid).run();
      insert.reset()
          .bind(std::get<0>(key))
          .bind(folded.counter)
          .bind(folded.firstMs)
          .bind(folded.firstValue)
          .bind(folded.lastMs)
          .bind(folded.lastValue)
          .bind(folded.innerPages)
          .bind(folded.innerResets)
          .run();
      ++result.foldedDays;
      result.removedRows += static_cast<std::int64_t>(rows.size()) - 1;
    }
    // Supplies: the first and last reading of each day.
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<std::int64_t>>
        supplyDays;
    // The rowid settles the order of readings with the same time, so which ones count as first and
    // last is definite.
    auto& supplies = statement(
        "SELECT rowid, printer_id, supply, at_ms FROM supply_reads WHERE at_ms < ?"
        " ORDER BY printer_id, supply, at_ms, rowid");
    supplies.reset().bind(cutoff);
    while (supplies.step())
      supplyDays[{supplies.integer(1), supplies.integer(2), dayStartMs(supplies.integer(3))}]
          .push_back(supplies.integer(0));
    auto& removeSupply = statement("DELETE FROM supply_reads WHERE rowid = ?");
    for (const auto& [key, rowids] : supplyDays)
      for (std::size_t i = 1; i + 1 < rowids.size(); ++i) {
        // Index 0 and the last index are skipped: of five readings the middle three go, and a day
        // with one or two loses none.
        removeSupply.reset().bind(rowids[i]).run();
        ++result.removedRows;
      }
    tx.commit();
    return result;
  }

  int schemaVersion() override { return readVersion(); }
  std::string description() const override { return path_; }

 private:
  class Transaction {
   public:
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // halfway through the work.
    explicit Transaction(SqliteStore& store) : store_(store) { store_.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
      // Calls SQLite directly because exec() can throw, which a destructor must not do. A failed
      // COMMIT also ends here, since done_ is set only after it succeeds.
      if (!done_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
      store_.exec("COMMIT");
      done_ = true;
    }

   private:
    SqliteStore& store_;
    bool done_ = false;
  };

  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string why = message ? message : sqlite3_errmsg(db_);
      // SQLite allocated the message, so it is copied and then freed before the throw.
      sqlite3_free(message);
      throw StoreError("the history store " + path_ + " cannot be written: " + why);
    }
  }

  Statement& statement(const char* sql) {
    // The key is the pointer, not the text, so pass string literals only: a reused buffer could
    // find the statement of an earlier text. References stay valid as the map grows, which lets
    // write() hold several at once.
    auto& slot = statements_[sql];
    if (!slot) slot = std::make_unique<Statement>(db_, sql);
    return *slot;
  }

  int readVersion() {
    Statement exists(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'schema_version'");
    exists.step();
    // Preparing a SELECT on a table that does not exist would throw, so its presence is checked
    // first. max() over an empty table yields one NULL row, which also counts as version 0.
    if (exists.integer(0) == 0) return 0;
    Statement s(db_, "SELECT max(version) FROM schema_version");
    return s.step() && !s.isNull(0) ? static_cast<int>(s.integer(0)) : 0;
  }

  void migrate() {
    Transaction tx(*this);
    exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    // Read under the write lock: if two processes open a new file together, the second waits, then
    // sees the version the first recorded and skips those steps.
    const int version = readVersion();
    if (version > kSchemaVersion)
      throw StoreError("the history store " + path_ + " has schema version " +
                       std::to_string(version) + ", newer than this zoprt knows (" +
                       std::to_string(kSchemaVersion) + ")");
    for (const auto& m : migrations()) {
      if (m.version <= version) continue;
      for (const char* sql : m.statements) exec(sql);
      Statement record(db_, "INSERT INTO schema_version(version) VALUES(?)");
      record.bind(std::int64_t{m.version}).run();
    }
    tx.commit();
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  std::map<const char*, std::unique_ptr<Statement>> statements_;
};

}  // namespace

// The module's entry point calls this one. sqlite_loader.cpp defines the same function, so a
// binary can link one or the other, not both.
std::unique_ptr<Store> openSqliteStore(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace zoprt::history
