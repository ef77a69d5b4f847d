// zoprt status, zoprt pages and zoprt job-stats: the printer's conditions as the library
// reads them.
//
// Alerts are shown by number with the category whose table gave them and their
// parameter; the library gives them no text, and neither does the tool.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commands.hpp"
#include "interrupt.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

using Json = nlohmann::ordered_json;
using AlertList = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);

struct Category {
  unsigned number;
  const char* name;
  AlertList query;
  const char* operation;
};

const Category kCategories[] = {
    {3, "paper jams", &ZoPrtObj::bidiQueryPaperJams, "bidiQueryPaperJams"},
    {4, "operator interventions", &ZoPrtObj::bidiQueryOperatorIV, "bidiQueryOperatorIV"},
    {5, "warnings", &ZoPrtObj::bidiQueryWarnings, "bidiQueryWarnings"},
    {6, "service requests", &ZoPrtObj::bidiQueryServiceReq, "bidiQueryServiceReq"},
    {7, "configuration changes", &ZoPrtObj::bidiQueryConfigChg, "bidiQueryConfigChg"},
    {8, "supplies", &ZoPrtObj::bidiQuerySupplies, "bidiQuerySupplies"},
    {9, "supplies status", &ZoPrtObj::bidiQuerySuppliesStatus, "bidiQuerySuppliesStatus"},
};

const char* const kFlagNames[] = {
    "operatorIV1",    "operatorIV2",         "paperJam4",  "paperJam1",       "paperJam3",
    "paperJamOther",  "paperJam2",           "inputFlag",  "statusFlag8",     "outputFlag",
    "serviceReqFlag", "suppliesWarningFlag", "inputFlag2", "operatorIVOther",
};

bool flagOf(const ZoPrtObj::PRINTERSTATUS& s, unsigned n) {
  const unsigned values[] = {
      s.operatorIV1,    s.operatorIV2,         s.paperJam4,  s.paperJam1,      s.paperJam3,
      s.paperJamOther,  s.paperJam2,           s.inputFlag,  s.statusFlag8,    s.outputFlag,
      s.serviceReqFlag, s.suppliesWarningFlag, s.inputFlag2, s.operatorIVOther};
  return values[n] != 0;
}

// The records of an alert list, which is then released.
std::vector<ZoPrtObj::ZOPALERTDATA> fetchList(Printer& printer, AlertList query,
                                              const char* operation) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  const int result = (printer.*query)(&count, &list);
  std::vector<ZoPrtObj::ZOPALERTDATA> records(list, list + (list != nullptr ? count : 0));
  ::operator delete(list);
  check(operation, static_cast<std::uint32_t>(result));
  return records;
}

// The four page counters, or null when the printer handed over no record.
Json pageCounts(Printer& printer) {
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  check("bidiGetPageCounts", static_cast<std::uint32_t>(printer.bidiGetPageCounts(&counts)));
  if (counts == nullptr) return nullptr;
  Json out = {{"pageCount1", counts->pageCount1},
              {"pageCount2", counts->pageCount2},
              {"pageCount3", counts->pageCount3},
              {"pageCount4", counts->pageCount4}};
  ::operator delete(counts);
  return out;
}

// Everything `zoprt status` shows, gathered into one JSON value.
Json gatherStatus(Printer& printer) {
  Json out;

  // The summary first, then each status form refines its flags from its detail reply.
  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  check("bidiQueryDeviceStatus",
        static_cast<std::uint32_t>(printer.bidiQueryDeviceStatus(&status)));
  check("bidiQueryOperatorIV",
        static_cast<std::uint32_t>(printer.bidiQueryOperatorIV(&status, &iv)));
  void* record = &status;
  check("bidiQueryPaperJams", static_cast<std::uint32_t>(printer.bidiQueryPaperJams(record)));
  check("bidiQueryInputStatus", static_cast<std::uint32_t>(printer.bidiQueryInputStatus(record)));
  check("bidiQueryOutputStatus", static_cast<std::uint32_t>(printer.bidiQueryOutputStatus(record)));
  check("bidiQueryServiceReq", static_cast<std::uint32_t>(printer.bidiQueryServiceReq(record)));
  check("bidiQueryWarnings", static_cast<std::uint32_t>(printer.bidiQueryWarnings(record)));
  check("bidiQuerySupplies", static_cast<std::uint32_t>(printer.bidiQuerySupplies(record)));
  Json flags = Json::object();
  for (unsigned n = 0; n < std::size(kFlagNames); ++n) flags[kFlagNames[n]] = flagOf(status, n);
  out["flags"] = flags;
  out["operatorIVFlags"] = hexBytes(iv.bytes, sizeof iv.bytes);

  Json alerts = Json::array();
  for (const Category& category : kCategories) {
    for (const auto& a : fetchList(printer, category.query, category.operation))
      alerts.push_back({{"alert", a.alertNumber},
                        {"category", category.number},
                        {"categoryName", category.name},
                        {"parameter", a.alertParam}});
  }
  out["alerts"] = alerts;

  // Input alerts: 6209 carries source * 256 + state code, 6113 and 6117 the source.
  Json inputs = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQueryInputStatus, "bidiQueryInputStatus")) {
    Json item{{"alert", a.alertNumber}, {"parameter", a.alertParam}};
    if (a.alertNumber == 6209) {
      item["source"] = a.alertParam >> 8;
      item["state"] = a.alertParam & 0xFF;
    } else {
      item["source"] = a.alertParam;
    }
    inputs.push_back(item);
  }
  out["input"] = {
      {"alerts", inputs}, {"inputFlag", flagOf(status, 7)}, {"inputFlag2", flagOf(status, 12)}};
  Json outputs = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQueryOutputStatus, "bidiQueryOutputStatus"))
    outputs.push_back({{"alert", a.alertNumber}, {"parameter", a.alertParam}});
  out["output"] = {{"alerts", outputs}, {"outputFlag", flagOf(status, 9)}};

  out["pageCounts"] = pageCounts(printer);
  return out;
}

std::string alertLine(const Json& a) {
  return std::to_string(a["alert"].get<unsigned>()) + "  category " +
         std::to_string(a["category"].get<unsigned>()) + " (" +
         a["categoryName"].get<std::string>() + ")  parameter " +
         hexNumber(a["parameter"].get<unsigned>(), 4);
}

std::string inputLine(const Json& a) {
  std::string line = std::to_string(a["alert"].get<unsigned>()) + "  source " +
                     std::to_string(a["source"].get<unsigned>());
  if (a.contains("state")) line += "  state " + std::to_string(a["state"].get<unsigned>());
  return line;
}

std::string outputLine(const Json& a) {
  return std::to_string(a["alert"].get<unsigned>()) + "  parameter " +
         hexNumber(a["parameter"].get<unsigned>(), 4);
}

void printPageCounts(const Json& counts, std::ostream& out) {
  if (counts.is_null()) {
    out << "Page counts: none reported\n";
    return;
  }
  out << "Page counts:\n";
  for (const auto& [name, value] : counts.items())
    out << "  " << name << "  " << value.get<std::uint32_t>() << "\n";
}

void printStatus(const Json& s, std::ostream& out) {
  std::string set;
  for (const auto& [name, on] : s["flags"].items())
    if (on.get<bool>()) set += (set.empty() ? "" : " ") + name;
  out << "Condition flags: " << (set.empty() ? "none" : set) << "\n";
  out << "Operator-intervention flags: " << s["operatorIVFlags"].get<std::string>() << "\n";
  out << "Alerts:" << (s["alerts"].empty() ? " none" : "") << "\n";
  for (const auto& a : s["alerts"]) out << "  " << alertLine(a) << "\n";
  out << "Input:" << (s["input"]["alerts"].empty() ? " no sources reported" : "") << "\n";
  for (const auto& a : s["input"]["alerts"]) out << "  " << inputLine(a) << "\n";
  out << "Output:" << (s["output"]["alerts"].empty() ? " no alerts" : "") << "\n";
  for (const auto& a : s["output"]["alerts"]) out << "  " << outputLine(a) << "\n";
  printPageCounts(s["pageCounts"], out);
}

// The differences between two gathered states: each one an object with "what", and the
// items that appeared or cleared, or the old and new value.
Json changesBetween(const Json& before, const Json& after) {
  Json changes = Json::array();
  for (const auto& [name, on] : after["flags"].items())
    if (before["flags"][name] != on)
      changes.push_back(
          {{"what", "flag"}, {"name", name}, {"from", before["flags"][name]}, {"to", on}});
  if (before["operatorIVFlags"] != after["operatorIVFlags"])
    changes.push_back({{"what", "operatorIVFlags"},
                       {"from", before["operatorIVFlags"]},
                       {"to", after["operatorIVFlags"]}});
  // Lists are compared as multisets: the same alert may stand in a list twice.
  auto compareLists = [&](const char* what, const Json& oldList, const Json& newList) {
    std::map<std::string, std::pair<int, Json>> tally;
    for (const auto& a : oldList) {
      auto& entry = tally[a.dump()];
      --entry.first;
      entry.second = a;
    }
    for (const auto& a : newList) {
      auto& entry = tally[a.dump()];
      ++entry.first;
      entry.second = a;
    }
    for (const auto& [key, entry] : tally) {
      for (int i = 0; i < std::abs(entry.first); ++i)
        changes.push_back({{"what", what},
                           {"change", entry.first > 0 ? "appeared" : "cleared"},
                           {"item", entry.second}});
    }
  };
  compareLists("alert", before["alerts"], after["alerts"]);
  compareLists("input", before["input"]["alerts"], after["input"]["alerts"]);
  compareLists("output", before["output"]["alerts"], after["output"]["alerts"]);
  if (before["pageCounts"] != after["pageCounts"]) {
    if (after["pageCounts"].is_object() && before["pageCounts"].is_object()) {
      for (const auto& [name, value] : after["pageCounts"].items())
        if (before["pageCounts"][name] != value)
          changes.push_back({{"what", "pageCount"},
                             {"name", name},
                             {"from", before["pageCounts"][name]},
                             {"to", value}});
    } else {
      changes.push_back(
          {{"what", "pageCounts"}, {"from", before["pageCounts"]}, {"to", after["pageCounts"]}});
    }
  }
  return changes;
}

std::string changeLine(const Json& c) {
  const std::string what = c["what"].get<std::string>();
  if (what == "flag")
    return "flag " + c["name"].get<std::string>() + (c["to"].get<bool>() ? " set" : " cleared");
  const char* sign = c.contains("change") && c["change"] == "cleared" ? "- " : "+ ";
  if (what == "alert") return sign + ("alert " + alertLine(c["item"]));
  if (what == "input") return sign + ("input " + inputLine(c["item"]));
  if (what == "output") return sign + ("output " + outputLine(c["item"]));
  return what + (c.contains("name") ? " " + c["name"].get<std::string>() : "") + ": " +
         c["from"].dump() + " -> " + c["to"].dump();
}

// Waits `seconds` in short slices, so that Ctrl-C ends the watch at once.
void pause(double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  while (!InterruptGuard::requested()) {
    const Clock::time_point now = Clock::now();
    if (now >= until) break;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

struct StatusOptions {
  double watchSeconds = 0;
  unsigned count = 0;
};

void runStatus(const SessionOptions& options, const StatusOptions& status) {
  Session session(options);
  Printer& printer = session.printer();
  Json current = gatherStatus(printer);
  if (options.json) {
    std::cout << (status.watchSeconds > 0 ? current.dump() : current.dump(2)) << std::endl;
  } else {
    printStatus(current, std::cout);
    std::cout.flush();
  }
  if (status.watchSeconds <= 0) return;

  InterruptGuard interruptGuard;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned poll = 1;
       (status.count == 0 || poll < status.count) && !InterruptGuard::requested(); ++poll) {
    pause(status.watchSeconds);
    if (InterruptGuard::requested()) break;
    Json next = gatherStatus(printer);
    Json changes = changesBetween(current, next);
    current = std::move(next);
    if (changes.empty()) continue;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.json) {
      std::cout << Json{{"elapsed", elapsed}, {"changes", changes}}.dump() << std::endl;
    } else {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "[+%.1fs] ", elapsed);
      for (const auto& c : changes) std::cout << stamp << changeLine(c) << "\n";
      std::cout.flush();
    }
  }
}

void runPages(const SessionOptions& options, bool resetHost) {
  Session session(options);
  Printer& printer = session.printer();
  if (resetHost)
    check("bidiResetHostPageCount", static_cast<std::uint32_t>(printer.bidiResetHostPageCount()));
  const Json out = pageCounts(printer);
  if (options.json) {
    std::cout << Json{{"pageCounts", out}, {"hostCountReset", resetHost}}.dump(2) << "\n";
  } else {
    if (resetHost) std::cout << "Host page count reset.\n";
    printPageCounts(out, std::cout);
  }
}

std::uint32_t parseAlertId(const std::string& text) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || text[0] == '-' || value > 0xFFFFFFFFull)
    throw std::runtime_error("the alert id must be a number from 0 to 0xFFFFFFFF, not '" + text +
                             "'");
  return static_cast<std::uint32_t>(value);
}

void runJobStats(const SessionOptions& options, const std::string& alertText) {
  const std::uint32_t alertRef = parseAlertId(alertText);
  Session session(options);
  Printer& printer = session.printer();
  ZoPrtObj::JSALERTDATA js;
  check("bidiJSQueryAlert", static_cast<std::uint32_t>(printer.bidiJSQueryAlert(alertRef, &js)));
  Json entries = Json::array();
  for (std::size_t i = 0; i < std::min<std::size_t>(js.entryCount, std::size(js.entries)); ++i)
    entries.push_back({{"counter1", js.entries[i].counter1},
                       {"counter2", js.entries[i].counter2},
                       {"counter3", js.entries[i].counter3}});
  Json out{{"alertId", alertRef},
           {"entryCount", js.entryCount},
           {"headerByte", js.headerByte},
           {"headerWord1", js.headerWord1},
           {"headerWord2", js.headerWord2},
           {"entries", entries},
           {"trailerByte", js.trailerByte},
           {"htText", visibleText(js.htText.view())},
           {"urText", visibleText(js.urText.view())},
           {"scText", visibleText(js.scText.view())},
           {"jnText", visibleText(js.jnText.view())},
           {"quText", visibleText(js.quText.view())},
           {"otherText", visibleText(js.otherText.view())},
           {"secondText", visibleText(js.secondText.view())}};
  if (options.json) {
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "Job-statistics alert " << alertRef << "\n"
            << "  entries " << js.entryCount << ", header byte " << js.headerByte
            << ", header words " << hexNumber(js.headerWord1, 4) << " "
            << hexNumber(js.headerWord2, 4) << ", trailer byte "
            << static_cast<unsigned>(js.trailerByte) << "\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    std::cout << "  entry " << i + 1 << ": " << entries[i]["counter1"] << " "
              << entries[i]["counter2"] << " " << entries[i]["counter3"] << "\n";
  if (js.entryCount > std::size(js.entries))
    std::cout << "  (" << js.entryCount - std::size(js.entries) << " more entries not kept)\n";
  for (const char* key :
       {"htText", "urText", "scText", "jnText", "quText", "otherText", "secondText"})
    std::cout << "  " << key << ": " << out[key].get<std::string>() << "\n";
}

}  // namespace

void addStatusCommands(CLI::App& app, SessionOptions& options) {
  auto statusOptions = std::make_shared<StatusOptions>();
  auto* status = app.add_subcommand(
      "status",
      "show the printer's condition flags, alerts, input and output state and page counts");
  status
      ->add_option("--watch", statusOptions->watchSeconds,
                   "poll every SECONDS and print only what changed")
      ->check(CLI::PositiveNumber);
  status
      ->add_option("--count", statusOptions->count,
                   "with --watch: stop after N polls (default: until Ctrl-C)")
      ->check(CLI::PositiveNumber);
  status->fallthrough();
  status->callback([&options, statusOptions] { runStatus(options, *statusOptions); });

  auto resetHost = std::make_shared<bool>(false);
  auto* pages = app.add_subcommand("pages", "show the page counters");
  pages->add_flag("--reset-host", *resetHost, "reset the host page count first");
  pages->fallthrough();
  pages->callback([&options, resetHost] { runPages(options, *resetHost); });

  auto alertId = std::make_shared<std::string>();
  auto* jobStats = app.add_subcommand("job-stats", "show a job-statistics alert");
  jobStats->add_option("ALERT-ID", *alertId, "the alert's identifier (decimal or 0x hex)")
      ->required();
  jobStats->fallthrough();
  jobStats->callback([&options, alertId] { runJobStats(options, *alertId); });
}

}  // namespace zoprt
