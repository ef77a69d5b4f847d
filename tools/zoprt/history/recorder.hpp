#pragma once
// Recorder: turns each poll of each printer into history rows and writes them in batches.
//
// poll() runs on the poller's thread and only compares the poll with what this printer
// showed before and queues what changed: a counter or a supply level that changed (or is
// seen for the first time since the recorder started), a condition that appeared or went
// away, the printer becoming unreachable or reachable again. A writer thread of its own
// writes the queue as one transaction every flush interval, so that no poller ever waits
// for the store.
//
// A store that cannot be written (disk full, read-only, locked) never holds up a poll:
// the rows stay queued, the failure is written once to the log and shown by health(), and
// the writer tries again until the store takes them ("caught up"). Only past maxQueuedRows
// are the oldest queued rows dropped, and health() counts them.
//
// Threading: poll(), flush() and health() may be called from any thread; the Store is used
// by the writer thread only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "store.hpp"

namespace zoprt::history {

using Json = nlohmann::json;

// What one poll learned, in the JSON shapes of zoprt --json (statusJson, suppliesJson).
struct PollFacts {
  PrinterKey printer;
  std::string name;  // the device name, empty when unknown
  bool available = false;
  const Json* status = nullptr;    // the status of a successful poll
  const Json* supplies = nullptr;  // the supplies-status list of a successful poll
  std::int64_t atMs = 0;
};

struct RecorderOptions {
  std::chrono::milliseconds flushInterval{1000};
  std::chrono::milliseconds retryInterval{2000};
  std::size_t maxQueuedRows = 2'000'000;
  int retentionDays = 90;
  std::ostream* log = nullptr;  // failures and recoveries of the store, one line each
};

struct RecorderHealth {
  bool writable = true;  // false while the last write failed
  std::string error;     // why it failed
  std::size_t queuedRows = 0;
  std::uint64_t batchesWritten = 0;
  std::uint64_t rowsWritten = 0;
  std::uint64_t rowsDropped = 0;
  std::string store;  // the store's description (a URL's password masked)
};

class Recorder {
 public:
  using StoreOpener = std::function<std::unique_ptr<Store>()>;
  // The writer opens the store with `open` (again after a failure, until it opens);
  // `description` names it in messages.
  Recorder(StoreOpener open, std::string description, RecorderOptions options = {});
  explicit Recorder(std::unique_ptr<Store> store, RecorderOptions options = {});
  // Ends the open intervals at their printer's last poll, writes what is queued (one try)
  // and stops the writer.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void poll(const PollFacts& facts);
  // Ends every open interval at its printer's last poll, for a collector that stops:
  // nothing is known after it.
  void endOpenIntervals();
  // Writes the queue now and waits for the write; false when the store refused it (the
  // rows stay queued).
  bool flush();
  RecorderHealth health() const;

 private:
  struct PrinterState {
    std::map<std::string, std::int64_t> counters;
    std::map<int, int> supplies;
    std::map<IntervalKey, std::string> open;  // open intervals and their names
    std::string name;
    std::int64_t lastPollMs = 0;
  };
  void run();
  void queuePrinter(const PrinterKey& printer, const PrinterState& state);  // under mutex_
  bool writeQueued(std::unique_lock<std::mutex>& lock);
  void dropOldest();

  bool ensureStore(std::string* error);  // writer thread

  StoreOpener open_;
  std::unique_ptr<Store> store_;  // writer thread only
  bool openedOnce_ = false;       // writer thread only
  const RecorderOptions options_;
  const std::string description_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::map<PrinterKey, PrinterState> printers_;
  Batch queue_;
  std::map<PrinterKey, std::size_t> queuedPrinter_;  // index in queue_.printers
  bool stopping_ = false;
  bool flushRequested_ = false;
  bool writing_ = false;
  std::uint64_t flushGeneration_ = 0;  // counts the writes tried
  bool lastFlushOk_ = true;
  RecorderHealth health_;
  std::int64_t latestPollMs_ = 0;
  std::int64_t retentionDay_ = -1;
  std::thread writer_;
};

}  // namespace zoprt::history
