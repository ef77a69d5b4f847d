/*
 * Answers the dashboard's history requests and turns each printer poll into facts for the
 * recorder. Data flows two ways: the listener passes polls through pollFacts to the recorder,
 * while the routes turn a request into a printer key and a time span, run a report on the separate
 * reading store through read(), and send the result as JSON. Bad parameters and store failures
 * travel as exceptions to one wrapper, which picks the HTTP status. The closures hold the fleet,
 * this object and its recorder by reference or pointer, so these must outlive the server's
 * handlers and the fleet's polling.
 */
#include "history_view.hpp"

#include <httplib.h>

#include <charconv>
#include <chrono>

#include "../output.hpp"

namespace zoprt::serve {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void sendJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump()
  // would throw on such bytes, and one odd string from a device would cost the whole answer.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, Json{{"error", visibleText(std::string_view(message))}}, status);
}

// ?days=N, 1 to 3660, default 30.
int daysParameter(const httplib::Request& req) {
  if (!req.has_param("days")) return 30;
  const std::string text = req.get_param_value("days");
  int days = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
  // from_chars stops at the first character that is not part of the number, so the end check is
  // what refuses "7d". An empty value fails through ec, as does one too large for int; only a
  // missing parameter gets the default.
  if (ec != std::errc() || end != text.data() + text.size() || days < 1 || days > 3660)
    throw HttpError(400, "days must be a number from 1 to 3660");
  return days;
}

// ?from=&to= as the reports take them; default the last 30 days.
std::pair<std::int64_t, std::int64_t> periodParameters(const httplib::Request& req) {
  const std::int64_t now = nowMs();
  std::int64_t to = now;
  // 29 and not 30, because today counts as a day: the span is 29 full days plus today so far.
  std::int64_t from = history::dayStartMs(now) - 29 * kDayMs;
  if (req.has_param("from")) {
    const auto t = history::parseTime(req.get_param_value("from"));
    if (!t) throw HttpError(400, "from must be a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SSZ");
    from = *t;
  }
  if (req.has_param("to")) {
    // The text is kept because its length tells the two forms apart: 10 characters is a date, and
    // its end moves to the last millisecond of that day, 86,399,999 ms after its start. Both ends
    // of the period are thus inclusive.
    const std::string text = req.get_param_value("to");
    const auto t = history::parseTime(text);
    if (!t) throw HttpError(400, "to must be a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SSZ");
    // A date names the whole day.
    to = text.size() == 10 ? *t + kDayMs - 1 : *t;
  }
  // This also catches a lone "to" that lies before the default start, such as a date two months
  // ago: an older period needs "from" as well. Equal ends pass.
  if (from > to) throw HttpError(400, "from lies after to");
  return {from, to};
}

}  // namespace

// The result points into the snapshot for status and supplies instead of copying them, so it must
// not be used after the snapshot is gone.
history::PollFacts pollFacts(const PortRef& ref, const Snapshot& s) {
  history::PollFacts facts;
  facts.printer = {ref.server, ref.port};
  const Json& id = s.identity;
  // The checks must come in this order: contains() guards the const operator[], which must not be
  // used with a missing key, and value() throws on anything but an object. If a check fails, the
  // name keeps its default.
  if (id.is_object() && id.contains("description") && id["description"].is_object()) {
    const Json& device = id["description"].value("deviceCharacteristics", Json());
    if (device.is_object()) facts.name = device.value("firstText", "");
  }
  facts.available = s.available;
  facts.status = &s.status;
  facts.supplies = &s.supplies;
  facts.atMs = s.polledAtMs;
  return facts;
}

DashboardHistory::DashboardHistory(const history::StoreConfig& config, std::ostream* log) {
  history::RecorderOptions options;
  options.retentionDays = config.retentionDays;
  options.log = log;
  location_ = config.location;
  // The factory captures its own copy of the location, since it runs after the constructor's
  // config may be gone. The fallback to the default path applies to the second argument alone;
  // openStore gets the configured text even when it is empty.
  recorder_ = std::make_unique<history::Recorder>(
      [location = config.location] { return history::openStore(location); },
      history::maskedLocation(config.location.empty() ? history::defaultStorePath()
                                                      : config.location),
      options);
}

Fleet::PollListener DashboardHistory::listener() {
  return [recorder = recorder_.get()](const PortRef& ref, const Snapshot& snapshot) {
    recorder->poll(pollFacts(ref, snapshot));
  };
}

Json DashboardHistory::healthJson() const {
  // Asks the recorder alone and takes no readMutex_, so this answer does not wait behind a long
  // report.
  const history::RecorderHealth h = recorder_->health();
  return {{"enabled", true},
          {"store", h.store},
          {"writable", h.writable},
          {"error", h.error},
          {"queuedRows", h.queuedRows},
          {"batchesWritten", h.batchesWritten},
          {"rowsWritten", h.rowsWritten},
          {"rowsDropped", h.rowsDropped}};
}

void DashboardHistory::addRoutes(httplib::Server& http, Fleet& fleet) {
  auto printerOf = [&fleet](const httplib::Request& req) {
    std::size_t index = 0;
    const std::string text = req.matches[1].str();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    // N is a position in the fleet counted from 0: with three printers, 0 to 2 are valid and 3
    // gives 404. The route pattern lets only digits through, but a number too large for size_t
    // still fails here.
    if (ec != std::errc() || end != text.data() + text.size() || index >= fleet.size())
      throw HttpError(404, "no such printer");
    const PortRef& ref = fleet.at(index).ref();
    return history::PrinterKey{ref.server, ref.port};
  };
  // Every route answers a store that cannot be read with 503 and the reason.
  auto guarded = [](auto handler) {
    return [handler](const httplib::Request& req, httplib::Response& res) {
      try {
        handler(req, res);
      } catch (const HttpError& e) {
        sendError(res, e.status, e.what());
      } catch (const history::StoreError& e) {
        sendError(res, 503, e.what());
      }
    };
  };
  http.Get("/api/history", guarded([this](const httplib::Request&, httplib::Response& res) {
             sendJson(res, healthJson());
           }));
  http.Get(
      "/api/history/highlights", guarded([this](const httplib::Request&, httplib::Response& res) {
        // read() returns the finished Json and drops its lock before sendJson runs, so a slow
        // serialization does not hold up other reads.
        sendJson(res, read([](history::Store& s) { return history::fleetHighlights(s, nowMs()); }));
      }));
  http.Get(R"(/api/history/printers/(\d+)/supplies)",
           guarded([this, printerOf](const httplib::Request& req, httplib::Response& res) {
             const auto key = printerOf(req);
             const std::int64_t since = nowMs() - std::int64_t{daysParameter(req)} * kDayMs;
             sendJson(res, read([&](history::Store& s) {
                        Json out = history::supplySeries(s, key, since);
                        // Built inside the same read() call, so series and forecast come from one
                        // store under one lock. The forecast does not depend on the requested
                        // days.
                        out["forecast"] = history::suppliesReport(s, nowMs(), key)["supplies"];
                        return out;
                      }));
           }));
  http.Get(R"(/api/history/printers/(\d+)/pages)",
           guarded([this, printerOf](const httplib::Request& req, httplib::Response& res) {
             const auto key = printerOf(req);
             const std::int64_t now = nowMs();
             // Counts calendar days, today included: days=1 starts at the beginning of today,
             // days=7 six days earlier.
             const std::int64_t from =
                 history::dayStartMs(now) - (std::int64_t{daysParameter(req)} - 1) * kDayMs;
             sendJson(res, read([&](history::Store& s) {
                        return history::pagesReport(s, from, now, key);
                      }));
           }));
  http.Get(R"(/api/history/printers/(\d+)/alerts)",
           guarded([this, printerOf](const httplib::Request& req, httplib::Response& res) {
             const auto key = printerOf(req);
             const std::int64_t now = nowMs();
             // A rolling span, unlike the pages route: days=1 asked at 15:00 reaches back to 15:00
             // yesterday.
             const std::int64_t from = now - std::int64_t{daysParameter(req)} * kDayMs;
             sendJson(res, read([&](history::Store& s) {
                        return history::alertsReport(s, from, now, key);
                      }));
           }));
  http.Get("/api/history/pages",
           guarded([this](const httplib::Request& req, httplib::Response& res) {
             const auto period = periodParameters(req);  // not a binding: the lambda captures it
             sendJson(res, read([&](history::Store& s) {
                        return history::pagesReport(s, period.first, period.second);
                      }));
           }));
  http.Get(
      "/api/history/supplies", guarded([this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, read([](history::Store& s) { return history::suppliesReport(s, nowMs()); }));
      }));
  http.Get("/api/history/alerts",
           guarded([this](const httplib::Request& req, httplib::Response& res) {
             // Parsed before read(), so a bad period gets its 400 without waiting for the mutex or
             // opening the store.
             const auto period = periodParameters(req);
             sendJson(res, read([&](history::Store& s) {
                        return history::alertsReport(s, period.first, period.second);
                      }));
           }));
}

}  // namespace zoprt::serve
