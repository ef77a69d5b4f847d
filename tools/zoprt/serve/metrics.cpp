#include "metrics.hpp"

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

namespace zoprt::serve {

std::string escapeLabel(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

namespace {

// One metric family: its help and type once, then its samples.
class Family {
 public:
  Family(std::ostringstream& out, const char* name, const char* type, const char* help)
      : out_(out), name_(name) {
    out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
  }
  // A series appears once: a printer that reports, say, one supply twice would
  // otherwise make the whole scrape invalid. The first report wins.
  void sample(const std::string& labels, double value) {
    if (!seen_.insert(labels).second) return;
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", value);
    out_ << name_ << "{" << labels << "} " << number << "\n";
  }

 private:
  std::ostringstream& out_;
  const char* name_;
  std::set<std::string> seen_;
};

std::string labels(const PortRef& ref) {
  return "server=\"" + escapeLabel(ref.server) + "\",port=\"" + escapeLabel(ref.port) + "\"";
}

std::string with(const std::string& base, const char* name, const std::string& value) {
  return base + "," + name + "=\"" + escapeLabel(value) + "\"";
}

}  // namespace

std::string metricsText(Fleet& fleet) {
  struct Row {
    std::string labels;
    Snapshot snapshot;
    Json card;
    std::uint64_t exchanges;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    Poller& poller = fleet.at(i);
    Snapshot s = poller.snapshot();
    Json card = cardJson(i, poller.ref(), s);
    rows.push_back({labels(poller.ref()), std::move(s), std::move(card), poller.exchanges()});
  }

  std::ostringstream out;
  {
    Family f(out, "zoprt_printer_up", "gauge", "1 when the last poll of the printer succeeded.");
    for (const auto& r : rows) f.sample(r.labels, r.snapshot.available ? 1 : 0);
  }
  {
    Family f(out, "zoprt_printer_state", "gauge",
             "The printer's state: 1 for the state it is in, 0 for the others.");
    for (const auto& r : rows) {
      const std::string state = r.card["state"];
      for (const char* name :
           {"ready", "warning", "stopped", "unreachable", "misconfigured", "starting"})
        f.sample(with(r.labels, "state", name), state == name ? 1 : 0);
    }
  }
  {
    Family f(out, "zoprt_printer_conditions", "gauge",
             "Active conditions of the printer by alert category.");
    for (const auto& r : rows)
      for (const auto& [category, count] : r.card["conditionCounts"].items())
        f.sample(with(r.labels, "category", category), count.get<double>());
  }
  {
    Family f(out, "zoprt_printer_supply_level_percent", "gauge",
             "Supply level in percent, by supply number.");
    for (const auto& r : rows)
      for (const auto& s : r.card["supplies"])
        if (s["level"].is_number())  // an unknown level is absent, never 0
          f.sample(with(r.labels, "supply", std::to_string(s["supply"].get<unsigned>())),
                   s["level"].get<double>());
  }
  {
    Family f(out, "zoprt_printer_input_empty", "gauge",
             "1 when the input source (tray) is empty, by source number.");
    for (const auto& r : rows)
      for (const auto& t : r.card["trays"])
        f.sample(with(r.labels, "source", std::to_string(t["source"].get<unsigned>())),
                 t["empty"].get<bool>() ? 1 : 0);
  }
  {
    Family f(out, "zoprt_printer_input_state", "gauge",
             "The input source's state code (0 to 7) as the printer reports it.");
    for (const auto& r : rows)
      for (const auto& t : r.card["trays"])
        if (t["state"].is_number())
          f.sample(with(r.labels, "source", std::to_string(t["source"].get<unsigned>())),
                   t["state"].get<double>());
  }
  {
    Family f(out, "zoprt_printer_output_full", "gauge", "1 when an output bin is full.");
    for (const auto& r : rows)
      if (r.snapshot.available) f.sample(r.labels, r.card["outputFull"].get<bool>() ? 1 : 0);
  }
  {
    Family f(out, "zoprt_printer_pages", "gauge",
             "The printer's page counters, by key (pageCount1 to pageCount4) and by the name "
             "and unit its backend gives them; a counter the printer does not have is absent.");
    for (const auto& r : rows)
      if (r.card["pageCounts"].is_object())
        for (const auto& [counter, value] : r.card["pageCounts"].items()) {
          if (!value["value"].is_number()) continue;
          std::string labels = with(r.labels, "counter", counter);
          labels = with(labels, "name", value.value("name", ""));
          if (value.contains("unit") && value["unit"].is_string())
            labels = with(labels, "unit", value["unit"].get<std::string>());
          f.sample(labels, value["value"].get<double>());
        }
  }
  {
    Family f(out, "zoprt_printer_polls_total", "counter", "Polls of the printer so far.");
    for (const auto& r : rows) f.sample(r.labels, static_cast<double>(r.snapshot.polls));
  }
  {
    Family f(out, "zoprt_printer_poll_failures_total", "counter", "Polls that failed.");
    for (const auto& r : rows) f.sample(r.labels, static_cast<double>(r.snapshot.failedPolls));
  }
  {
    Family f(out, "zoprt_printer_poll_duration_seconds", "gauge", "How long the last poll took.");
    for (const auto& r : rows) f.sample(r.labels, r.snapshot.lastPollSeconds);
  }
  {
    Family f(out, "zoprt_printer_exchanges_total", "counter",
             "Exchanges the simulated printer of the port answered (simulated printers only).");
    for (const auto& r : rows)
      if (r.exchanges != 0) f.sample(r.labels, static_cast<double>(r.exchanges));
  }
  return out.str();
}

}  // namespace zoprt::serve
