#pragma once
// The history store: what the pollers learned about each printer, kept across runs.
//
// Rows are written in batches (one transaction each) by the Recorder's writer thread and
// read by the reports. Counters and supply levels are kept as readings taken when the value
// changed; conditions and unreachable periods as intervals with a start and (once it ended)
// an end. Times are milliseconds of the system clock (UTC).
//
// Two implementations share this interface: SQLite (the default, one file in the user's
// state folder) and PostgreSQL (for several collectors writing to one store), which lives
// in a library of its own that is loaded only when a postgresql:// URL is configured.
// Every statement is prepared with bound parameters; no value from a printer or a user is
// ever part of SQL text.
//
// Threading: a Store is used by one thread at a time (the Recorder's writer, or a report);
// open another Store for another thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zoprt::history {

// A store that cannot be opened, read or written; what() names the cause (never a secret).
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The schema version this build writes; older stores are migrated forward when opened.
inline constexpr int kSchemaVersion = 2;

struct PrinterKey {
  std::string server;
  std::string port;
  friend auto operator<=>(const PrinterKey&, const PrinterKey&) = default;
};

// --- what a batch writes ---------------------------------------------------------------

struct PrinterSeen {
  PrinterKey printer;
  std::string name;         // the device name it reported, empty when none
  std::int64_t lastPollMs;  // the last poll of this batch
};

struct CounterRead {
  PrinterKey printer;
  std::string counter;  // "pageCount1" ...
  std::int64_t atMs;
  std::int64_t value;
};

struct SupplyRead {
  PrinterKey printer;
  int supply;  // the supply's number
  std::int64_t atMs;
  int level;                          // as reported
  std::optional<std::int64_t> pages;  // pages printed (pageCount1) at that poll, if known
};

// Interval kinds.
inline constexpr const char* kCondition = "condition";
inline constexpr const char* kUnreachable = "unreachable";

struct IntervalKey {
  std::string kind;  // kCondition or kUnreachable
  int alert = 0;
  std::int64_t parameter = 0;
  int category = 0;
  friend auto operator<=>(const IntervalKey&, const IntervalKey&) = default;
};

// Opens an interval (end empty) or closes the open one of the same key.
struct IntervalEvent {
  PrinterKey printer;
  IntervalKey key;
  std::string name;  // what the condition means, for the reports
  std::int64_t atMs;
  bool opens;
};

struct Batch {
  std::vector<PrinterSeen> printers;
  std::vector<CounterRead> counters;
  std::vector<SupplyRead> supplies;
  std::vector<IntervalEvent> intervals;
  bool empty() const {
    return printers.empty() && counters.empty() && supplies.empty() && intervals.empty();
  }
  std::size_t rows() const { return counters.size() + supplies.size() + intervals.size(); }
};

// --- what the reports read -------------------------------------------------------------

struct PrinterRow {
  PrinterKey printer;
  std::string name;
  std::int64_t firstSeenMs = 0;
  std::int64_t lastPollMs = 0;
};

// A stretch of one counter: a raw reading (first == last, no inner pages) or a day that
// retention folded (its first and last reading, the pages counted between them and how
// often the counter went backwards inside it).
struct CounterSpan {
  PrinterKey printer;
  std::string counter;
  std::int64_t firstMs = 0;
  std::int64_t firstValue = 0;
  std::int64_t lastMs = 0;
  std::int64_t lastValue = 0;
  std::int64_t innerPages = 0;
  std::int64_t innerResets = 0;
};

struct IntervalRow {
  PrinterKey printer;
  IntervalKey key;
  std::string name;
  std::int64_t startedMs = 0;
  std::optional<std::int64_t> endedMs;  // empty: still open
};

struct RetentionResult {
  std::int64_t foldedDays = 0;
  std::int64_t removedRows = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Writes the batch in one transaction: all of it or, on a StoreError, none of it.
  virtual void write(const Batch& batch) = 0;

  // Closes every open interval at its printer's last poll: run when a collector starts,
  // since nothing is known of the time it was not running.
  virtual void closeOpenIntervals() = 0;

  virtual std::vector<PrinterRow> printers() = 0;
  // Every counter span that ends at or before `toMs` and starts at or after `fromMs`, plus,
  // for each printer and counter, the last span that ends before `fromMs`; in order of
  // printer, counter and time.
  virtual std::vector<CounterSpan> counterSpans(std::int64_t fromMs, std::int64_t toMs) = 0;
  // Every supply reading at or after `sinceMs`, in order of printer, supply and time.
  virtual std::vector<SupplyRead> supplyReads(std::int64_t sinceMs) = 0;
  // Every interval that overlaps [fromMs, toMs].
  virtual std::vector<IntervalRow> intervals(std::int64_t fromMs, std::int64_t toMs) = 0;

  // Folds the raw counter readings of every whole day (UTC) before `beforeMs` into one
  // span a day, and keeps only each day's first and last supply reading before it.
  virtual RetentionResult applyRetention(std::int64_t beforeMs) = 0;

  virtual int schemaVersion() = 0;
  // What the store is, for messages: a path, or the URL with its password masked.
  virtual std::string description() const = 0;
};

// Where the history goes, from the configuration.
struct StoreConfig {
  // A path to an SQLite file, or a postgresql:// (postgres://) URL. Empty: the default
  // file in the user's state folder.
  std::string location;
  int retentionDays = 90;  // raw rows older than this are folded
};

// The default SQLite file: $XDG_STATE_HOME/zoprt/history.sqlite, or
// ~/.local/state/zoprt/history.sqlite.
std::string defaultStorePath();
// The history configuration: $XDG_CONFIG_HOME/zoprt/history.conf (or ~/.config/...), lines
// "store = LOCATION" and "retention-days = N", '#' starting a comment. A missing file gives
// the defaults; a bad line throws StoreError naming it. The environment variable
// ZOPRT_HISTORY_STORE, when set, names the store instead.
StoreConfig loadStoreConfig();
std::string configPath();

bool isPostgresUrl(const std::string& location);
// The location as it may be shown: a URL's password (user part or query) as "***".
std::string maskedLocation(const std::string& location);

// Opens (creating and migrating as needed) the store the location names. Throws StoreError.
std::unique_ptr<Store> openStore(const std::string& location);
std::unique_ptr<Store> openSqliteStore(const std::string& path);
// Loads the PostgreSQL backend's library and opens the store.
std::unique_ptr<Store> openPostgresStore(const std::string& url);

// Days as the reports count them: UTC days, "YYYY-MM-DD".
std::int64_t dayStartMs(std::int64_t ms);
std::string dayText(std::int64_t ms);
std::string timeText(std::int64_t ms);  // "YYYY-MM-DDTHH:MM:SSZ"
// Parses "YYYY-MM-DD" (the start of that UTC day) or "YYYY-MM-DDTHH:MM[:SS][Z]".
std::optional<std::int64_t> parseTime(const std::string& text);

}  // namespace zoprt::history
