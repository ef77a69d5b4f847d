// The PostgreSQL history store, for several collectors writing to one database. Built as
// a library of its own (libzoprt-history-pg.so) that zoprt loads only for a postgresql://
// URL, so that no other command loads libpq.
//
// Every statement is prepared once per connection and run with bound parameters.

#include <libpq-fe.h>

#include <cstring>
#include <map>

#include "spans.hpp"
#include "store.hpp"

namespace zoprt::history {

namespace {

// Keeps printer history in PostgreSQL over a single libpq connection that PostgresStore opens,
// migrates and closes. The C entry point at the end builds the store. Its constructor brings the
// schema up to date before another method can run. Batches and retention each run inside a
// Transaction, so a StoreError thrown part way leaves the database as it was. Values go out
// through Param as text and come back through Result as text. Failed results pass through check,
// which takes the password out of libpq's message before throwing.
struct Migration {
  int version;
  // Run one by one, in this order, in the same transaction as the row that records the version.
  std::vector<const char*> statements;
};

// A database that has recorded a version never runs its statements again, so a schema change needs
// a new entry at the end with a higher number. kSchemaVersion must rise with it: otherwise migrate
// records the new number, and the next opening refuses the store as too new.
const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       {"CREATE TABLE printers(id BIGSERIAL PRIMARY KEY, server TEXT NOT NULL, port TEXT NOT NULL,"
        " first_seen_ms BIGINT NOT NULL, last_poll_ms BIGINT NOT NULL, UNIQUE(server, port))",
        "CREATE TABLE counter_spans(id BIGSERIAL PRIMARY KEY,"
        " printer_id BIGINT NOT NULL REFERENCES printers(id),"
        " counter TEXT NOT NULL, first_ms BIGINT NOT NULL, first_value BIGINT NOT NULL,"
        " last_ms BIGINT NOT NULL, last_value BIGINT NOT NULL,"
        " inner_pages BIGINT NOT NULL DEFAULT 0, inner_resets BIGINT NOT NULL DEFAULT 0,"
        " folded INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX counter_spans_at ON counter_spans(printer_id, counter, last_ms)",
        "CREATE TABLE supply_reads(id BIGSERIAL PRIMARY KEY,"
        " printer_id BIGINT NOT NULL REFERENCES printers(id),"
        " supply INTEGER NOT NULL, at_ms BIGINT NOT NULL, level INTEGER NOT NULL, pages BIGINT)",
        "CREATE INDEX supply_reads_at ON supply_reads(printer_id, supply, at_ms)",
        "CREATE TABLE intervals(id BIGSERIAL PRIMARY KEY,"
        " printer_id BIGINT NOT NULL REFERENCES printers(id),"
        " kind TEXT NOT NULL, alert INTEGER NOT NULL, parameter BIGINT NOT NULL,"
        " category INTEGER NOT NULL, name TEXT NOT NULL, started_ms BIGINT NOT NULL,"
        " ended_ms BIGINT)"}},
      {2,
       {"ALTER TABLE printers ADD COLUMN name TEXT NOT NULL DEFAULT ''",
        "CREATE INDEX intervals_open ON intervals(printer_id, kind, alert, parameter, category)"
        " WHERE ended_ms IS NULL",
        "CREATE INDEX intervals_started ON intervals(started_ms)"}},
  };
  return list;
}

// The password of a URL (user part or query), to keep it out of libpq's messages.
std::vector<std::string> secretsOf(const std::string& url) {
  std::vector<std::string> out;
  const auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    const auto at = url.find('@', scheme + 3);
    const auto slash = url.find('/', scheme + 3);
    // An '@' after the first slash belongs to the path or query, not to the user part.
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const auto colon = url.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at)
        out.push_back(url.substr(colon + 1, at - colon - 1));
    }
  }
  for (const char* key : {"password=", "sslpassword="}) {
    auto p = url.find(key);
    if (p == std::string::npos) continue;
    p += std::strlen(key);
    // Without a following '&' the find gives npos, and the huge length makes substr take the rest
    // of the URL.
    out.push_back(url.substr(p, url.find('&', p) - p));
  }
  return out;
}

// Owns one PGresult and clears it exactly once, hence no copying. run can still return it by
// value, because the returned temporary is built directly in the caller's variable.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  int rows() const { return PQntuples(r_); }
  bool isNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  // A NULL column reads as an empty string here, so isNull is the only way to tell the two apart.
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col),
                       static_cast<std::size_t>(PQgetlength(r_, row, col)));
  }
  // std::stoll throws on empty text, so a column that can be NULL has to be tested with isNull
  // first.
  std::int64_t integer(int row, int col) const { return std::stoll(text(row, col)); }

 private:
  PGresult* r_;
};

// Collects the bound values of one statement. The order of the << calls is the numbering: the
// first value is $1, the second $2. values_ and nulls_ grow together, one entry each per value.
class Param {
 public:
  Param& operator<<(std::int64_t v) {
    values_.push_back(std::to_string(v));
    nulls_.push_back(false);
    return *this;
  }
  Param& operator<<(const std::string& v) {
    values_.push_back(v);
    nulls_.push_back(false);
    return *this;
  }
  Param& operator<<(const std::optional<std::int64_t>& v) {
    // The empty string only holds the place; the flag in nulls_ makes pointers() send a NULL
    // instead.
    values_.push_back(v ? std::to_string(*v) : std::string());
    nulls_.push_back(!v);
    return *this;
  }
  // The pointers lead into values_, so they hold only while this Param lives and gets no further
  // value.
  std::vector<const char*> pointers() const {
    std::vector<const char*> out;
    for (std::size_t i = 0; i < values_.size(); ++i)
      out.push_back(nulls_[i] ? nullptr : values_[i].c_str());
    return out;
  }
  int size() const { return static_cast<int>(values_.size()); }

 private:
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
};

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(const std::string& url)
      : description_(maskedLocation(url)), secrets_(secretsOf(url)) {
    conn_ = PQconnectdb(url.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The message is copied before PQfinish, which frees the connection that holds it.
      const std::string why = scrub(PQerrorMessage(conn_));
      PQfinish(conn_);
      throw StoreError("cannot connect to the history store " + description_ + ": " + why);
    }
    // libpq would otherwise print server notices to stderr, such as the one that CREATE TABLE IF
    // NOT EXISTS causes when the table is there.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    try {
      migrate();
    } catch (...) {
      // The destructor does not run for an object whose constructor threw, so the connection is
      // closed here.
      PQfinish(conn_);
      throw;
    }
  }
  ~PostgresStore() override { PQfinish(conn_); }

  // Writes the whole batch or nothing. Printers go first, because the other rows refer to them by
  // the database id that the upsert returns.
  void write(const Batch& batch) override {
    Transaction tx(*this);
    std::map<PrinterKey, std::int64_t> ids;
    for (const auto& p : batch.printers) {
      Param params;
      params << p.printer.server << p.printer.port << p.lastPollMs << p.name;
      // A known printer keeps its first_seen_ms, its last poll never moves back, and an empty name
      // leaves the stored one. The conflict branch has to be an update: with DO NOTHING, RETURNING
      // would give no row for a printer that exists already.
      const Result r =
          run("upsert_printer",
              "INSERT INTO printers(server, port, first_seen_ms, last_poll_ms, name)"
              " VALUES($1, $2, $3::bigint, $3::bigint, $4) ON CONFLICT(server, port) DO UPDATE"
              " SET last_poll_ms = GREATEST(printers.last_poll_ms, EXCLUDED.last_poll_ms),"
              " name = CASE WHEN EXCLUDED.name <> '' THEN EXCLUDED.name"
              " ELSE printers.name END RETURNING id",
              params);
      if (r.rows() != 1) throw StoreError("the history store did not return a printer's id");
      ids[p.printer] = r.integer(0, 0);
    }
    auto idOf = [&](const PrinterKey& key) {
      auto it = ids.find(key);
      // Throwing here rolls back the rows of this batch written so far.
      if (it == ids.end()) throw StoreError("a batch names a printer it does not list");
      return it->second;
    };
    for (const auto& c : batch.counters) {
      Param params;
      params << idOf(c.printer) << c.counter << c.atMs << c.value;
      // One reading becomes a span of zero length: $3 serves as first and last time, $4 as first
      // and last value. Spans that cover more time come from applyRetention.
      run("insert_counter",
          "INSERT INTO counter_spans(printer_id, counter, first_ms, first_value, last_ms,"
          " last_value) VALUES($1, $2, $3::bigint, $4::bigint, $3::bigint, $4::bigint)",
          params);
    }
    for (const auto& s : batch.supplies) {
      Param params;
      params << idOf(s.printer) << std::int64_t{s.supply} << s.atMs << std::int64_t{s.level}
             << s.pages;
      run("insert_supply",
          "INSERT INTO supply_reads(printer_id, supply, at_ms, level, pages)"
          " VALUES($1, $2, $3, $4, $5)",
          params);
    }
    for (const auto& e : batch.intervals) {
      Param params;
      if (e.opens) {
        params << idOf(e.printer) << e.key.kind << std::int64_t{e.key.alert} << e.key.parameter
               << std::int64_t{e.key.category} << e.name << e.atMs;
        run("open_interval",
            "INSERT INTO intervals(printer_id, kind, alert, parameter, category, name, started_ms)"
            " VALUES($1, $2, $3, $4, $5, $6, $7)",
            params);
      } else {
        // The time comes first here, unlike in the opening case, because $1 is the new ended_ms.
        params << e.atMs << idOf(e.printer) << e.key.kind << std::int64_t{e.key.alert}
               << e.key.parameter << std::int64_t{e.key.category};
        // Only a row still open is closed, so earlier periods of the same condition keep their
        // ends. When none is open, the update changes no row and is no error.
        run("close_interval",
            "UPDATE intervals SET ended_ms = $1 WHERE printer_id = $2 AND kind = $3 AND alert = $4"
            " AND parameter = $5 AND category = $6 AND ended_ms IS NULL",
            params);
      }
    }
    tx.commit();
  }

  void closeOpenIntervals() override {
    // GREATEST keeps an interval from ending before it began: started at 500 with a last poll at
    // 400, it ends at 500.
    run("close_open",
        "UPDATE intervals SET ended_ms = GREATEST(started_ms, (SELECT last_poll_ms FROM printers"
        " WHERE printers.id = intervals.printer_id)) WHERE ended_ms IS NULL",
        Param());
  }

  std::vector<PrinterRow> printers() override {
    // The "C" collation orders by bytes, so the order does not depend on the database's locale.
    const Result r = run("printers",
                         "SELECT server, port, name, first_seen_ms, last_poll_ms FROM printers"
                         " ORDER BY server COLLATE \"C\", port COLLATE \"C\"",
                         Param());
    std::vector<PrinterRow> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({{r.text(i, 0), r.text(i, 1)}, r.text(i, 2), r.integer(i, 3), r.integer(i, 4)});
    return out;
  }

  std::vector<CounterSpan> counterSpans(std::int64_t fromMs, std::int64_t toMs) override {
    Param params;
    params << fromMs << toMs;
    // Besides the spans that touch the range, each counter's latest span before it is returned,
    // which gives the value the range starts from. With the range 100 to 200 and spans 10-20,
    // 40-50 and 90-120, the result holds 40-50 and 90-120.
    const Result r = run(
        "counter_spans",
        "SELECT p.server, p.port, c.counter, c.first_ms, c.first_value, c.last_ms, c.last_value,"
        " c.inner_pages, c.inner_resets FROM counter_spans c JOIN printers p ON p.id = c.printer_id"
        " WHERE (c.last_ms >= $1 AND c.first_ms <= $2) OR c.last_ms = (SELECT max(d.last_ms)"
        " FROM counter_spans d WHERE d.printer_id = c.printer_id AND d.counter = c.counter"
        " AND d.last_ms < $1) ORDER BY p.server COLLATE \"C\", p.port COLLATE \"C\","
        " c.counter COLLATE \"C\", c.first_ms",
        params);
    std::vector<CounterSpan> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({{r.text(i, 0), r.text(i, 1)},
                     r.text(i, 2),
                     r.integer(i, 3),
                     r.integer(i, 4),
                     r.integer(i, 5),
                     r.integer(i, 6),
                     r.integer(i, 7),
                     r.integer(i, 8)});
    return out;
  }

  std::vector<SupplyRead> supplyReads(std::int64_t sinceMs) override {
    Param params;
    params << sinceMs;
    // The id settles the order of reads with the same time, so the one inserted first comes first.
    const Result r = run("supply_reads",
                         "SELECT p.server, p.port, s.supply, s.at_ms, s.level, s.pages"
                         " FROM supply_reads s JOIN printers p ON p.id = s.printer_id"
                         " WHERE s.at_ms >= $1 ORDER BY p.server COLLATE \"C\","
                         " p.port COLLATE \"C\", s.supply, s.at_ms, s.id",
                         params);
    std::vector<SupplyRead> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({{r.text(i, 0), r.text(i, 1)},
                     static_cast<int>(r.integer(i, 2)),
                     r.integer(i, 3),
                     static_cast<int>(r.integer(i, 4)),
                     r.isNull(i, 5) ? std::nullopt : std::optional<std::int64_t>(r.integer(i, 5))});
    return out;
  }

  std::vector<IntervalRow> intervals(std::int64_t fromMs, std::int64_t toMs) override {
    Param params;
    // toMs is $1 and fromMs is $2: an interval overlaps the range when it starts by the range's
    // end and has not ended before its beginning. One still open counts as reaching past any
    // range.
    params << toMs << fromMs;
    const Result r =
        run("intervals",
            "SELECT p.server, p.port, i.kind, i.alert, i.parameter, i.category, i.name,"
            " i.started_ms, i.ended_ms FROM intervals i JOIN printers p"
            " ON p.id = i.printer_id WHERE i.started_ms <= $1"
            " AND (i.ended_ms IS NULL OR i.ended_ms >= $2)"
            " ORDER BY p.server COLLATE \"C\", p.port COLLATE \"C\", i.started_ms, i.id",
            params);
    std::vector<IntervalRow> out;
    for (int i = 0; i < r.rows(); ++i)
      out.push_back({{r.text(i, 0), r.text(i, 1)},
                     {r.text(i, 2), static_cast<int>(r.integer(i, 3)), r.integer(i, 4),
                      static_cast<int>(r.integer(i, 5))},
                     r.text(i, 6),
                     r.integer(i, 7),
                     r.isNull(i, 8) ? std::nullopt : std::optional<std::int64_t>(r.integer(i, 8))});
    return out;
  }

  // Shrinks old history in one transaction: the counter spans of each printer, counter and day
  // become one folded span, and the supply reads of a day are thinned to the first and the last.
  RetentionResult applyRetention(std::int64_t beforeMs) override {
    // The cutoff moves back to a day's start, so that a day is not folded while part of it is
    // still to be kept.
    const std::int64_t cutoff = dayStartMs(beforeMs);
    RetentionResult result;
    Transaction tx(*this);
    Param params;
    params << cutoff;
    // Rows already folded are left out, so a repeated run does not fold them again. FOR UPDATE
    // makes a second collector's retention wait for this one; the rows deleted meanwhile then drop
    // out of its result.
    const Result r =
        run("fold_select",
            "SELECT id, printer_id, counter, first_ms, first_value, last_ms, last_value,"
            " inner_pages, inner_resets FROM counter_spans WHERE folded = 0"
            " AND last_ms < $1 ORDER BY printer_id, counter, first_ms, id FOR UPDATE",
            params);
    struct Row {
      std::int64_t id;
      CounterSpan span;
    };
    std::map<std::tuple<std::int64_t, std::string, std::int64_t>, std::vector<Row>> days;
    for (int i = 0; i < r.rows(); ++i) {
      // The printer's key stays empty, since the printer_id in the map's key is what the new row
      // needs.
      CounterSpan span{{},
                       r.text(i, 2),
                       r.integer(i, 3),
                       r.integer(i, 4),
                       r.integer(i, 5),
                       r.integer(i, 6),
                       r.integer(i, 7),
                       r.integer(i, 8)};
      // A span is filed under the day it starts in. The rows of a group keep the query's time
      // order, in which foldSpans receives them.
      days[{r.integer(i, 1), span.counter, dayStartMs(span.firstMs)}].push_back(
          {r.integer(i, 0), span});
    }
    for (const auto& [key, rows] : days) {
      std::vector<CounterSpan> run_;
      for (const auto& row : rows) run_.push_back(row.span);
      const CounterSpan folded = foldSpans(run_);
      for (const auto& row : rows) {
        Param id;
        id << row.id;
        run("fold_delete", "DELETE FROM counter_spans WHERE id = $1", id);
      }
      Param insert;
      insert << std::get<0>(key) << folded.counter << folded.firstMs << folded.firstValue
             << folded.lastMs << folded.lastValue << folded.innerPages << folded.innerResets;
      run("fold_insert",
          "INSERT INTO counter_spans(printer_id, counter, first_ms, first_value, last_ms,"
          " last_value, inner_pages, inner_resets, folded) VALUES($1, $2, $3, $4, $5, $6, $7, $8, "
          "1)",
          insert);
      ++result.foldedDays;
      // The folded row replaces the others: five spans of a day count as four removed. A day with
      // a single span is rewritten with folded = 1 and adds zero.
      result.removedRows += static_cast<std::int64_t>(rows.size()) - 1;
    }
    const Result s = run("thin_select",
                         "SELECT id, printer_id, supply, at_ms FROM supply_reads WHERE at_ms < $1"
                         " ORDER BY printer_id, supply, at_ms, id",
                         params);
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<std::int64_t>>
        supplyDays;
    for (int i = 0; i < s.rows(); ++i)
      supplyDays[{s.integer(i, 1), s.integer(i, 2), dayStartMs(s.integer(i, 3))}].push_back(
          s.integer(i, 0));
    // Only the inner ids go: of 11, 12, 13, 14 the loop deletes 12 and 13. Days with one or two
    // reads stay as they are, so running it again on a thinned day deletes nothing.
    for (const auto& [key, ids] : supplyDays)
      for (std::size_t i = 1; i + 1 < ids.size(); ++i) {
        Param id;
        id << ids[i];
        run("thin_delete", "DELETE FROM supply_reads WHERE id = $1", id);
        ++result.removedRows;
      }
    tx.commit();
    return result;
  }

  int schemaVersion() override {
    const Result r = run("version", "SELECT max(version) FROM schema_version", Param());
    // max() over an empty table still returns one row, holding NULL, which means version 0: no
    // migration has run.
    return r.rows() == 1 && !r.isNull(0, 0) ? static_cast<int>(r.integer(0, 0)) : 0;
  }
  std::string description() const override { return description_; }

 private:
  // Begins on construction and rolls back on destruction unless commit succeeded, so every
  // exception between the two undoes the work.
  class Transaction {
   public:
    explicit Transaction(PostgresStore& store) : store_(store) { store_.exec("BEGIN"); }
    ~Transaction() {
      // Calls PQexec directly, because exec can throw and an exception leaving a destructor ends
      // the program.
      if (!done_) PQclear(PQexec(store_.conn_, "ROLLBACK"));
    }
    void commit() {
      store_.exec("COMMIT");
      // Set only after COMMIT went through; when it fails, the destructor still sends ROLLBACK.
      done_ = true;
    }

   private:
    PostgresStore& store_;
    bool done_ = false;
  };

  std::string scrub(std::string text) const {
    for (const auto& secret : secrets_) {
      if (secret.empty()) continue;
      // The search goes on after the three stars just written. Starting again at p would never end
      // for a secret such as "*", which the replacement contains itself.
      for (auto p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 3))
        text.replace(p, secret.size(), "***");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // On success the caller still owns `r`; on failure it is cleared here, before the throw, so
  // callers need no cleanup of their own.
  void check(PGresult* r, const std::string& what) {
    const auto status = PQresultStatus(r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    std::string why = scrub(PQresultErrorMessage(r));
    // A null result, as libpq gives when it cannot send the command or lacks memory, has no
    // message of its own; the connection then holds the reason.
    if (why.empty()) why = scrub(PQerrorMessage(conn_));
    PQclear(r);
    throw StoreError("the history store " + description_ + " refused " + what + ": " + why);
  }

  // Fixed statements only: nothing in `sql` comes from outside.
  void exec(const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    check(r, "a statement");
    PQclear(r);
  }

  // `name` must stand for one SQL text only: once it is prepared, `sql` is ignored and the first
  // text runs.
  Result run(const char* name, const char* sql, const Param& params) {
    if (!prepared_.contains(name)) {
      PGresult* p = PQprepare(conn_, name, sql, params.size(), nullptr);
      check(p, "to prepare a statement");
      PQclear(p);
      // Noted only after the server accepted it, so a failed preparation is tried again at the
      // next call.
      prepared_.emplace(name, true);
    }
    const auto values = params.pointers();
    // With no lengths or formats given, parameters go as zero-terminated text; the final 0 asks
    // for text results, which Result::integer parses.
    PGresult* r = PQexecPrepared(conn_, name, params.size(), values.data(), nullptr, nullptr, 0);
    check(r, "a statement");
    return Result(r);
  }

  // Applies the missing migrations and records each one. PostgreSQL rolls back schema changes too,
  // so a failure leaves the old schema whole.
  void migrate() {
    Transaction tx(*this);
    // One collector at a time migrates; the others wait and then find the schema current.
    exec("SELECT pg_advisory_xact_lock(7472331)");
    exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    const int version = schemaVersion();
    if (version > kSchemaVersion)
      throw StoreError("the history store " + description_ + " has schema version " +
                       std::to_string(version) + ", newer than this zoprt knows (" +
                       std::to_string(kSchemaVersion) + ")");
    for (const auto& m : migrations()) {
      // A database at version 1 skips the first entry and runs only the later ones; a new one, at
      // 0, runs them all.
      if (m.version <= version) continue;
      for (const char* sql : m.statements) exec(sql);
      Param v;
      v << std::int64_t{m.version};
      run("record_version", "INSERT INTO schema_version(version) VALUES($1)", v);
    }
    tx.commit();
  }

  std::string description_;
  std::vector<std::string> secrets_;
  PGconn* conn_ = nullptr;
  // Belongs to this connection: prepared statements end with it, so a store opened anew starts
  // with an empty map.
  std::map<std::string, bool> prepared_;
};

}  // namespace

}  // namespace zoprt::history

// The entry point that zoprt looks up after loading this library. On failure it returns
// null with the reason (never the password) in `error`.
extern "C" __attribute__((visibility("default"))) zoprt::history::Store*
zoprt_history_open_postgres(const char* url, char* error, std::size_t errorSize) {
  // No exception may cross the C interface, so each one becomes text in `error`, cut to errorSize
  // by snprintf.
  try {
    // release() hands the store over to the caller, who must delete it.
    return std::make_unique<zoprt::history::PostgresStore>(url).release();
  } catch (const std::exception& e) {
    std::snprintf(error, errorSize, "%s", e.what());
  } catch (...) {
    std::snprintf(error, errorSize, "the history store cannot be opened");
  }
  return nullptr;
}
