#pragma once
// The printers that the dashboard watches, and the pool of workers that polls them.
//
// Each printer has one Poller: its printer object, its queue of actions, its last
// snapshot and the texts serialised from that snapshot. A bounded pool of worker threads
// runs the pollers: a scheduler gives each printer its own due time (its interval after
// the start of its last poll) and hands the earliest due printer to a free worker, which
// runs the actions the API queued for it (panel buttons, variables, files), then polls
// it. One printer is never run on two workers at once, so a printer's exchanges stay
// serialised; nothing else exchanges commands with the printer for the pages, so the
// number of exchanges does not depend on how many browsers watch.
//
// The pool's size follows the cores and the share of its time a poll spends waiting for
// the printer (wall time against the worker's CPU time): a fleet of quick printers is
// polled by about one worker per core, a fleet of slow ones by more, never by more than
// `maxWorkers`. A worker held by one printer for longer than its interval is not counted,
// so a slow or dead printer holds up only itself (its own exchange time-out and deadline
// bound how long). The pool grows while printers wait for a worker, and shrinks back when,
// over a few intervals, fewer workers were ever busy at once than it has (never below one
// more than that peak, nor below one worker).
//
// After every poll the worker serialises, once, what every reader sends: the printer's
// card, the API's shapes and its lines of /metrics. Requests and event streams send
// those bytes; nothing per request is built per printer. Then it calls the poll listener
// (off the HTTP threads) and records the change for the event streams.
//
// Stopping: stop() ends every wait and refuses queued actions at once; the workers are
// given a short time to end and those still inside an exchange with a printer are
// abandoned (left to end on their own), never joined without end. Everything an
// abandoned worker touches is kept alive by the worker itself.
//
// Threading: Poller and Fleet are thread-safe; ports may be added while the fleet runs. A
// Poller's printer object is used only by the worker that runs it at the time.

#include <array>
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

#include "packed_text.hpp"
#include "shapes.hpp"
#include "text_pool.hpp"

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

// The metric families of /metrics, in the order they are written.
inline constexpr std::size_t kMetricFamilies = 18;

// What one poll serialised, shared by every reader until the next poll replaces it. What
// the whole fleet's answers send (the card, the lines of /metrics) is kept as it is sent;
// what only one printer's answers send is kept packed (see PackedText).
struct PollTexts {
  std::uint64_t version = 0;  // grows with every poll of the printer; 0 before the first
  PooledText card;            // cardJson
  // infoJson, "null" before initialisation; shared by the polls of one initialisation.
  std::shared_ptr<const PackedText> identity;
  // statusJson ("null" before a good poll), suppliesJson and panelJson, in that order;
  // shared with the poll before when they did not change.
  std::shared_ptr<const PackedText> details;

  std::string identityText() const { return identity->unpack(); }
  std::string statusText() const { return details->unpack(0); }
  std::string suppliesText() const { return details->unpack(1); }
  std::string panelText() const { return details->unpack(2); }
  // The printer's samples of each metric family, one after the other: family f is
  // metrics[metricsAt[f], metricsAt[f + 1]).
  PooledText metrics;
  std::array<std::uint32_t, kMetricFamilies + 1> metricsAt{};

  std::string_view family(std::size_t f) const {
    return std::string_view(metrics).substr(metricsAt[f], metricsAt[f + 1] - metricsAt[f]);
  }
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

namespace detail {
struct FleetCore;
}

class Poller {
 public:
  using Action = std::function<Json(Printer&)>;

  Poller(std::size_t index, PortRef ref, detail::FleetCore& core);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  std::size_t index() const { return index_; }
  const PortRef& ref() const { return ref_; }
  // When the fleet began to watch the port (system clock).
  std::int64_t watchedSinceMs() const { return watchedSinceMs_; }
  // The last poll's snapshot in full (its JSON read back from the texts: for the rare
  // reader that needs the trees).
  Snapshot snapshot() const;
  // The last poll's counters and outcome, without the JSON trees.
  Snapshot summary() const;
  // The texts of the last poll; never null.
  std::shared_ptr<const PollTexts> texts() const;

  // Runs `action` with the initialised printer object at the printer's next turn, then
  // polls at once. An action that throws, or one on a printer that cannot be
  // initialised, gives a failed result with the reason; after stop() every action gives
  // 503 at once.
  std::future<ActionResult> submit(Action action);

  // The number of exchanges the attached simulated printer answered; 0 without one.
  std::uint64_t exchanges() const;

  // The printer's card as JSON text, with a version that grows with every poll.
  std::pair<std::uint64_t, std::shared_ptr<const PooledText>> cardText() const;

 private:
  friend struct detail::FleetCore;
  struct Task;
  // Runs the queued actions, then one poll. On the worker that holds the printer.
  void turn(bool pollDue);
  void poll();
  Printer* ensurePrinter(std::string* error);
  void publish(Snapshot&& full, const std::chrono::steady_clock::time_point& start);
  bool hasTasks() const;
  void refuseAll(const char* why);

  const std::size_t index_;
  const PortRef ref_;
  detail::FleetCore& core_;
  const std::int64_t watchedSinceMs_;

  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Task>> tasks_;
  std::shared_ptr<Task> running_;  // the action being carried out, if any
  bool refusing_ = false;
  Snapshot summary_;  // without the JSON trees
  std::shared_ptr<const PollTexts> texts_;

  // Used only by the worker that holds the printer.
  std::unique_ptr<Printer> printer_;
  // What the card shows of the initialised object's identity, as JSON text (a tree of it
  // would take several times the memory); empty before initialisation.
  std::string identity_;
  std::shared_ptr<const std::string> identityText_;  // until publish() packs it
  std::shared_ptr<const PackedText> identityPacked_;
  std::shared_ptr<const PackedText> details_;  // of the last poll, with its digest
  std::size_t detailsDigest_ = 0;
  std::string misconfigured_;  // why the port's configuration cannot be used, if it is that
};

// How the pool is sized; the defaults follow the machine.
struct PoolLimits {
  std::size_t cores = 0;       // 0: the cores this process may run on
  std::size_t maxWorkers = 0;  // 0: 2 x cores + 16
};

class Fleet {
 public:
  using PollListener = std::function<void(const PortRef&, const Snapshot&)>;

  // Starts polling every port; the pollers run until stop() or the Fleet's end.
  Fleet(std::vector<PortRef> ports, std::chrono::milliseconds interval, PoolLimits limits = {});
  ~Fleet();  // stop(), bounded as stop() is
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // The printers are numbered from 0 in the order they were given, then added. The fleet
  // only grows; a number, once given, names the same printer until the Fleet's end.
  std::size_t size() const;
  Poller* find(std::size_t index);
  Poller& at(std::size_t index);  // std::out_of_range for a number not given yet

  // Watches one more port from now on, its first poll due at once, and returns its number.
  // Safe while the pool polls and while requests read the fleet; after stop() the port is
  // shown but not polled.
  std::size_t add(PortRef port);

  // Called on a worker after every poll, never on an HTTP thread, with the printer's
  // full snapshot (after a failed poll: available false, its error, and the trees of the
  // last good poll). Polls run in parallel on the pool, so calls for different printers
  // may overlap; one printer's calls come one at a time, in order. It must be quick and
  // must not throw; none comes after stop() has returned.
  void setPollListener(std::function<void(const PortRef&, const Snapshot&)> listener);

  // Counts a change that is not one printer's (the quick-setup jobs) and wakes the
  // streams waiting for one.
  void changed();
  // The change count now.
  std::uint64_t version() const;
  // Waits until the version passes `seen`, `timeout` passes or stop() was called;
  // returns the version then.
  std::uint64_t waitChange(std::uint64_t seen, std::chrono::milliseconds timeout);
  // The printers whose snapshot changed after change count `seen`, each once, in
  // `printers`; false when the record of changes no longer reaches back to `seen` (the
  // caller then treats every printer as changed). Returns the change count it read to.
  std::uint64_t changesSince(std::uint64_t seen, std::vector<std::size_t>& printers,
                             bool* complete) const;

  // Ends every wait, refuses queued actions and stops the polls; waits up to `grace`
  // for the workers to end and abandons those still inside an exchange. Returns true
  // when every worker ended. Safe to call more than once and from any thread.
  bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
  bool stopping() const;

  // One printer's card: identity, state, condition, gauges, counters.
  Json card(std::size_t index);

  // Exchanges of every attached simulated printer, and polls of every poller.
  std::uint64_t totalExchanges() const;
  std::uint64_t totalPolls() const;

  // The pool now: worker threads alive, the most it may grow to, and the oldest
  // snapshot's age (a printer never polled counts from the fleet's start).
  struct PoolState {
    std::size_t workers = 0;
    std::size_t maxWorkers = 0;
    std::size_t busy = 0;
    double waitShare = 0;  // share of a poll's time spent waiting, averaged
    std::chrono::milliseconds oldestSnapshot{0};
  };
  PoolState poolState() const;

 private:
  std::shared_ptr<detail::FleetCore> core_;
};

// A printer's card from its snapshot: what the printers page shows of it.
Json cardJson(std::size_t index, const PortRef& ref, const Snapshot& snapshot);

// The state a card shows: "unreachable", "starting", "stopped", "warning" or "ready".
std::string printerState(const Snapshot& snapshot);

}  // namespace zoprt::serve
