#pragma once
// The printers that the dashboard watches. Each printer has one Poller: a worker thread
// that owns the printer's ZoPrtObj, initialises it, polls it every interval and runs the
// actions the API asks for (panel buttons, variables, files) between polls. Nothing else
// exchanges commands with the printer for the pages, so the number of exchanges does not
// depend on how many browsers watch; a slow or dead printer holds up only its own worker.
//
// After every poll a Poller stores a Snapshot and the card built from it, and tells the
// Fleet, which counts a new version and wakes the event streams. The card's text is built
// once per poll, however many streams send it.
//
// Threading: Poller and Fleet are thread-safe; snapshots are copied out under a mutex.
// A Poller's printer object is used only on its worker thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <printersim/simulated_printer.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shapes.hpp"

namespace zoprt::serve {

// A port to watch: the pair that names it, and the simulated printer attached to it, if
// any (for the exchange count that the metrics show). `backend` is the kind of backend its
// URI names (what its panel and variables mean); `configFile` and `configLine` the ports
// file's line that configures it (empty and 0 when no file does).
struct PortRef {
  std::string server;
  std::string port;
  std::shared_ptr<zosim::SimulatedPrinter> simulator;
  catalogue::Backend backend = catalogue::Backend::simulated;
  std::string configFile{};
  int configLine = 0;
};

struct Snapshot {
  bool polled = false;     // at least one poll has ended
  bool available = false;  // the last poll succeeded
  std::string error;       // why the last poll failed
  Json identity;           // infoJson, null until the object is initialised
  Json status;             // statusJson
  Json supplies;           // suppliesJson
  Json panel;              // panelJson, null for a printer without a panel
  std::uint64_t polls = 0;
  std::uint64_t failedPolls = 0;
  double lastPollSeconds = 0;   // how long the last poll took
  std::int64_t polledAtMs = 0;  // system clock
  // Why the port's configuration cannot be used (a bad line of the ports file, a converter
  // that is missing or refuses it); empty when it can.
  std::string misconfigured;
};

class Fleet;

// A refusal with the HTTP status that says what kind it is (400 bad input, 409 refused by
// the printer or the module, 502 a failed exchange, 503 not available).
struct HttpError : std::runtime_error {
  HttpError(int s, const std::string& message) : std::runtime_error(message), status(s) {}
  int status;
};

// What an action on a printer's worker gave: its JSON, or why it failed. The worker
// catches every exception itself, so that no exception object crosses threads.
struct ActionResult {
  Json value;
  int status = 200;     // not 200: it failed
  std::string message;  // why
};

class Poller {
 public:
  using Action = std::function<Json(Printer&)>;

  Poller(std::size_t index, PortRef ref, std::chrono::milliseconds interval, Fleet& fleet);
  ~Poller();  // stops the worker and waits for it
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  std::size_t index() const { return index_; }
  const PortRef& ref() const { return ref_; }
  Snapshot snapshot() const;

  // Runs `action` on the worker with the initialised printer object, then polls at once.
  // An action that throws, or one on a printer that cannot be initialised, gives a
  // failed result with the reason.
  std::future<ActionResult> submit(Action action);

  // The number of exchanges the attached simulated printer answered; 0 without one.
  std::uint64_t exchanges() const;

  // The printer's card as JSON text, with a version that grows with every poll. Built
  // once per poll on the worker, however many streams send it.
  std::pair<std::uint64_t, std::shared_ptr<const std::string>> cardText() const;

 private:
  struct Task {
    Action action;
    std::promise<ActionResult> done;
  };
  void run();
  void poll();
  Printer* ensurePrinter(std::string* error);

  const std::size_t index_;
  const PortRef ref_;
  const std::chrono::milliseconds interval_;
  Fleet& fleet_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Task>> tasks_;
  bool stopping_ = false;
  Snapshot snapshot_;
  std::uint64_t cardVersion_ = 0;
  std::shared_ptr<const std::string> cardText_;

  std::unique_ptr<Printer> printer_;  // worker thread only
  std::thread worker_;
};

class Fleet {
 public:
  // Starts one poller per port; the pollers run until the Fleet is destroyed.
  Fleet(std::vector<PortRef> ports, std::chrono::milliseconds interval);
  ~Fleet();

  std::size_t size() const { return pollers_.size(); }
  Poller* find(std::size_t index) {
    return index < pollers_.size() ? pollers_[index].get() : nullptr;
  }
  Poller& at(std::size_t index) { return *pollers_.at(index); }

  // Counts a change and wakes the streams waiting for one.
  void changed();
  // The change count now.
  std::uint64_t version() const;
  // Waits until the version passes `seen`, `timeout` passes or stop() was called;
  // returns the version then.
  std::uint64_t waitChange(std::uint64_t seen, std::chrono::milliseconds timeout);
  // Ends every wait at once, for shutdown.
  void stop();
  bool stopping() const;

  // One printer's card: identity, state, condition, gauges, counters.
  Json card(std::size_t index);

  // Exchanges of every attached simulated printer, and polls of every poller.
  std::uint64_t totalExchanges() const;
  std::uint64_t totalPolls() const;

 private:
  std::vector<std::unique_ptr<Poller>> pollers_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t version_ = 0;
  bool stopping_ = false;
};

// A printer's card from its snapshot: what the printers page shows of it.
Json cardJson(std::size_t index, const PortRef& ref, const Snapshot& snapshot);

// The state a card shows: "unreachable", "starting", "stopped", "warning" or "ready".
std::string printerState(const Snapshot& snapshot);

}  // namespace zoprt::serve
