#include "metrics.hpp"

#include <cstdio>
#include <initializer_list>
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

// A series per supply, input and counter of a printer, at most this many of each, and
// label values of at most kMostLabelBytes: a printer that reports hundreds of rows or long
// names cannot make the scrape grow without bound.
constexpr std::size_t kMostNamedSeries = 64;
constexpr std::size_t kMostLabelBytes = 64;

std::string clippedLabel(const std::string& value) {
  if (value.size() <= kMostLabelBytes) return value;
  std::size_t end = kMostLabelBytes;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return value.substr(0, end);
}

// The base labels with `name`="value" for each text member of `item` that is there (a
// member the printer did not give is left out rather than given empty).
std::string withTexts(std::string labels, const Json& item,
                      std::initializer_list<std::pair<const char*, const char*>> members) {
  for (const auto& [label, member] : members)
    if (item.contains(member) && item[member].is_string())
      labels = with(labels, label, clippedLabel(item[member].get<std::string>()));
  return labels;
}

// Each item of a status list with a number at `member`, labelled by name.
template <typename Each>
void forNamed(const Json& list, Each each) {
  if (!list.is_array()) return;
  std::size_t k = 0;
  for (const auto& item : list) {
    if (k++ >= kMostNamedSeries) break;
    each(item, k);
  }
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
      for (const char* name : {"ready", "warning", "stopped", "unreachable", "starting"})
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
  // The printer's own names: every supply, input and counter it reports, by name, kind and
  // colour, from the status's "supplies", "inputs" and "counters". An unknown value gives no
  // sample.
  auto supplyLabels = [](const std::string& base, const Json& s, std::size_t k) {
    return withTexts(with(base, "index", std::to_string(k)), s,
                     {{"supply", "name"}, {"kind", "kind"}, {"color", "color"}});
  };
  {
    Family f(out, "zoprt_supply_level_percent", "gauge",
             "Supply level in percent of its maximum, by the printer's own name, kind and colour "
             "(for a filled receptacle, how full it is).");
    for (const auto& r : rows)
      forNamed(r.snapshot.status["supplies"], [&](const Json& s, std::size_t k) {
        if (s["percent"].is_number()) f.sample(supplyLabels(r.labels, s, k), s["percent"].get<double>());
      });
  }
  {
    Family f(out, "zoprt_supply_level", "gauge",
             "Supply level in the printer's own unit, by its name, kind and colour.");
    for (const auto& r : rows)
      forNamed(r.snapshot.status["supplies"], [&](const Json& s, std::size_t k) {
        if (s["level"].is_number())
          f.sample(withTexts(supplyLabels(r.labels, s, k), s, {{"unit", "unit"}}),
                   s["level"].get<double>());
      });
  }
  {
    Family f(out, "zoprt_supply_maximum", "gauge",
             "Supply maximum in the printer's own unit, by its name, kind and colour.");
    for (const auto& r : rows)
      forNamed(r.snapshot.status["supplies"], [&](const Json& s, std::size_t k) {
        if (s["maximum"].is_number())
          f.sample(withTexts(supplyLabels(r.labels, s, k), s, {{"unit", "unit"}}),
                   s["maximum"].get<double>());
      });
  }
  auto inputLabels = [](const std::string& base, const Json& in, std::size_t k) {
    return withTexts(with(base, "index", std::to_string(k)), in,
                     {{"input", "name"}, {"media", "mediaSize"}});
  };
  {
    Family f(out, "zoprt_input_level_sheets", "gauge",
             "Sheets in an input (tray), by the printer's own name for it.");
    for (const auto& r : rows)
      forNamed(r.snapshot.status["inputs"], [&](const Json& in, std::size_t k) {
        if (in["level"].is_number()) f.sample(inputLabels(r.labels, in, k), in["level"].get<double>());
      });
  }
  {
    Family f(out, "zoprt_input_maximum_sheets", "gauge",
             "Sheets an input (tray) holds, by the printer's own name for it.");
    for (const auto& r : rows)
      forNamed(r.snapshot.status["inputs"], [&](const Json& in, std::size_t k) {
        if (in["maximum"].is_number())
          f.sample(inputLabels(r.labels, in, k), in["maximum"].get<double>());
      });
  }
  {
    Family f(out, "zoprt_printer_usage", "gauge",
             "The printer's counters by its own name and unit; a counter without a value is "
             "absent.");
    for (const auto& r : rows)
      forNamed(r.snapshot.status["counters"], [&](const Json& c, std::size_t k) {
        if (c["value"].is_number())
          f.sample(withTexts(with(r.labels, "index", std::to_string(k)), c,
                             {{"counter", "name"}, {"unit", "unit"}}),
                   c["value"].get<double>());
      });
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
