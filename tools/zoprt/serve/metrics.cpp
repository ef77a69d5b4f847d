#include "metrics.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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

struct FamilyInfo {
  const char* name;
  const char* type;
  const char* help;
};

// In the order printerMetrics writes them.
constexpr std::array<FamilyInfo, kMetricFamilies> kFamilies = {{
    {"zoprt_printer_up", "gauge", "1 when the last poll of the printer succeeded."},
    {"zoprt_printer_state", "gauge",
     "The printer's state: 1 for the state it is in, 0 for the others."},
    {"zoprt_printer_conditions", "gauge", "Active conditions of the printer by alert category."},
    {"zoprt_printer_supply_level_percent", "gauge", "Supply level in percent, by supply number."},
    {"zoprt_printer_input_empty", "gauge",
     "1 when the input source (tray) is empty, by source number."},
    {"zoprt_printer_input_state", "gauge",
     "The input source's state code (0 to 7) as the printer reports it."},
    {"zoprt_printer_output_full", "gauge", "1 when an output bin is full."},
    {"zoprt_printer_pages", "gauge",
     "The printer's page counters, by key (pageCount1 to pageCount4) and by the name and unit "
     "its backend gives them; a counter the printer does not have is absent."},
    {"zoprt_supply_level_percent", "gauge",
     "Supply level in percent of its maximum, by the printer's own name, kind and colour (for a "
     "filled receptacle, how full it is)."},
    {"zoprt_supply_level", "gauge",
     "Supply level in the printer's own unit, by its name, kind and colour."},
    {"zoprt_supply_maximum", "gauge",
     "Supply maximum in the printer's own unit, by its name, kind and colour."},
    {"zoprt_input_level_sheets", "gauge",
     "Sheets in an input (tray), by the printer's own name for it."},
    {"zoprt_input_maximum_sheets", "gauge",
     "Sheets an input (tray) holds, by the printer's own name for it."},
    {"zoprt_printer_usage", "gauge",
     "The printer's counters by its own name and unit; a counter without a value is absent."},
    {"zoprt_printer_polls_total", "counter", "Polls of the printer so far."},
    {"zoprt_printer_poll_failures_total", "counter", "Polls that failed."},
    {"zoprt_printer_poll_duration_seconds", "gauge", "How long the last poll took."},
    {"zoprt_printer_exchanges_total", "counter",
     "Exchanges the simulated printer of the port had answered at its last poll (simulated "
     "printers only)."},
}};

// One label as it follows the printer's labels: ,name="value".
std::string label(const char* name, const std::string& value) {
  return "," + std::string(name) + "=\"" + escapeLabel(value) + "\"";
}

// One printer's samples of one family. A series appears once: a printer that reports,
// say, one supply twice would otherwise make the whole scrape invalid. The first report
// wins.
class Samples {
 public:
  Samples(std::string& out, const char* name, const std::string& labels)
      : out_(out), name_(name), labels_(labels) {
    seenCount() = 0;
  }
  void add(double value) { add(std::string(), value); }
  void add(const char* name, const std::string& value, double sample) {
    add(label(name, value), sample);
  }
  // `extra`: labels beyond the printer's, each as label() writes it.
  void add(const std::string& extra, double value) {
    // The series of one family seen so far, in a buffer of the worker's own: a family has
    // few series (at most a few dozen), and this runs for every sample of every poll.
    thread_local std::vector<std::string> seen;
    std::size_t& count = seenCount();
    for (std::size_t k = 0; k < count; ++k)
      if (seen[k] == extra) return;
    if (count < seen.size())
      seen[count].assign(extra);
    else
      seen.push_back(extra);
    ++count;
    // The shortest text that reads back as the same double.
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, value);
    *written.ptr = '\0';
    out_ += name_;
    out_ += '{';
    out_ += labels_;
    out_ += extra;
    out_ += "} ";
    out_ += number;
    out_ += '\n';
  }

 private:
  static std::size_t& seenCount() {
    thread_local std::size_t count = 0;
    return count;
  }
  std::string& out_;
  const char* name_;
  const std::string& labels_;
};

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

// `name`="value" for each text member of `item` that is there (a member the printer did
// not give is left out rather than given empty).
std::string textLabels(const Json& item,
                       std::initializer_list<std::pair<const char*, const char*>> members) {
  std::string labels;
  for (const auto& [name, member] : members)
    if (item.contains(member) && item[member].is_string())
      labels += label(name, clippedLabel(item[member].get<std::string>()));
  return labels;
}

// Each item of a status list, numbered from 1, up to kMostNamedSeries of them.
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

std::string printerMetrics(const PortRef& ref, const Snapshot& s, const Json& card,
                           std::uint64_t exchanges,
                           std::array<std::uint32_t, kMetricFamilies + 1>& at) {
  const std::string labels =
      "server=\"" + escapeLabel(ref.server) + "\",port=\"" + escapeLabel(ref.port) + "\"";
  // Written into the worker's own buffer, then copied out once at its size.
  thread_local std::string out;
  out.clear();
  std::size_t family = 0;
  auto next = [&]() {
    at[family] = static_cast<std::uint32_t>(out.size());
    return Samples(out, kFamilies[family++].name, labels);
  };
  next().add(s.available ? 1 : 0);
  {
    Samples f = next();
    const std::string state = card["state"];
    for (const char* name :
         {"ready", "warning", "stopped", "unreachable", "misconfigured", "starting"})
      f.add("state", name, state == name ? 1 : 0);
  }
  {
    Samples f = next();
    for (const auto& [category, count] : card["conditionCounts"].items())
      f.add("category", category, count.get<double>());
  }
  {
    Samples f = next();
    // By the library's supply numbers: the snapshot's supplies-status list.
    for (const auto& supply : s.supplies.is_array() ? s.supplies : Json::array())
      if (supply["level"].is_number())  // an unknown level is absent, never 0
        f.add("supply", std::to_string(supply["supply"].get<unsigned>()),
              supply["level"].get<double>());
  }
  {
    Samples f = next();
    for (const auto& t : card["trays"])
      f.add("source", std::to_string(t["source"].get<unsigned>()), t["empty"].get<bool>() ? 1 : 0);
  }
  {
    Samples f = next();
    for (const auto& t : card["trays"])
      if (t["state"].is_number())
        f.add("source", std::to_string(t["source"].get<unsigned>()), t["state"].get<double>());
  }
  {
    Samples f = next();
    if (s.available) f.add(card["outputFull"].get<bool>() ? 1 : 0);
  }
  {
    Samples f = next();
    if (card["pageCounts"].is_object())
      for (const auto& [counter, value] : card["pageCounts"].items()) {
        // A counter the printer does not have is absent, never 0.
        if (!value["value"].is_number()) continue;
        std::string extra = label("counter", counter) + label("name", value.value("name", ""));
        if (value.contains("unit") && value["unit"].is_string())
          extra += label("unit", value["unit"].get<std::string>());
        f.add(extra, value["value"].get<double>());
      }
  }
  // The printer's own names: every supply, input and counter it reports, by name, kind and
  // colour, from the status's "supplies", "inputs" and "counters". An unknown value gives
  // no sample.
  static const Json kNothing = Json::object();
  const Json& named = s.status.is_object() ? s.status : kNothing;
  auto supplyLabels = [](const Json& supply, std::size_t k) {
    return label("index", std::to_string(k)) +
           textLabels(supply, {{"supply", "name"}, {"kind", "kind"}, {"color", "color"}});
  };
  auto namedSupplies = [&](const char* member, bool withUnit) {
    Samples f = next();
    if (!named.contains("supplies")) return;
    forNamed(named["supplies"], [&](const Json& supply, std::size_t k) {
      if (supply.contains(member) && supply[member].is_number())
        f.add(supplyLabels(supply, k) + (withUnit ? textLabels(supply, {{"unit", "unit"}}) : ""),
              supply[member].get<double>());
    });
  };
  namedSupplies("percent", false);
  namedSupplies("level", true);
  namedSupplies("maximum", true);
  auto namedInputs = [&](const char* member) {
    Samples f = next();
    if (!named.contains("inputs")) return;
    forNamed(named["inputs"], [&](const Json& input, std::size_t k) {
      if (input.contains(member) && input[member].is_number())
        f.add(label("index", std::to_string(k)) +
                  textLabels(input, {{"input", "name"}, {"media", "mediaSize"}}),
              input[member].get<double>());
    });
  };
  namedInputs("level");
  namedInputs("maximum");
  {
    Samples f = next();
    if (named.contains("counters"))
      forNamed(named["counters"], [&](const Json& counter, std::size_t k) {
        if (counter.contains("value") && counter["value"].is_number())
          f.add(label("index", std::to_string(k)) +
                    textLabels(counter, {{"counter", "name"}, {"unit", "unit"}}),
                counter["value"].get<double>());
      });
  }
  next().add(static_cast<double>(s.polls));
  next().add(static_cast<double>(s.failedPolls));
  next().add(s.lastPollSeconds);
  {
    Samples f = next();
    if (exchanges != 0) f.add(static_cast<double>(exchanges));
  }
  at[family] = static_cast<std::uint32_t>(out.size());
  return out;
}

namespace {

void appendHeader(LargeText& out, const FamilyInfo& info) {
  out += "# HELP ";
  out += info.name;
  out += ' ';
  out += info.help;
  out += "\n# TYPE ";
  out += info.name;
  out += ' ';
  out += info.type;
  out += '\n';
}

std::size_t headerSize(const FamilyInfo& info) {
  return 7 + std::strlen(info.name) + 1 + std::strlen(info.help) + 8 + std::strlen(info.name) + 1 +
         std::strlen(info.type) + 1;
}

}  // namespace

MetricsExposition::MetricsExposition(Fleet& fleet) {
  const std::size_t n = fleet.size();
  texts_.reserve(n);
  entries_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    texts_.push_back(fleet.at(i).texts());
    const PollTexts& t = *texts_.back();
    entries_.push_back({t.metrics.data(), t.metricsAt});
    size_ += t.metrics.size();
  }
  for (std::size_t f = 0; f < kMetricFamilies; ++f) size_ += headerSize(kFamilies[f]);
  printer_ = entries_.size();
}

bool MetricsExposition::next(LargeText& out, std::size_t piece) {
  const std::size_t start = out.size();
  while (family_ < kMetricFamilies && out.size() - start < piece) {
    const std::size_t n = entries_.size();
    if (printer_ == n) {
      appendHeader(out, kFamilies[family_]);
      printer_ = 0;
    }
    // Each printer's bytes lie somewhere else in memory: asking for all of those a few
    // printers ahead while copying these keeps the copy from waiting on every one in turn
    // (a family's samples of one printer span a few cache lines).
    constexpr std::size_t kAhead = 8;
    constexpr std::size_t kLine = 64;
    while (printer_ < n && out.size() - start < piece) {
      if (printer_ + kAhead < n) {
        const Entry& ahead = entries_[printer_ + kAhead];
        const char* from = ahead.data + ahead.at[family_];
        const char* to = ahead.data + ahead.at[family_ + 1];
        for (const char* line = from; line < to; line += kLine) __builtin_prefetch(line);
      }
      const Entry& e = entries_[printer_++];
      out.append(e.data + e.at[family_], e.at[family_ + 1] - e.at[family_]);
    }
    if (printer_ == n) {
      ++family_;
      if (family_ == kMetricFamilies) break;
    }
  }
  return out.size() != start;
}

bool writeMetrics(Fleet& fleet, const std::function<bool(std::string_view)>& write,
                  std::size_t piece) {
  MetricsExposition exposition(fleet);
  LargeText buffer;
  buffer.reserve(piece + 4096);
  while (exposition.next(buffer, piece)) {
    if (!write(std::string_view(buffer.data(), buffer.size()))) return false;
    buffer.clear();
  }
  return true;
}

std::string metricsText(Fleet& fleet) {
  std::string out;
  writeMetrics(fleet, [&](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace zoprt::serve
