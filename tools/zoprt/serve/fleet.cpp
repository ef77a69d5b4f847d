#include "fleet.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spooler/prtbidi.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <queue>
#include <spooler/port_config.hpp>
#include <zoprtobj/printer.hpp>

#include "../output.hpp"
#include "metrics.hpp"

namespace zoprt::serve {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string errorText(const std::exception& e) { return visibleText(std::string_view(e.what())); }

// Categories in the order of how pressing their conditions are: what stops the printer
// first, then what needs the operator soon, then what only informs.
constexpr std::array<unsigned, 6> kPressing = {3, 4, 6, 8, 7, 5};

const char* categoryLabel(unsigned category) {
  switch (category) {
    case 3:
      return "paper jams";
    case 4:
      return "operator interventions";
    case 5:
      return "warnings";
    case 6:
      return "service requests";
    case 7:
      return "configuration changes";
    case 8:
      return "supplies";
    default:
      return "other";
  }
}

Json conditionOf(unsigned alert, unsigned parameter, unsigned category) {
  return {{"alert", alert},
          {"parameter", parameter},
          {"category", category},
          {"name", alertName(alert)}};
}

// The condition of one of the status's alerts: beside the catalogue's name, what the alert
// says of where it is (its message, the supply with its role, level and condition, or the
// input source), so that a headline can name it.
Json conditionOf(const Json& a, unsigned category) {
  Json c = conditionOf(a["alert"], a["parameter"], category);
  for (const char* key :
       {"message", "supply", "supplyRole", "level", "levelWord", "condition", "source"})
    if (a.contains(key)) c[key] = a[key];
  return c;
}

// The most pressing condition of a status: a jam or intervention first, then a full bin
// or an empty input (which stop printing), then the rest by kPressing.
Json pressingCondition(const Json& status) {
  if (!status.is_object()) return nullptr;
  const Json& alerts = status["alerts"];
  auto firstOf = [&](unsigned category) -> Json {
    for (const auto& a : alerts)
      if (a["category"] == category) return conditionOf(a, category);
    return nullptr;
  };
  for (unsigned category : {3u, 4u})
    if (Json c = firstOf(category); !c.is_null()) return c;
  for (const auto& a : status["output"]["alerts"])
    if (a["alert"] == 6114) return conditionOf(a, 0);
  for (const auto& a : status["input"]["alerts"])
    if (a["alert"] == 6113) return conditionOf(a, 0);
  for (unsigned category : kPressing)
    if (Json c = firstOf(category); !c.is_null()) return c;
  return nullptr;
}

// The card's supplies: every supply as the printer names it (the status's "supplies"),
// each with the library's number for it ("supply", the number its conditions carry) and
// its role where the supplies-status list gives them: the list numbers the printer's
// supplies in the order it reports them. Without a named list, the library's numbered
// supplies in the same shape, with what they cannot say left null.
Json cardSupplies(const Snapshot& s) {
  static const Json kNone = Json::array();
  const Json& numbered = s.supplies.is_array() ? s.supplies : kNone;
  const Json* named =
      s.status.is_object() && s.status.contains("supplies") && s.status["supplies"].is_array()
          ? &s.status["supplies"]
          : nullptr;
  Json out = Json::array();
  if (named != nullptr) {
    std::size_t k = 0;
    for (const auto& supply : *named) {
      Json item = supply;
      const bool listed = k < numbered.size();
      item["supply"] = listed ? numbered[k]["supply"] : Json(nullptr);
      item["role"] = listed ? numbered[k].value("role", Json(nullptr)) : Json(nullptr);
      out.push_back(std::move(item));
      ++k;
    }
    return out;
  }
  for (const auto& n : numbered) {
    const Json& level = n["level"];
    const bool some = n.value("levelWord", "") == "some remains";
    out.push_back({{"index", n["supply"]},
                   {"name", nullptr},
                   {"kind", nullptr},
                   {"color", nullptr},
                   {"level", level},
                   {"maximum", level.is_number() ? Json(100) : Json(nullptr)},
                   {"unit", level.is_number() ? Json("percent") : Json(nullptr)},
                   {"percent", level},
                   {"someRemains", some},
                   {"class", nullptr},
                   {"condition", n.value("condition", Json(nullptr))},
                   {"supply", n["supply"]},
                   {"role", n.value("role", Json(nullptr))}});
    // The printer's word for a level that is no percentage ("other", "unknown").
    if (n.contains("levelWord")) out.back()["levelWord"] = n["levelWord"];
  }
  return out;
}

// The card's trays: every input as the printer names it, with its level, maximum and
// media (the status's "inputs"), numbered as the library numbers its input sources, with
// the state and emptiness its input list gives; without named inputs, the description's
// sources with what the description says each holds ("capacity").
Json cardTrays(const Snapshot& s, const Json& description) {
  static const Json kNone = Json::array();
  const Json& sources = description.is_object() && description.contains("inputSources") &&
                                description["inputSources"].is_array()
                            ? description["inputSources"]
                            : kNone;
  const Json* named =
      s.status.is_object() && s.status.contains("inputs") && s.status["inputs"].is_array()
          ? &s.status["inputs"]
          : nullptr;
  const std::size_t count = named != nullptr ? named->size() : sources.size();
  Json trays = Json::array();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t number = k + 1;
    const Json source = k < sources.size() && sources[k].is_object() ? sources[k] : Json::object();
    Json tray = {{"source", number},
                 {"name", source.value("name", "")},
                 {"capacity", source.value("capacity", 0u)},
                 {"mediaSize", nullptr},
                 {"mediaType", nullptr},
                 {"level", nullptr},
                 {"maximum", nullptr},
                 {"state", nullptr},
                 {"empty", false}};
    if (named != nullptr) {
      // The description's sources are a table of their own, which need not follow the
      // printer's list: what the input holds is its own maximum.
      const Json& input = (*named)[k];
      tray["name"] = input.value("name", Json(nullptr)).is_string() ? input["name"] : Json("");
      for (const char* key : {"mediaSize", "mediaType", "level", "maximum"})
        if (input.contains(key)) tray[key] = input[key];
      tray["capacity"] = tray["maximum"];
    }
    if (s.status.is_object())
      for (const auto& a : s.status["input"]["alerts"]) {
        if (a["source"] != number) continue;
        if (a["alert"] == 6113) tray["empty"] = true;
        if (a.contains("state")) tray["state"] = a["state"];
      }
    trays.push_back(std::move(tray));
  }
  return trays;
}

}  // namespace

std::string printerState(const Snapshot& s) {
  if (!s.polled) return "starting";
  if (!s.available) return s.misconfigured.empty() ? "unreachable" : "misconfigured";
  const Json condition = pressingCondition(s.status);
  if (condition.is_null()) return "ready";
  const unsigned category = condition["category"];
  const unsigned alert = condition["alert"];
  if (category == 3 || category == 4 || category == 6 || alert == 6113 || alert == 6114)
    return "stopped";
  return "warning";
}

Json cardJson(std::size_t index, const PortRef& ref, const Snapshot& s) {
  Json card = {{"id", index},
               {"server", ref.server},
               {"port", ref.port},
               {"available", s.available},
               {"state", printerState(s)},
               {"error", s.error}};
  const Json& id = s.identity;
  const Json& description = id.is_object() ? id["description"] : Json();
  if (id.is_object()) {
    card["portDescription"] = id["portDescription"];
    card["protocol"] = id["protocol"];
    const Json& device = description["deviceCharacteristics"];
    card["deviceName"] = device.is_object() ? device.value("firstText", "") : "";
    card["serialNumber"] = device.is_object() ? device.value("thirdText", "") : "";
  } else {
    card["portDescription"] = "";
    card["protocol"] = "";
    card["deviceName"] = "";
    card["serialNumber"] = "";
  }
  card["condition"] = pressingCondition(s.status);
  card["backend"] = backendName(ref.backend);
  card["panelActions"] =
      panelActions(ref.backend, id.is_object() ? id.value("protocolKind", 0u) : 0u);
  if (!s.available && !s.misconfigured.empty()) {
    // The spooler's message begins with "FILE:LINE: ", which the card gives as fields.
    std::string cause = s.misconfigured;
    const std::string where = ref.configFile + ":" + std::to_string(ref.configLine) + ": ";
    if (ref.configLine != 0 && cause.starts_with(where)) cause.erase(0, where.size());
    card["misconfigured"] = {{"file", ref.configFile},
                             {"line", ref.configLine != 0 ? Json(ref.configLine) : Json()},
                             {"cause", cause}};
  } else {
    card["misconfigured"] = nullptr;
  }

  Json counts = Json::object();
  for (unsigned category : {3u, 4u, 5u, 6u, 7u, 8u}) counts[categoryLabel(category)] = 0;
  if (s.status.is_object())
    for (const auto& a : s.status["alerts"]) {
      const unsigned category = a["category"];
      if (category == 9) continue;  // the supply levels, which the gauges show
      counts[categoryLabel(category)] = counts[categoryLabel(category)].get<unsigned>() + 1;
    }
  card["conditionCounts"] = counts;
  card["supplies"] = cardSupplies(s);
  card["trays"] = cardTrays(s, description);
  Json bins = Json::array();
  if (description.is_object())
    for (const auto& bin : description["outputBins"])
      bins.push_back({{"name", bin.value("name", "")}, {"capacity", bin.value("capacity", 0u)}});
  card["bins"] = bins;
  bool full = false;
  if (s.status.is_object())
    for (const auto& a : s.status["output"]["alerts"]) full = full || a["alert"] == 6114;
  card["outputFull"] = full;
  card["pageCounts"] = s.status.is_object() ? s.status["pageCounts"] : Json(nullptr);
  card["panel"] = s.panel;
  card["polls"] = s.polls;
  card["polledAtMs"] = s.polledAtMs;
  return card;
}

// --- the pool's shared state --------------------------------------------------------------

namespace detail {

// The pollers by printer number. The fleet only grows: a poller, once in the table, stays
// at its place until the table goes, so a reader that saw a count may use every poller
// below it without a lock while another thread adds more. Pollers live in blocks of
// kBlock, which are never moved; the count is published after the poller it covers.
class PollerTable {
 public:
  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kBlocks = 4096;

  std::size_t size() const { return count_.load(std::memory_order_acquire); }
  Poller& operator[](std::size_t index) const {
    return *(*blocks_[index / kBlock])[index % kBlock];
  }

  // Places `poller` at the next number, which it must carry, and publishes it. Callers
  // add one at a time (the fleet's add lock).
  void push(std::unique_ptr<Poller> poller) {
    const std::size_t index = count_.load(std::memory_order_relaxed);
    if (index >= kBlock * kBlocks)
      throw std::length_error("the fleet has no room for more printers");
    auto& block = blocks_[index / kBlock];
    if (!block) block = std::make_unique<Block>();
    (*block)[index % kBlock] = std::move(poller);
    count_.store(index + 1, std::memory_order_release);
  }

  template <typename Each>
  void forEach(Each each) const {
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) each((*this)[i]);
  }

 private:
  using Block = std::array<std::unique_ptr<Poller>, kBlock>;
  std::array<std::unique_ptr<Block>, kBlocks> blocks_{};
  std::atomic<std::size_t> count_{0};
};

// Everything the workers touch. Each worker holds a reference to it, so that a worker
// abandoned inside an exchange at shutdown still finds it (and its pollers) when the
// exchange ends; it goes with the last of them.
struct FleetCore {
  FleetCore(std::chrono::milliseconds pollInterval, PoolLimits limits)
      : interval(pollInterval), started(Clock::now()) {
    cores = limits.cores != 0 ? limits.cores : availableCores();
    maxWorkers = limits.maxWorkers != 0 ? limits.maxWorkers : 2 * cores + 16;
  }

  static std::size_t availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      const int count = CPU_COUNT(&set);
      if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
  }

  // A worker that has run one printer for longer than this is taken as held by a slow
  // printer: it no longer counts towards the pool's size.
  std::chrono::milliseconds heldAfter() const {
    return std::max<std::chrono::milliseconds>(interval, std::chrono::seconds(1));
  }
  // Actions a printer's turn carries out before it polls and gives the worker back.
  static constexpr int kActionsPerTurn = 8;
  // A worker measures where the time of one turn in this many went.
  static constexpr std::uint64_t kSampleEvery = 4;
  // How long a worker beyond the first waits idle before it ends.
  static constexpr auto kIdleEnd = std::chrono::seconds(30);

  void start(const std::shared_ptr<FleetCore>& self) {
    const Clock::time_point now = Clock::now();
    // The first polls are spread over the interval in a large fleet (at most 1 ms apart),
    // so that the polls stay spread instead of coming in one burst every interval.
    const std::size_t count = pollers.size();
    const auto step = std::min<Clock::duration>(
        std::chrono::milliseconds(1),
        count == 0 ? Clock::duration(0) : Clock::duration(interval) / static_cast<long>(count));
    std::lock_guard lock(mutex);
    slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      slots[i].next = now + step * static_cast<long>(i);
      due.push({slots[i].next, i});
    }
    spawn(self, /*supervisor=*/true);
    spawn(self, false);
  }

  // With `mutex` held.
  void spawn(const std::shared_ptr<FleetCore>& self, bool supervisor) {
    ++live;
    std::size_t id = 0;
    if (!supervisor) {
      ++workers;
      ++grownInWindow;
      if (freeIds.empty()) {
        id = busySince.size();
        busySince.push_back({});
      } else {
        id = freeIds.back();
        freeIds.pop_back();
      }
    }
    threads.emplace_back([self, supervisor, id] {
      if (supervisor)
        self->supervise(self);
      else
        self->work(self, id);
    });
  }

  // With `mutex` held: whether a printer has waited for a worker for longer than a
  // pool that keeps up would let it (a tenth of the interval, at most 100 ms), or
  // actions wait. A pool that keeps up does not grow, whatever its turns spend waiting
  // on locks or on the machine.
  bool overdue(Clock::time_point now) {
    if (!ready.empty()) return true;
    dropStale();
    const auto late = std::min<Clock::duration>(interval / 10, std::chrono::milliseconds(100));
    return !due.empty() && due.top().at + late <= now;
  }

  // With `mutex` held: one more worker when printers wait, none is idle, and the pool is
  // below the size its cores and waiting share ask for (workers held by a slow printer
  // not counted).
  void growIfNeeded(const std::shared_ptr<FleetCore>& self, Clock::time_point now) {
    if (stopping || idle != 0 || workers >= maxWorkers || !overdue(now)) return;
    std::size_t held = 0;
    for (const auto& since : busySince)
      if (since != Clock::time_point{} && now - since > heldAfter()) ++held;
    const double running = 1.0 - std::min(waitShare, 0.9);
    const auto wanted = static_cast<std::size_t>(std::ceil(double(cores) / running));
    if (workers - held < std::min(wanted, maxWorkers)) spawn(self, false);
  }

  // How long the supervisor watches the pool's use before it gives workers back: a few
  // intervals, so that every printer has had its turns in it.
  std::chrono::milliseconds shrinkWindow() const {
    return std::clamp<std::chrono::milliseconds>(3 * interval, std::chrono::seconds(1),
                                                 std::chrono::seconds(60));
  }

  // With `mutex` held, at the end of a window: the workers the fleet kept busy on
  // average over it (a burst of printers due at once does not count as need), with half
  // as many again for headroom and one spare. When the pool is larger, no worker was added
  // in the window and no printer is late, it gives back half of the workers beyond that
  // (at least one), so that it settles on what the fleet needs in a few windows instead of
  // dropping below it at once. A pool that then falls behind grows again as before.
  void shrinkIfIdle(Clock::time_point now) {
    double busySeconds = busyInWindow;
    for (const auto& since : busySince)  // turns still running count up to now
      if (since != Clock::time_point{})
        busySeconds += std::chrono::duration<double>(now - std::max(since, windowStart)).count();
    const double window = std::chrono::duration<double>(now - windowStart).count();
    const double average = window > 0 ? busySeconds / window : 0;
    const auto needed = static_cast<std::size_t>(std::ceil(1.5 * average)) + 1;
    const std::size_t staying = workers > retiring ? workers - retiring : 0;
    if (grownInWindow == 0 && !overdue(now) && staying > needed) {
      retiring += std::max<std::size_t>(1, (staying - needed) / 2);
      wake.notify_all();
    }
    busyInWindow = 0;
    windowStart = now;
    grownInWindow = 0;
  }

  // With `mutex` held: drops schedule entries made stale by an earlier turn.
  void dropStale() {
    while (!due.empty()) {
      const Due& top = due.top();
      const Slot& slot = slots[top.index];
      if (!slot.running && top.at == slot.next) return;
      due.pop();
    }
  }

  // With `mutex` held: the printer to run now, if any.
  std::optional<std::pair<std::size_t, bool>> pick(Clock::time_point now) {
    while (!ready.empty()) {
      const std::size_t index = ready.front();
      ready.pop_front();
      slots[index].queued = false;
      if (!slots[index].running) return std::pair{index, now >= slots[index].next};
    }
    dropStale();
    if (!due.empty() && due.top().at <= now) {
      const std::size_t index = due.top().index;
      due.pop();
      return std::pair{index, true};
    }
    return std::nullopt;
  }

  void work(const std::shared_ptr<FleetCore>& self, std::size_t id) {
    std::uint64_t turns = 0;
    std::unique_lock lock(mutex);
    while (!stopping) {
      Clock::time_point now = Clock::now();
      const auto chosen = pick(now);
      if (!chosen) {
        // A pool larger than the fleet needs gives back its idle workers, never the last.
        if (retiring > 0) {
          --retiring;
          if (workers > 1) break;
        }
        // One idle worker keeps the time of the next due printer; the others sleep until
        // they are woken, so that a due time wakes one thread, not the whole pool.
        ++idle;
        dropStale();
        const bool keeper = !timeKept;
        if (keeper) timeKept = true;
        const Clock::time_point until =
            due.empty() || !keeper ? now + kIdleEnd : std::min(due.top().at, now + kIdleEnd);
        const bool woken = wake.wait_until(lock, until, [&] {
          return stopping || !ready.empty() || retiring > 0 ||
                 (keeper && !due.empty() && due.top().at <= Clock::now()) || (!keeper && !timeKept);
        });
        if (keeper) {
          timeKept = false;
          wake.notify_one();  // another idle worker keeps the time meanwhile
        }
        --idle;
        if (!woken && Clock::now() >= now + kIdleEnd && workers > 1) break;
        continue;
      }
      const auto [index, pollDue] = *chosen;
      slots[index].running = true;
      busySince[id] = now;
      ++busy;
      growIfNeeded(self, now);
      lock.unlock();

      // Every few turns, what this one spent: on the processor, waiting for one (a busy
      // machine, which more workers would not help), and the rest, waiting for the printer.
      const bool sample = ++turns % kSampleEvery == 0;
      const double cpu0 = sample ? threadCpuSeconds() : 0;
      const double queued0 = sample ? runQueueSeconds() : 0;
      try {
        pollers[index].turn(pollDue);
      } catch (...) {
        // Only the texts of a poll can throw here (out of memory): the printer keeps its
        // last snapshot and is polled again at its next turn.
      }
      const Clock::time_point end = Clock::now();
      const double wall = std::chrono::duration<double>(end - now).count();
      const double notWaiting =
          sample ? (threadCpuSeconds() - cpu0) + (runQueueSeconds() - queued0) : 0;

      lock.lock();
      --busy;
      busySince[id] = {};
      busyInWindow += std::chrono::duration<double>(end - std::max(now, windowStart)).count();
      if (sample && wall > 0)
        waitShare = 0.9 * waitShare + 0.1 * std::clamp((wall - notWaiting) / wall, 0.0, 1.0);
      Slot& slot = slots[index];
      slot.running = false;
      // Its interval after the start of this poll; after a poll that took longer than
      // the interval, a whole interval after its end, so that a slow printer does not
      // hold a worker for ever.
      slot.next = now + interval > end ? now + interval : end + interval;
      due.push({slot.next, index});
      // The time keeper waits for an earlier printer, or there is none yet.
      if (due.top().index == index) wake.notify_all();
      if (pollers[index].hasTasks() && !slot.queued) {
        slot.queued = true;
        ready.push_back(index);
        wake.notify_one();
      }
    }
    --workers;
    --live;
    busySince[id] = {};
    freeIds.push_back(id);
    finished.push_back(std::this_thread::get_id());
    ended.notify_all();
  }

  // The scheduler's watch: grows the pool when every worker is held and printers wait,
  // which no worker can notice then.
  void supervise(const std::shared_ptr<FleetCore>& self) {
    std::unique_lock lock(mutex);
    const auto tick = std::clamp<std::chrono::milliseconds>(
        interval / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    windowStart = Clock::now();
    while (!stopping) {
      supervisorWake.wait_for(lock, tick, [&] { return stopping; });
      if (stopping) break;
      const Clock::time_point now = Clock::now();
      growIfNeeded(self, now);
      if (now - windowStart >= shrinkWindow()) shrinkIfIdle(now);
      // Workers that have ended are joined here, off the lock, so that a pool that grows
      // and shrinks for days keeps no record of them.
      std::vector<std::thread> done;
      for (auto t = threads.begin(); t != threads.end();) {
        if (std::find(finished.begin(), finished.end(), t->get_id()) != finished.end()) {
          done.push_back(std::move(*t));
          t = threads.erase(t);
        } else {
          ++t;
        }
      }
      finished.clear();
      if (!done.empty()) {
        lock.unlock();
        for (auto& t : done) t.join();
        lock.lock();
      }
    }
    --live;
    ended.notify_all();
  }

  // The calling thread's time spent runnable but waiting for a processor, from the
  // scheduler's statistics; 0 where the kernel does not keep them.
  static double runQueueSeconds() {
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[96] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
    return double(waiting) / 1e9;
  }

  static double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  }

  // A printer whose actions wait: runs it at the next free worker.
  void schedule(std::size_t index) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      Slot& slot = slots[index];
      if (slot.running || slot.queued) return;
      slot.queued = true;
      ready.push_back(index);
    }
    wake.notify_all();
  }

  // A new printer, polled from now on: its first poll is due at once. A printer added
  // after stop() is refused its actions at once, as every other is.
  std::size_t add(PortRef ref) {
    std::lock_guard adding(addMutex);
    const std::size_t index = pollers.size();
    pollers.push(std::make_unique<Poller>(index, std::move(ref), *this));
    bool refused = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        refused = true;
      } else {
        Slot slot;
        slot.next = Clock::now();
        slots.push_back(slot);
        due.push({slot.next, index});
      }
    }
    if (refused) {
      pollers[index].refuseAll("the server is stopping");
    } else {
      wake.notify_all();
      changed(index);  // the streams send its card at once, as "starting"
    }
    return index;
  }

  // Publishing a poll (listener and change record) happens only before stop(), and
  // stop() waits for a publication under way, so that nothing is called after it.
  bool enterPublish() {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    ++publishing;
    return true;
  }
  void leavePublish() {
    {
      std::lock_guard lock(mutex);
      --publishing;
    }
    ended.notify_all();
  }

  bool stop(std::chrono::milliseconds grace) {
    {
      std::lock_guard lock(mutex);
      // A second stop does not wait again for the workers the first one abandoned.
      if (stopping) return live == 0;
      stopping = true;
    }
    wake.notify_all();
    supervisorWake.notify_all();
    {
      std::lock_guard lock(changeMutex);
      changeStopping = true;
    }
    changeCv.notify_all();
    pollers.forEach([](Poller& p) { p.refuseAll("the server is stopping"); });
    std::vector<std::thread> ending;
    bool all = false;
    {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return publishing == 0; });
      all = ended.wait_for(lock, grace, [&] { return live == 0; });
      ending.swap(threads);
    }
    for (auto& t : ending) {
      if (t.get_id() == std::this_thread::get_id() || !all)
        t.detach();  // still inside an exchange with its printer: left to end on its own
      else
        t.join();
    }
    return all;
  }

  void changed(std::size_t index) {
    {
      std::lock_guard lock(changeMutex);
      ++version;
      if (journal.empty()) journal.resize(std::max<std::size_t>(4096, 2 * pollers.size()));
      journal[version % journal.size()] = index;
    }
    changeCv.notify_all();
  }

  const std::chrono::milliseconds interval;
  const Clock::time_point started;
  std::size_t cores = 1;
  std::size_t maxWorkers = 1;
  PollerTable pollers;
  std::mutex addMutex;  // one add at a time

  struct Due {
    Clock::time_point at;
    std::size_t index;
    bool operator>(const Due& other) const { return at > other.at; }
  };
  struct Slot {
    bool running = false;  // a worker holds the printer
    bool queued = false;   // in `ready`
    Clock::time_point next;
  };
  mutable std::mutex mutex;
  std::condition_variable wake;            // the workers
  std::condition_variable supervisorWake;  // the supervisor, at stop() only
  std::condition_variable ended;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
  std::deque<std::size_t> ready;  // printers with actions waiting
  std::vector<Slot> slots;
  std::vector<Clock::time_point> busySince;  // by worker; empty while the worker is free
  std::vector<std::size_t> freeIds;          // places in busySince of workers that ended
  std::vector<std::thread::id> finished;     // workers that ended, to be joined
  std::size_t retiring = 0;                  // idle workers asked to end
  Clock::time_point windowStart;             // of the supervisor's watch of the pool's use
  double busyInWindow = 0;                   // seconds of turns in it that have ended
  std::size_t grownInWindow = 0;             // workers added in it
  std::vector<std::thread> threads;
  bool stopping = false;
  bool timeKept = false;    // an idle worker waits for the next due time
  std::size_t live = 0;     // threads running, the supervisor's included
  std::size_t workers = 0;  // of them, the workers
  std::size_t idle = 0;
  std::size_t busy = 0;
  std::size_t publishing = 0;
  double waitShare = 0;

  mutable std::mutex changeMutex;
  std::condition_variable changeCv;
  std::uint64_t version = 0;
  bool changeStopping = false;
  std::vector<std::size_t> journal;  // the printer of each recent change, by count
  std::shared_ptr<const Fleet::PollListener> listener;

  // What the pollers' packed texts are deflated against, by kind.
  TextDictionary identityDictionary;
  TextDictionary detailsDictionary;
};

}  // namespace detail

// --- Poller ---------------------------------------------------------------------------

struct Poller::Task {
  Action action;
  std::promise<ActionResult> done;
  bool answered = false;  // under the poller's mutex
};

namespace {

std::shared_ptr<const PollTexts> emptyTexts(std::size_t index, const PortRef& ref) {
  auto texts = std::allocate_shared<PollTexts>(TextPoolAllocator<PollTexts>());
  Snapshot none;
  const Json card = cardJson(index, ref, none);
  texts->card = card.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  texts->identity = std::make_shared<const PackedText>(PackedText::pack({"null"}, nullptr));
  texts->details =
      std::make_shared<const PackedText>(PackedText::pack({"null", "null", "null"}, nullptr));
  texts->metrics = printerMetrics(ref, none, card, 0, texts->metricsAt);
  return texts;
}

// The part of an identity that a card shows, with the shape cardJson reads: a poller
// keeps this between polls rather than the whole tree (whose text it keeps anyway).
Json cardIdentity(const Json& identity) {
  if (!identity.is_object()) return identity;
  Json kept = Json::object();
  for (const char* key : {"portDescription", "protocol", "protocolKind"})
    if (identity.contains(key)) kept[key] = identity[key];
  const auto description = identity.find("description");
  if (description == identity.end() || !description->is_object()) return kept;
  Json& into = kept["description"] = Json::object();
  const auto device = description->find("deviceCharacteristics");
  if (device != description->end() && device->is_object()) {
    Json& chars = into["deviceCharacteristics"] = Json::object();
    for (const char* key : {"firstText", "thirdText"})
      if (device->contains(key)) chars[key] = (*device)[key];
  }
  for (const char* list : {"inputSources", "outputBins"}) {
    const auto items = description->find(list);
    if (items == description->end() || !items->is_array()) continue;
    Json& out = into[list] = Json::array();
    for (const auto& item : *items) {
      Json entry = Json::object();
      if (item.is_object())
        for (const char* key : {"name", "capacity"})
          if (item.contains(key)) entry[key] = item[key];
      out.push_back(std::move(entry));
    }
  }
  return kept;
}

std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `value` as dumped() writes it, into `out`, whose room is kept from one use to the next:
// a poll's texts are written into a worker's own buffers, then copied once at their size.
void dumpInto(std::string& out, const Json& value) {
  out.clear();
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            nlohmann::json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

Json parsed(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json() : value;
}

}  // namespace

Poller::Poller(std::size_t index, PortRef ref, detail::FleetCore& core)
    : index_(index),
      ref_(std::move(ref)),
      core_(core),
      watchedSinceMs_(nowMs()),
      texts_(emptyTexts(index_, ref_)) {}

Poller::~Poller() { refuseAll("the server is stopping"); }

void Poller::refuseAll(const char* why) {
  std::lock_guard lock(mutex_);
  refusing_ = true;
  auto refuse = [&](const std::shared_ptr<Task>& task) {
    if (!task || task->answered) return;
    task->answered = true;
    task->done.set_value({nullptr, 503, why});
  };
  for (auto& task : tasks_) refuse(task);
  tasks_.clear();
  refuse(running_);  // its caller stops waiting; the worker's answer is dropped
}

bool Poller::hasTasks() const {
  std::lock_guard lock(mutex_);
  return !tasks_.empty() && !refusing_;
}

Snapshot Poller::summary() const {
  std::lock_guard lock(mutex_);
  return summary_;
}

std::shared_ptr<const PollTexts> Poller::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

Snapshot Poller::snapshot() const {
  Snapshot s;
  std::shared_ptr<const PollTexts> t;
  {
    std::lock_guard lock(mutex_);
    s = summary_;
    t = texts_;
  }
  s.identity = parsed(t->identityText());
  const auto details = t->details->unpackAll();
  s.status = parsed(details[0]);
  s.supplies = parsed(details[1]);
  s.panel = parsed(details[2]);
  return s;
}

std::uint64_t Poller::exchanges() const {
  return ref_.simulator ? ref_.simulator->exchangeCount() : 0;
}

std::pair<std::uint64_t, std::shared_ptr<const PooledText>> Poller::cardText() const {
  std::shared_ptr<const PollTexts> t = texts();
  // The card's text lives as long as the texts it belongs to.
  return {t->version, std::shared_ptr<const PooledText>(t, &t->card)};
}

std::future<ActionResult> Poller::submit(Action action) {
  auto task = std::make_shared<Task>();
  task->action = std::move(action);
  std::future<ActionResult> result = task->done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (refusing_) {
      task->answered = true;
      task->done.set_value({nullptr, 503, "the server is stopping"});
      return result;
    }
    tasks_.push_back(std::move(task));
  }
  core_.schedule(index_);
  return result;
}

Printer* Poller::ensurePrinter(std::string* error) {
  if (printer_) return printer_.get();
  auto printer = std::make_unique<Printer>(IString(ref_.server.c_str()), IString(ref_.port.c_str()),
                                           ZoPrtObj::netAccessNone, 0);
  const std::uint32_t result = printer->bidiInitialize(0);
  if (result != 0) {
    *error = OperationFailed("bidiInitialize", result).what();
    std::string misconfigured;  // stays empty unless the configuration is the cause
    // Adds a cause the message does not hold yet.
    auto add = [&](const std::string& cause) {
      if (!cause.empty() && error->find(cause) == std::string::npos) *error += ": " + cause;
    };
    if (result == PRT_ERROR_UNKNOWN_PORT) {
      add("no printer is attached to the port");
    } else if (result == spooler::kPortConfigInvalid || result == spooler::kConverterMissing ||
               result == spooler::kConverterOpenFailed) {
      // The configured backend could not be opened: the spooler says why (never a secret).
      const spooler::PortFailure failure = spooler::lastPortFailure(ref_.server, ref_.port);
      add(visibleText(std::string_view(failure.message)));
      std::string cause = visibleText(std::string_view(failure.message));
      if (failure.converterCode != 0)
        if (const char* text = spooler::portResultText(failure.converterCode)) {
          add(text);
          cause += cause.empty() ? text : std::string(": ") + text;
        }
      if (cause.empty())
        if (const char* text = spooler::portResultText(result)) cause = text;
      misconfigured = cause;
    } else if (const char* text = spooler::portResultText(result)) {
      add(text);
    }
    misconfigured_ = std::move(misconfigured);
    return nullptr;
  }
  Json identity;
  try {
    identity = infoJson(*printer, ref_.server, ref_.port);
  } catch (const std::exception& e) {
    *error = errorText(e);
    misconfigured_.clear();  // the port opened: its configuration is good
    return nullptr;
  }
  identityText_ = std::make_shared<const std::string>(dumped(identity));
  identity_ = dumped(cardIdentity(identity));
  misconfigured_.clear();
  printer_ = std::move(printer);
  return printer_.get();
}

void Poller::turn(bool pollDue) {
  bool acted = false;
  for (int n = 0; n < detail::FleetCore::kActionsPerTurn; ++n) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || refusing_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = task;
    }
    ActionResult result;
    try {
      std::string error;
      Printer* printer = ensurePrinter(&error);
      if (printer == nullptr) throw HttpError(502, error);
      result.value = task->action(*printer);
    } catch (const HttpError& e) {
      result = {nullptr, e.status, e.what()};
    } catch (const std::exception& e) {
      result = {nullptr, 502, e.what()};
    }
    acted = true;
    std::lock_guard lock(mutex_);
    running_.reset();
    if (!task->answered) {
      task->answered = true;
      task->done.set_value(std::move(result));
    }
  }
  // A poll after the actions, so that the pages show their effect at once.
  if (pollDue || acted) poll();
}

void Poller::poll() {
  const Clock::time_point start = Clock::now();
  std::string error;
  Snapshot full;
  bool ok = false;
  if (Printer* printer = ensurePrinter(&error)) {
    try {
      // What the printer names (supplies, inputs, counters) through zo::Printer, beside the
      // library's condition lists; the numbered supplies come from the same lists.
      zo::Printer view = zo::Printer::borrow(*printer);
      full.status = zoprt::statusJson(*printer, view);
      full.supplies = suppliesJson(full.status);
      // A printer without a protocol has no panel (the foreign model answers the panel
      // commands as unknown); its card shows none rather than failing the poll.
      if (printer->protocolKindValue() != 0) full.panel = zoprt::panelJson(*printer);
      ok = true;
    } catch (const std::exception& e) {
      error = errorText(e);
    }
    // A port that the spooler no longer knows is initialised afresh next time.
    if (!ok && error.find("result 1801 ") != std::string::npos) printer_.reset();
  }
  {
    std::lock_guard lock(mutex_);
    const Snapshot& before = summary_;
    full.polls = before.polls + 1;
    full.failedPolls = before.failedPolls + (ok ? 0 : 1);
  }
  full.polled = true;
  full.available = ok;
  full.error = ok ? std::string() : error;
  full.identity = parsed(identity_);  // what the card shows of it
  full.misconfigured = misconfigured_;
  if (!ok) {
    // A failed poll keeps what the last good one read, as the card showed it.
    const std::shared_ptr<const PollTexts> before = texts();
    full.status = parsed(before->statusText());
    full.supplies = parsed(before->suppliesText());
    full.panel = parsed(before->panelText());
  }
  full.lastPollSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  full.polledAtMs = nowMs();
  publish(std::move(full), start);
}

void Poller::publish(Snapshot&& full, const Clock::time_point&) {
  // A poll that ends after stop() (one abandoned inside its exchange, say) is dropped
  // whole: the snapshot, the listener and the streams all stay at the polls before.
  if (!core_.enterPublish()) return;
  struct Leave {
    detail::FleetCore& core;
    ~Leave() { core.leavePublish(); }
  } leave{core_};
  // What is kept comes from the text pool, apart from the poll's temporaries.
  auto texts = std::allocate_shared<PollTexts>(TextPoolAllocator<PollTexts>());
  const Json card = cardJson(index_, ref_, full);
  // The worker's buffers for this poll's texts; what is kept is copied out at its size.
  thread_local std::string cardText, status, supplies, panel;
  dumpInto(cardText, card);
  texts->card = cardText;
  // The identity of a new initialisation is packed once, for all the polls it serves.
  if (identityText_) {
    identityPacked_ = std::make_shared<const PackedText>(
        PackedText::pack({*identityText_}, core_.identityDictionary.get(*identityText_)));
    identityText_.reset();
  }
  texts->identity = identityPacked_ ? identityPacked_ : texts_->identity;
  {
    dumpInto(status, full.status);
    dumpInto(supplies, full.supplies);
    dumpInto(panel, full.panel);
    // A printer at rest reports the same from poll to poll: its packed texts are kept.
    std::size_t digest = 0;
    for (const std::string* text : {&status, &supplies, &panel})
      for (const std::size_t part : {std::hash<std::string>{}(*text), text->size()})
        digest ^= part + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
    if (!details_ || digest != detailsDigest_) {
      details_ = std::make_shared<const PackedText>(
          PackedText::pack({status, supplies, panel}, core_.detailsDictionary.get(status)));
      detailsDigest_ = digest;
    }
  }
  texts->details = details_;
  texts->metrics = printerMetrics(ref_, full, card, exchanges(), texts->metricsAt);
  {
    std::lock_guard lock(mutex_);
    texts->version = texts_->version + 1;
    texts_ = std::move(texts);
    summary_.polled = full.polled;
    summary_.available = full.available;
    summary_.error = full.error;
    summary_.polls = full.polls;
    summary_.failedPolls = full.failedPolls;
    summary_.lastPollSeconds = full.lastPollSeconds;
    summary_.polledAtMs = full.polledAtMs;
    summary_.misconfigured = full.misconfigured;
  }
  std::shared_ptr<const Fleet::PollListener> listener;
  {
    std::lock_guard lock(core_.changeMutex);
    listener = core_.listener;
  }
  if (listener && *listener) {
    // The listener sees the whole identity, which the poller keeps only as text.
    if (identityPacked_) full.identity = parsed(identityPacked_->unpack());
    try {
      (*listener)(ref_, full);
    } catch (...) {
      // A listener must not throw; one that does loses only its own record of the poll.
    }
  }
  core_.changed(index_);
}

// --- Fleet ----------------------------------------------------------------------------

Fleet::Fleet(std::vector<PortRef> ports, std::chrono::milliseconds interval, PoolLimits limits)
    : core_(std::make_shared<detail::FleetCore>(interval, limits)) {
  for (std::size_t i = 0; i < ports.size(); ++i)
    core_->pollers.push(std::make_unique<Poller>(i, std::move(ports[i]), *core_));
  core_->start(core_);
}

Fleet::~Fleet() { stop(); }

std::size_t Fleet::size() const { return core_->pollers.size(); }

Poller* Fleet::find(std::size_t index) {
  return index < core_->pollers.size() ? &core_->pollers[index] : nullptr;
}

Poller& Fleet::at(std::size_t index) {
  if (index >= core_->pollers.size()) throw std::out_of_range("no such printer");
  return core_->pollers[index];
}

std::size_t Fleet::add(PortRef port) { return core_->add(std::move(port)); }

void Fleet::setPollListener(std::function<void(const PortRef&, const Snapshot&)> listener) {
  auto shared = std::make_shared<const PollListener>(std::move(listener));
  std::lock_guard lock(core_->changeMutex);
  core_->listener = std::move(shared);
}

void Fleet::changed() { core_->changed(std::numeric_limits<std::size_t>::max()); }

std::uint64_t Fleet::version() const {
  std::lock_guard lock(core_->changeMutex);
  return core_->version;
}

std::uint64_t Fleet::waitChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->changeMutex);
  core_->changeCv.wait_for(lock, timeout,
                           [&] { return core_->changeStopping || core_->version != seen; });
  return core_->version;
}

std::uint64_t Fleet::changesSince(std::uint64_t seen, std::vector<std::size_t>& printers,
                                  bool* complete) const {
  std::lock_guard lock(core_->changeMutex);
  const std::uint64_t now = core_->version;
  const auto& journal = core_->journal;
  *complete = now - seen <= journal.size();
  if (!*complete) return now;
  for (std::uint64_t s = seen + 1; s <= now; ++s) {
    const std::size_t index = journal[s % journal.size()];
    if (index < core_->pollers.size()) printers.push_back(index);
  }
  std::sort(printers.begin(), printers.end());
  printers.erase(std::unique(printers.begin(), printers.end()), printers.end());
  return now;
}

bool Fleet::stop(std::chrono::milliseconds grace) { return core_->stop(grace); }

bool Fleet::stopping() const {
  std::lock_guard lock(core_->changeMutex);
  return core_->changeStopping;
}

Json Fleet::card(std::size_t index) { return parsed(at(index).texts()->card); }

std::uint64_t Fleet::totalExchanges() const {
  std::uint64_t total = 0;
  core_->pollers.forEach([&](const Poller& p) { total += p.exchanges(); });
  return total;
}

std::uint64_t Fleet::totalPolls() const {
  std::uint64_t total = 0;
  core_->pollers.forEach([&](const Poller& p) { total += p.summary().polls; });
  return total;
}

Fleet::PoolState Fleet::poolState() const {
  PoolState state;
  {
    std::lock_guard lock(core_->mutex);
    state.workers = core_->workers;
    state.maxWorkers = core_->maxWorkers;
    state.busy = core_->busy;
    state.waitShare = core_->waitShare;
  }
  const std::int64_t now = nowMs();
  std::int64_t oldest = now;
  core_->pollers.forEach([&](const Poller& p) {
    const Snapshot s = p.summary();
    oldest = std::min(oldest, s.polled ? s.polledAtMs : p.watchedSinceMs());
  });
  state.oldestSnapshot = std::chrono::milliseconds(now - oldest);
  return state;
}

}  // namespace zoprt::serve
