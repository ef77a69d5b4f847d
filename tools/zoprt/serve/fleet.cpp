#include "fleet.hpp"

#include <spooler/prtbidi.h>

#include <array>
#include <spooler/port_config.hpp>

#include "../output.hpp"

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
  card["supplies"] = s.supplies.is_array() ? s.supplies : Json::array();

  // Trays: the description's sources by number, with the state the input list gives.
  Json trays = Json::array();
  const Json sources = description.is_object() ? description["inputSources"] : Json::array();
  std::size_t number = 0;
  for (const auto& source : sources) {
    ++number;
    Json tray = {{"source", number},
                 {"name", source.value("name", "")},
                 {"capacity", source.value("capacity", 0u)},
                 {"state", nullptr},
                 {"empty", false}};
    if (s.status.is_object())
      for (const auto& a : s.status["input"]["alerts"]) {
        if (a["source"] != number) continue;
        if (a["alert"] == 6113) tray["empty"] = true;
        if (a.contains("state")) tray["state"] = a["state"];
      }
    trays.push_back(tray);
  }
  card["trays"] = trays;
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

// --- Poller ---------------------------------------------------------------------------

Poller::Poller(std::size_t index, PortRef ref, std::chrono::milliseconds interval, Fleet& fleet)
    : index_(index), ref_(std::move(ref)), interval_(interval), fleet_(fleet) {
  worker_ = std::thread([this] { run(); });
}

Poller::~Poller() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // Actions still queued are refused, so that no caller waits for them.
  for (auto& task : tasks_) task->done.set_value({nullptr, 503, "the server is stopping"});
}

Snapshot Poller::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

std::uint64_t Poller::exchanges() const {
  return ref_.simulator ? ref_.simulator->exchangeCount() : 0;
}

std::pair<std::uint64_t, std::shared_ptr<const std::string>> Poller::cardText() const {
  std::lock_guard lock(mutex_);
  if (!cardText_)
    return {0, std::make_shared<const std::string>(cardJson(index_, ref_, snapshot_).dump())};
  return {cardVersion_, cardText_};
}

std::future<ActionResult> Poller::submit(Action action) {
  auto task = std::make_shared<Task>();
  task->action = std::move(action);
  std::future<ActionResult> result = task->done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      task->done.set_value({nullptr, 503, "the server is stopping"});
      return result;
    }
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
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
    {
      std::lock_guard lock(mutex_);
      snapshot_.misconfigured = std::move(misconfigured);
    }
    return nullptr;
  }
  Json identity;
  try {
    identity = infoJson(*printer, ref_.server, ref_.port);
  } catch (const std::exception& e) {
    *error = errorText(e);
    std::lock_guard lock(mutex_);
    snapshot_.misconfigured.clear();  // the port opened: its configuration is good
    return nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    snapshot_.identity = std::move(identity);
    snapshot_.misconfigured.clear();
  }
  printer_ = std::move(printer);
  return printer_.get();
}

void Poller::poll() {
  const Clock::time_point start = Clock::now();
  std::string error;
  Json status;
  Json supplies;
  Json panel;
  bool ok = false;
  if (Printer* printer = ensurePrinter(&error)) {
    try {
      status = zoprt::statusJson(*printer);
      supplies = suppliesJson(*printer);
      // A printer without a protocol has no panel (the foreign model answers the panel
      // commands as unknown); its card shows none rather than failing the poll.
      if (printer->protocolKindValue() != 0) panel = zoprt::panelJson(*printer);
      ok = true;
    } catch (const std::exception& e) {
      error = errorText(e);
    }
    // A port that the spooler no longer knows is initialised afresh next time.
    if (!ok && error.find("result 1801 ") != std::string::npos) printer_.reset();
  }
  {
    std::lock_guard lock(mutex_);
    Snapshot& s = snapshot_;
    s.polled = true;
    s.available = ok;
    s.error = ok ? std::string() : error;
    if (ok) {
      s.status = std::move(status);
      s.supplies = std::move(supplies);
      s.panel = std::move(panel);
    }
    ++s.polls;
    if (!ok) ++s.failedPolls;
    s.lastPollSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.polledAtMs = nowMs();
    cardText_ = std::make_shared<const std::string>(
        cardJson(index_, ref_, s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    ++cardVersion_;
  }
  fleet_.changed();
}

void Poller::run() {
  Clock::time_point due = Clock::now();
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_until(lock, due, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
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
      task->done.set_value(std::move(result));
    }
    // A poll after every action, so that the pages show its effect at once.
    if (task || Clock::now() >= due) {
      poll();
      due = Clock::now() + interval_;
    }
  }
}

// --- Fleet ----------------------------------------------------------------------------

Fleet::Fleet(std::vector<PortRef> ports, std::chrono::milliseconds interval) {
  pollers_.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i)
    pollers_.push_back(std::make_unique<Poller>(i, std::move(ports[i]), interval, *this));
}

Fleet::~Fleet() {
  stop();
  pollers_.clear();
}

void Fleet::changed() {
  {
    std::lock_guard lock(mutex_);
    ++version_;
  }
  cv_.notify_all();
}

std::uint64_t Fleet::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::uint64_t Fleet::waitChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return stopping_ || version_ != seen; });
  return version_;
}

void Fleet::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

bool Fleet::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

Json Fleet::card(std::size_t index) {
  Poller& poller = at(index);
  return cardJson(index, poller.ref(), poller.snapshot());
}

std::uint64_t Fleet::totalExchanges() const {
  std::uint64_t total = 0;
  for (const auto& p : pollers_) total += p->exchanges();
  return total;
}

std::uint64_t Fleet::totalPolls() const {
  std::uint64_t total = 0;
  for (const auto& p : pollers_) total += p->snapshot().polls;
  return total;
}

}  // namespace zoprt::serve
