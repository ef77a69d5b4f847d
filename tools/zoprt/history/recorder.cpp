#include "recorder.hpp"

#include <algorithm>
#include <functional>

namespace zoprt::history {

namespace {

// Supply levels come as conditions of their own on every poll (category 9); the supplies
// list records them, so they are not intervals.
constexpr int kSupplyLevelCategory = 9;

void append(Batch& into, Batch&& from) {
  for (auto& p : from.printers) {
    auto it = std::find_if(into.printers.begin(), into.printers.end(),
                           [&](const PrinterSeen& q) { return q.printer == p.printer; });
    if (it == into.printers.end()) {
      into.printers.push_back(std::move(p));
    } else {
      it->lastPollMs = std::max(it->lastPollMs, p.lastPollMs);
      if (!p.name.empty()) it->name = std::move(p.name);
    }
  }
  auto move = [](auto& to, auto& what) {
    to.insert(to.end(), std::make_move_iterator(what.begin()), std::make_move_iterator(what.end()));
  };
  move(into.counters, from.counters);
  move(into.supplies, from.supplies);
  move(into.intervals, from.intervals);
}

std::optional<std::int64_t> integerOf(const Json& j) {
  if (j.is_number_integer() || j.is_number_unsigned()) return j.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

Recorder::Recorder(StoreOpener open, std::string description, RecorderOptions options)
    : open_(std::move(open)), options_(options), description_(std::move(description)) {
  health_.store = description_;
  writer_ = std::thread([this] { run(); });
}

Recorder::Recorder(std::unique_ptr<Store> store, RecorderOptions options)
    : store_(std::move(store)), options_(options), description_(store_->description()) {
  // A store given open is kept for good (there is nothing to open it again with); its
  // intervals left open by an earlier run are closed at the first write that works.
  health_.store = description_;
  writer_ = std::thread([this] { run(); });
}

bool Recorder::ensureStore(std::string* error) {
  if (store_ && !openedOnce_) {
    try {
      store_->closeOpenIntervals();
      openedOnce_ = true;
    } catch (const std::exception& e) {
      *error = e.what();
      return false;
    }
  }
  if (store_) return true;
  try {
    auto store = open_();
    // Intervals left open by a collector that stopped (or was killed) end at its last poll;
    // only at the first opening, since later the open ones are this recorder's own.
    if (!openedOnce_) store->closeOpenIntervals();
    openedOnce_ = true;
    store_ = std::move(store);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

void Recorder::queuePrinter(const PrinterKey& printer, const PrinterState& state) {
  auto [it, added] = queuedPrinter_.try_emplace(printer, queue_.printers.size());
  if (added) {
    queue_.printers.push_back({printer, state.name, state.lastPollMs});
  } else {
    auto& seen = queue_.printers[it->second];
    seen.lastPollMs = std::max(seen.lastPollMs, state.lastPollMs);
    seen.name = state.name;
  }
}

void Recorder::endOpenIntervals() {
  std::lock_guard lock(mutex_);
  // Nothing is known after the last poll: what is open ends there.
  for (auto& [printer, state] : printers_) {
    if (state.open.empty()) continue;
    for (const auto& [key, name] : state.open)
      queue_.intervals.push_back({printer, key, name, state.lastPollMs, false});
    state.open.clear();
    queuePrinter(printer, state);
  }
}

Recorder::~Recorder() {
  endOpenIntervals();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void Recorder::poll(const PollFacts& facts) {
  std::lock_guard lock(mutex_);
  PrinterState& state = printers_[facts.printer];
  if (!facts.name.empty()) state.name = facts.name;
  const std::size_t before = queue_.rows();

  auto openInterval = [&](const IntervalKey& key, const std::string& name) {
    if (state.open.contains(key)) return;
    state.open.emplace(key, name);
    queue_.intervals.push_back({facts.printer, key, name, facts.atMs, true});
  };
  auto closeIf = [&](const std::function<bool(const IntervalKey&)>& which) {
    for (auto it = state.open.begin(); it != state.open.end();) {
      if (which(it->first)) {
        queue_.intervals.push_back({facts.printer, it->first, it->second, facts.atMs, false});
        it = state.open.erase(it);
      } else {
        ++it;
      }
    }
  };

  if (!facts.available) {
    // Nothing is known of the conditions while the printer does not answer: they end
    // here, and the unreachable period begins.
    closeIf([](const IntervalKey& k) { return k.kind == kCondition; });
    openInterval({kUnreachable, 0, 0, 0}, "unreachable");
  } else {
    closeIf([](const IntervalKey& k) { return k.kind == kUnreachable; });
    static const Json kNothing;
    const Json& status = facts.status ? *facts.status : kNothing;  // not a copy
    // Counters: only a value the printer reported, and only when it changed.
    if (status.is_object() && status.contains("pageCounts") && status["pageCounts"].is_object())
      for (const auto& [counter, item] : status["pageCounts"].items()) {
        const auto value = item.is_object() && item.contains("value")
                               ? integerOf(item["value"])
                               : std::optional<std::int64_t>();
        if (!value) continue;
        auto it = state.counters.find(counter);
        if (it != state.counters.end() && it->second == *value) continue;
        state.counters[counter] = *value;
        queue_.counters.push_back({facts.printer, counter, facts.atMs, *value});
      }
    std::optional<std::int64_t> pages;
    if (auto it = state.counters.find("pageCount1"); it != state.counters.end()) pages = it->second;
    if (facts.supplies && facts.supplies->is_array())
      for (const auto& item : *facts.supplies) {
        if (!item.is_object()) continue;
        const auto number = integerOf(item.value("supply", Json()));
        const auto level = integerOf(item.value("level", Json()));
        if (!number || !level) continue;
        const int supply = static_cast<int>(*number);
        auto it = state.supplies.find(supply);
        if (it != state.supplies.end() && it->second == *level) continue;
        state.supplies[supply] = static_cast<int>(*level);
        queue_.supplies.push_back(
            {facts.printer, supply, facts.atMs, static_cast<int>(*level), pages});
      }
    // Conditions: those reported now; one that is no longer reported has ended.
    std::set<IntervalKey> now;
    if (status.is_object() && status.contains("alerts") && status["alerts"].is_array())
      for (const auto& a : status["alerts"]) {
        if (!a.is_object()) continue;
        const auto alert = integerOf(a.value("alert", Json()));
        const auto parameter = integerOf(a.value("parameter", Json()));
        const auto category = integerOf(a.value("category", Json()));
        if (!alert || !parameter || !category || *category == kSupplyLevelCategory) continue;
        IntervalKey key{kCondition, static_cast<int>(*alert), *parameter,
                        static_cast<int>(*category)};
        now.insert(key);
        std::string name = a.value("message", std::string());
        if (name.empty()) name = "alert " + std::to_string(*alert);
        openInterval(key, name);
      }
    closeIf([&](const IntervalKey& k) { return k.kind == kCondition && !now.contains(k); });
  }

  // Every poll moves the printer's last poll on, so that an interval left open by a
  // stopped collector can be closed where its knowledge ended.
  state.lastPollMs = std::max(state.lastPollMs, facts.atMs);
  queuePrinter(facts.printer, state);
  latestPollMs_ = std::max(latestPollMs_, facts.atMs);
  if (queue_.rows() > options_.maxQueuedRows && queue_.rows() > before) dropOldest();
}

void Recorder::dropOldest() {
  // The oldest counter and supply readings go first; intervals are few and keep the
  // opening and closing of conditions in step.
  const std::size_t excess = queue_.rows() - options_.maxQueuedRows;
  std::size_t dropped = std::min(excess, queue_.counters.size());
  queue_.counters.erase(queue_.counters.begin(),
                        queue_.counters.begin() + static_cast<std::ptrdiff_t>(dropped));
  const std::size_t more = std::min(excess - dropped, queue_.supplies.size());
  queue_.supplies.erase(queue_.supplies.begin(),
                        queue_.supplies.begin() + static_cast<std::ptrdiff_t>(more));
  health_.rowsDropped += dropped + more;
}

bool Recorder::writeQueued(std::unique_lock<std::mutex>& lock) {
  flushRequested_ = false;
  if (queue_.empty()) {
    ++flushGeneration_;
    written_.notify_all();
    return true;
  }
  Batch batch = std::move(queue_);
  queue_ = Batch();
  queuedPrinter_.clear();
  const std::int64_t latest = latestPollMs_;
  writing_ = true;
  lock.unlock();
  std::string error;
  if (ensureStore(&error)) try {
      store_->write(batch);
    } catch (const std::exception& e) {
      error = e.what();
      // Opened afresh for the next try (a lost server connection), when it can be.
      if (open_) store_.reset();
    }
  // Retention once a day of the polls' clock, after a successful write.
  bool retention = false;
  if (error.empty() && dayStartMs(latest) != retentionDay_) {
    retention = true;
    try {
      store_->applyRetention(latest - std::int64_t{options_.retentionDays} * 86'400'000);
    } catch (const std::exception& e) {
      if (options_.log) *options_.log << "zoprt: history: retention failed: " << e.what() << "\n";
    }
  }
  lock.lock();
  writing_ = false;
  if (retention) retentionDay_ = dayStartMs(latest);
  const bool ok = error.empty();
  if (ok) {
    if (!health_.writable && options_.log)
      *options_.log << "zoprt: history: the store " << description_
                    << " takes writes again; caught up\n";
    health_.writable = true;
    health_.error.clear();
    ++health_.batchesWritten;
    health_.rowsWritten += batch.rows();
  } else {
    if (health_.writable && options_.log)
      *options_.log << "zoprt: history: cannot write to " << description_ << ": " << error
                    << " (polling goes on; the rows are kept and written when it can)\n";
    health_.writable = false;
    health_.error = error;
    // The failed batch goes back in front of what came since.
    Batch newer = std::move(queue_);
    queue_ = std::move(batch);
    append(queue_, std::move(newer));
    queuedPrinter_.clear();
    for (std::size_t i = 0; i < queue_.printers.size(); ++i)
      queuedPrinter_[queue_.printers[i].printer] = i;
    if (queue_.rows() > options_.maxQueuedRows) dropOldest();
  }
  lastFlushOk_ = ok;
  ++flushGeneration_;
  written_.notify_all();
  return ok;
}

void Recorder::run() {
  std::unique_lock lock(mutex_);
  {
    // Open at once, so that a store that cannot be opened is reported before the first
    // batch and open intervals of an earlier run are closed before new ones are written.
    lock.unlock();
    std::string error;
    const bool opened = ensureStore(&error);
    lock.lock();
    if (!opened) {
      health_.writable = false;
      health_.error = error;
      if (options_.log)
        *options_.log << "zoprt: history: " << (store_ ? "cannot write to " : "cannot open ")
                      << description_ << ": " << error
                      << " (polling goes on; the rows are kept and written when it can)\n";
    }
  }
  for (;;) {
    const auto wait = health_.writable ? options_.flushInterval : options_.retryInterval;
    wake_.wait_for(lock, wait, [&] { return stopping_ || flushRequested_; });
    const bool stop = stopping_;
    writeQueued(lock);
    if (stop) return;
  }
}

bool Recorder::flush() {
  std::unique_lock lock(mutex_);
  // A write under way took its queue before this call: wait for the one after it.
  const std::uint64_t target = flushGeneration_ + (writing_ ? 2 : 1);
  flushRequested_ = true;
  wake_.notify_all();
  written_.wait(lock, [&] { return flushGeneration_ >= target; });
  return lastFlushOk_;
}

RecorderHealth Recorder::health() const {
  std::lock_guard lock(mutex_);
  RecorderHealth h = health_;
  h.queuedRows = queue_.rows();
  return h;
}

}  // namespace zoprt::history
