// zoprt status, zoprt pages and zoprt job-stats: the printer's conditions as the library
// reads them.
//
// Alerts are shown by number with their message from zoprt's catalogue, the category
// whose table gave them and their parameter.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>
#include <zoprtobj/printer.hpp>

#include "commands.hpp"
#include "interrupt.hpp"
#include "json_shapes.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// A supply alert's level, as the printer gave it: a percentage, or the word for a level
// that is none ("unknown", "some remains").
std::string supplyLevelText(const Json& a) {
  // Both lookups go through a const reference, where operator[] needs an existing key. The
  // contains test therefore comes first, and every alert passed in must carry "alert".
  if (!a.contains("level") || a["alert"] != 6224) return {};
  // A numeric level of 12 gives "  level 12 %". Any other type goes to the next line, which uses
  // "levelWord" if present and "unknown" if not.
  if (a["level"].is_number()) return "  level " + std::to_string(a["level"].get<unsigned>()) + " %";
  return "  level " + (a.contains("levelWord") ? a["levelWord"].get<std::string>() : "unknown");
}

// Builds the text of one alert for both the status listing and the watch's change lines, so a
// change here alters both. The item must hold alert, message, category, categoryName and
// parameter; only the supply level is optional.
std::string alertLine(const Json& a) {
  return std::to_string(a["alert"].get<unsigned>()) + " " + a["message"].get<std::string>() +
         "  category " + std::to_string(a["category"].get<unsigned>()) + " (" +
         a["categoryName"].get<std::string>() + ")  parameter " +
         hexNumber(a["parameter"].get<unsigned>(), 4) + supplyLevelText(a);
}

// Also used for the "input" changes of a watch, where the item is a whole element of the input
// alert list.
std::string inputLine(const Json& a) {
  std::string line = std::to_string(a["alert"].get<unsigned>()) + " " +
                     a["message"].get<std::string>() + "  source " +
                     std::to_string(a["source"].get<unsigned>());
  // The state is the one optional field. Without it the line ends at the source number.
  if (a.contains("state")) line += "  state " + std::to_string(a["state"].get<unsigned>());
  return line;
}

std::string outputLine(const Json& a) {
  return std::to_string(a["alert"].get<unsigned>()) + " " + a["message"].get<std::string>() +
         "  parameter " + hexNumber(a["parameter"].get<unsigned>(), 4);
}

void printPageCounts(const Json& counts, std::ostream& out) {
  // Null means the printer gave no counters at all, which is kept apart from a counter whose own
  // value is null and prints as "unknown".
  if (counts.is_null()) {
    out << "Page counts: none reported\n";
    return;
  }
  out << "Page counts:\n";
  char line[128];
  for (const auto& [key, counter] : counts.items()) {
    const std::string value = counter["value"].is_null()
                                  ? std::string("unknown")
                                  : std::to_string(counter["value"].get<std::uint32_t>());
    std::string name = counter["name"].get<std::string>();
    if (counter.contains("unit") && counter["unit"].is_string())
      name += " (" + counter["unit"].get<std::string>() + ")";
    // Only the key and value go through the fixed buffer, for their column padding. The name can
    // be of any length, so it is streamed separately and is not cut at 128 bytes. The widest
    // 32-bit value has ten digits and just fills its column.
    std::snprintf(line, sizeof line, "  %-10s %10s  ", key.c_str(), value.c_str());
    out << line << name << "\n";
  }
}

// "Cyan Toner (cyan, toner): 55 of 100 percent", "Tray 1: 181 of 550 sheets, A4".
std::string amountText(const Json& level, const Json& maximum, const std::string& unit) {
  // A null level still reports the capacity when that is known: a maximum of 550 with unit
  // "sheets" gives "level unknown, holds 550 sheets".
  if (level.is_null())
    return maximum.is_null() ? std::string("level unknown")
                             : "level unknown, holds " + std::to_string(maximum.get<std::int64_t>()) +
                                   (unit.empty() ? "" : " " + unit);
  std::string text = std::to_string(level.get<std::int64_t>());
  // The maximum is left out when null, so level 181 in sheets reads "181 sheets" instead of "181
  // of 550 sheets".
  if (!maximum.is_null()) text += " of " + std::to_string(maximum.get<std::int64_t>());
  if (!unit.empty()) text += " " + unit;
  return text;
}

void printNamedSupplies(const Json& s, std::ostream& out) {
  // A missing or non-array list prints nothing, while an empty array prints "none reported". The
  // two cases tell the reader different things.
  if (s.contains("supplies") && s["supplies"].is_array()) {
    out << "Supplies:" << (s["supplies"].empty() ? " none reported" : "") << "\n";
    for (const auto& x : s["supplies"]) {
      std::string words;
      // Both keys must exist in each supply, with null standing for a value that is not known,
      // because x is const and operator[] cannot add a key. The same holds for name, someRemains,
      // level, maximum, unit and condition below.
      for (const char* key : {"color", "kind"})
        if (x[key].is_string()) words += (words.empty() ? "" : ", ") + x[key].get<std::string>();
      // An unnamed supply is shown by its index. After the words, someRemains takes precedence
      // over level and maximum, and a condition of "none" is left out, so an ordinary supply ends
      // after its amount.
      out << "  " << (x["name"].is_string() ? x["name"].get<std::string>()
                                             : "supply " + std::to_string(x["index"].get<unsigned>()))
          << (words.empty() ? "" : " (" + words + ")") << ": "
          << (x["someRemains"].get<bool>() ? std::string("some remains")
                                           : amountText(x["level"], x["maximum"],
                                                        x["unit"].is_string() ? x["unit"].get<std::string>() : ""))
          << (x["condition"] != "none" ? "  " + x["condition"].get<std::string>() : "") << "\n";
    }
  }
  if (s.contains("inputs") && s["inputs"].is_array()) {
    out << "Inputs:" << (s["inputs"].empty() ? " none reported" : "") << "\n";
    // Inputs carry no unit of their own here; their amounts are always worded in sheets.
    for (const auto& x : s["inputs"])
      out << "  " << (x["name"].is_string() ? x["name"].get<std::string>() : "(no name)") << ": "
          << amountText(x["level"], x["maximum"], "sheets")
          << (x["mediaSize"].is_string() ? ", " + x["mediaSize"].get<std::string>() : "") << "\n";
  }
}

void printStatus(const Json& s, std::ostream& out) {
  std::string set;
  // Gathers only the flags that are on, separated by spaces. If none is on the string stays empty
  // and the line shows "none".
  for (const auto& [name, on] : s["flags"].items())
    if (on.get<bool>()) set += (set.empty() ? "" : " ") + name;
  out << "Condition flags: " << (set.empty() ? "none" : set) << "\n";
  out << "Operator-intervention flags: " << s["operatorIVFlags"].get<std::string>() << "\n";
  if (s.contains("stateMessage") && s["stateMessage"].is_string())
    out << "State message: " << s["stateMessage"].get<std::string>() << "\n";
  out << "Alerts:" << (s["alerts"].empty() ? " none" : "") << "\n";
  for (const auto& a : s["alerts"]) out << "  " << alertLine(a) << "\n";
  out << "Input:" << (s["input"]["alerts"].empty() ? " no sources reported" : "") << "\n";
  for (const auto& a : s["input"]["alerts"]) out << "  " << inputLine(a) << "\n";
  out << "Output:" << (s["output"]["alerts"].empty() ? " no alerts" : "") << "\n";
  for (const auto& a : s["output"]["alerts"]) out << "  " << outputLine(a) << "\n";
  printPageCounts(s["pageCounts"], out);
  printNamedSupplies(s, out);
}

// Whether a page counter of the same name changed from `from` to `to`: a named counter that
// is one of the page counters is then not shown twice.
bool isPageCountChange(const Json& before, const Json& after, const Json& name, const Json& from,
                       const Json& to) {
  // Json::value throws on anything but an object, so the types are tested before it is called,
  // here and again for the two page count tables.
  if (!before.is_object() || !after.is_object()) return false;
  const Json& was = before.value("pageCounts", Json());
  const Json& is = after.value("pageCounts", Json());
  if (!was.is_object() || !is.is_object()) return false;
  // Name, old value and new value must all agree. A named counter that moved from 10 to 12 is
  // dropped only if a page counter of that name also went from 10 to 12; with any other pair of
  // values both lines are shown.
  for (const auto& [key, counter] : is.items())
    if (counter.value("name", Json()) == name && counter.value("value", Json()) == to &&
        was.contains(key) && was[key].value("value", Json()) == from)
      return true;
  return false;
}

// What the printer reports by name, compared item by item: each supply's level and
// condition, each input's level, each counter's value (matched by place and name, so that a
// renamed or added item shows as one that appeared), and the state message.
void compareNamed(const Json& before, const Json& after, Json& changes) {
  // Static because listOf returns a reference, which must stay valid after the lambda ends. It
  // stands in for a list that is missing or not an array, so such a list compares as empty.
  static const Json kNone = Json::array();
  auto listOf = [](const Json& status, const char* key) -> const Json& {
    return status.is_object() && status.contains(key) && status[key].is_array() ? status[key]
                                                                                : kNone;
  };
  struct Kind {
    const char* list;
    const char* what;
    std::vector<const char*> fields;
  };
  // The list key, the "what" tag and the fields to compare. changeLine tests for these same three
  // tags, so a new row needs a matching case there.
  const Kind kinds[] = {{"supplies", "supply", {"level", "maximum", "condition"}},
                        {"inputs", "inputLevel", {"level", "maximum"}},
                        {"counters", "counter", {"value"}}};
  for (const Kind& kind : kinds) {
    const Json& oldList = listOf(before, kind.list);
    const Json& newList = listOf(after, kind.list);
    // A missing name counts as null, so two unnamed items at the same place are taken as the same
    // item and have their fields compared.
    auto nameOf = [](const Json& item) {
      return item.contains("name") ? item["name"] : Json(nullptr);
    };
    const std::size_t common = std::min(oldList.size(), newList.size());
    // Runs to the longer list, so items past the end of the shorter one show as appeared or
    // cleared. Matching is by position: going from [A, B] to [X, A, B] reports A cleared and X
    // appeared, B cleared and A appeared, then B appeared.
    for (std::size_t k = 0; k < std::max(oldList.size(), newList.size()); ++k) {
      const bool same = k < common && nameOf(oldList[k]) == nameOf(newList[k]);
      if (!same) {
        if (k < oldList.size())
          changes.push_back({{"what", kind.what}, {"change", "cleared"}, {"item", oldList[k]}});
        if (k < newList.size())
          changes.push_back({{"what", kind.what}, {"change", "appeared"}, {"item", newList[k]}});
        continue;
      }
      for (const char* field : kind.fields) {
        // A missing field reads as null, so a field that is absent on one side and null on the
        // other is no change.
        const Json from = oldList[k].value(field, Json(nullptr));
        const Json to = newList[k].value(field, Json(nullptr));
        if (from == to) continue;
        // Wrapping the word in a string_view makes this compare the text; two plain char pointers
        // would compare addresses.
        if (kind.list == std::string_view("counters") &&
            isPageCountChange(before, after, nameOf(newList[k]), from, to))
          continue;  // the page counter's own line shows it
        // The place counts from 1 and is what itemName falls back on when the name is null.
        Json change = {{"what", kind.what}, {"place", k + 1}, {"name", nameOf(newList[k])},
                       {"field", field},    {"from", from},   {"to", to}};
        if (newList[k].contains("unit")) change["unit"] = newList[k]["unit"];
        changes.push_back(std::move(change));
      }
    }
  }
  // A status that is not an object and one without a message both give null, so neither is
  // reported as a change against the other.
  const Json from = before.is_object() ? before.value("stateMessage", Json(nullptr)) : Json();
  const Json to = after.is_object() ? after.value("stateMessage", Json(nullptr)) : Json();
  if (from != to) changes.push_back({{"what", "stateMessage"}, {"from", from}, {"to", to}});
}

// The differences between two gathered states: each one an object with "what", and the
// items that appeared or cleared, or the old and new value.
Json changesBetween(const Json& before, const Json& after) {
  Json changes = Json::array();
  // Walks the flags of the newer state and looks each one up in the older, so both must hold the
  // same flag names.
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
    // The key is the item's full JSON text, and the number is its count in the new list minus its
    // count in the old. Old [A, A, B] against new [A, C] gives A -1, B -1 and C +1: one A cleared,
    // B cleared, C appeared. An item with any field altered has a different key and so shows as
    // one cleared and one appeared.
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
    // The map is ordered by key, so changes come out in the order of the items' JSON text and not
    // in list order. A tally of 0 adds nothing.
    for (const auto& [key, entry] : tally) {
      for (int i = 0; i < std::abs(entry.first); ++i)
        changes.push_back({{"what", what},
                           {"change", entry.first > 0 ? "appeared" : "cleared"},
                           {"item", entry.second}});
    }
  };
  compareNamed(before, after, changes);
  compareLists("alert", before["alerts"], after["alerts"]);
  compareLists("input", before["input"]["alerts"], after["input"]["alerts"]);
  compareLists("output", before["output"]["alerts"], after["output"]["alerts"]);
  if (before["pageCounts"] != after["pageCounts"]) {
    // Counters are compared one by one only if both states have them. When the table itself came
    // or went, the branch below reports it whole, with null on one side.
    if (after["pageCounts"].is_object() && before["pageCounts"].is_object()) {
      // Every key of the newer table must also be in the older one, as the older is read through a
      // const reference.
      for (const auto& [key, counter] : after["pageCounts"].items())
        if (before["pageCounts"][key]["value"] != counter["value"])
          changes.push_back({{"what", "pageCount"},
                             {"name", key},
                             {"counterName", counter["name"]},
                             {"from", before["pageCounts"][key]["value"]},
                             {"to", counter["value"]}});
    } else {
      changes.push_back(
          {{"what", "pageCounts"}, {"from", before["pageCounts"]}, {"to", after["pageCounts"]}});
    }
  }
  return changes;
}

// A value as the text shows it: a number, a word, or "unknown" for what the printer did not
// report (never 0).
std::string valueText(const Json& v) {
  if (v.is_null()) return "unknown";
  // Returned without the quotes that dump would put around a string.
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// "Cyan Toner" for a named item, else its place ("supply 3").
std::string itemName(const char* kind, const Json& c) {
  if (c.contains("name") && c["name"].is_string()) return c["name"].get<std::string>();
  // The kind passed in is the printed label, and the place is the one compareNamed stored.
  return std::string(kind) + " " + std::to_string(c.value("place", 0u));
}

std::string changeLine(const Json& c) {
  const std::string what = c["what"].get<std::string>();
  const bool named = what == "supply" || what == "inputLevel" || what == "counter";
  const char* label = what == "supply" ? "supply" : what == "inputLevel" ? "input" : "counter";
  // compareNamed makes two shapes under the same tag: one with "change" and the whole item, for an
  // item that came or went, and one with "field", "from" and "to" for a changed value. The
  // presence of "change" tells them apart.
  if (named && c.contains("change")) {
    const Json& item = c["item"];
    return std::string(c["change"] == "cleared" ? "- " : "+ ") + label + " " +
           (item.contains("name") && item["name"].is_string() ? item["name"].get<std::string>()
                                                              : std::string("(no name)"));
  }
  if (named) {
    // Input changes default to sheets, and a unit in the change overrides that. A Tray 1 level
    // going from 181 to 180 reads "input Tray 1 level: 181 -> 180 sheets".
    std::string unit = what == "inputLevel" ? "sheets" : "";
    if (c.contains("unit") && c["unit"].is_string()) unit = c["unit"].get<std::string>();
    // A condition is a word, so it gets no unit. The unit is also dropped when the new value is
    // null, giving "-> unknown" alone.
    const bool amount = c["field"] != "condition" && !unit.empty();
    return std::string(label) + " " + itemName(label, c) + " " + c["field"].get<std::string>() +
           ": " + valueText(c["from"]) + " -> " + valueText(c["to"]) +
           (amount && !c["to"].is_null() ? " " + unit : "");
  }
  if (what == "stateMessage")
    return "state message: " + valueText(c["from"]) + " -> " + valueText(c["to"]);
  if (what == "flag")
    return "flag " + c["name"].get<std::string>() + (c["to"].get<bool>() ? " set" : " cleared");
  // Used by the three alert lists below. The parentheses there make a std::string first, since two
  // plain char pointers cannot be added.
  const char* sign = c.contains("change") && c["change"] == "cleared" ? "- " : "+ ";
  if (what == "alert") return sign + ("alert " + alertLine(c["item"]));
  if (what == "input") return sign + ("input " + inputLine(c["item"]));
  if (what == "output") return sign + ("output " + outputLine(c["item"]));
  // Reached by operatorIVFlags, pageCount and pageCounts. Values are shown as raw JSON, so strings
  // keep their quotes and a missing value reads null.
  return what + (c.contains("name") ? " " + c["name"].get<std::string>() : "") + ": " +
         c["from"].dump() + " -> " + c["to"].dump();
}

// Waits `seconds` in short slices, so that Ctrl-C ends the watch at once.
void pause(double seconds) {
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the wait unaffected by changes to the system time.
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  while (!InterruptGuard::requested()) {
    const Clock::time_point now = Clock::now();
    if (now >= until) break;
    // Each sleep is at most 50 ms and never longer than the time left: a wait of 0.12 s sleeps
    // about 50, 50 and 20 ms. An interrupt is therefore noticed within roughly one slice.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}

// Zero means "not given" in both fields: no watch for the seconds, no limit for the count.
struct StatusOptions {
  double watchSeconds = 0;
  unsigned count = 0;
};

void runStatus(const SessionOptions& options, const StatusOptions& status) {
  // Installed before the first output, so that a signal sent once it shows is caught.
  std::optional<InterruptGuard> interruptGuard;
  // The optional is declared before the session and so is destroyed after it, which keeps the
  // guard in place while the session closes. A plain status installs no guard.
  if (status.watchSeconds > 0) interruptGuard.emplace();
  Session session(options);
  // The printer belongs to the session. The view is declared after the session and so goes away
  // before it; keep that order.
  Printer& printer = session.printer();
  // What the printer names (supplies, inputs, counters) is read through zo::Printer.
  zo::Printer view = zo::Printer::borrow(printer);
  Json current = statusJson(printer, view);
  if (options.json) {
    printJson(current, status.watchSeconds > 0);
  } else {
    printStatus(current, std::cout);
    std::cout.flush();
  }
  if (status.watchSeconds <= 0) return;

  // Elapsed times count from here, after the first full state has been printed.
  const auto start = std::chrono::steady_clock::now();
  // Starts at 1 because the state printed above counts as the first poll. With a count of 3 the
  // loop runs twice, and with a count of 1 not at all.
  for (unsigned poll = 1;
       (status.count == 0 || poll < status.count) && !InterruptGuard::requested(); ++poll) {
    pause(status.watchSeconds);
    // The pause may have ended early because of a signal, so this check avoids one more round of
    // reading the printer.
    if (InterruptGuard::requested()) break;
    Json next = statusJson(printer, view);
    Json changes = changesBetween(current, next);
    // The new state becomes the base even if nothing changed, so every report is relative to the
    // poll just before it and not to the first. The changes must be worked out before this move.
    current = std::move(next);
    // A poll without differences prints nothing in either output form.
    if (changes.empty()) continue;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.json) {
      printJson(Json{{"elapsed", elapsed}, {"changes", changes}}, true);
    } else {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "[+%.1fs] ", elapsed);
      // All changes of one poll carry the same stamp, for example "[+12.3s] ".
      for (const auto& c : changes) std::cout << stamp << changeLine(c) << "\n";
      std::cout.flush();
    }
  }
  // Ctrl-C or SIGTERM ended the watch: the session saves the printer's state on the way
  // out, and zoprt ends with status 130.
  if (InterruptGuard::requested()) throw Interrupted("");
}

void runPages(const SessionOptions& options, bool resetHost) {
  Session session(options);
  Printer& printer = session.printer();
  // The reset comes before the counters are read, so the output shows them as they stand
  // afterwards.
  if (resetHost)
    check("bidiResetHostPageCount", static_cast<std::uint32_t>(printer.bidiResetHostPageCount()));
  const Json out = pageCountsJson(printer);
  if (options.json) {
    printJson(Json{{"pageCounts", out}, {"hostCountReset", resetHost}});
  } else {
    if (resetHost) std::cout << "Host page count reset.\n";
    printPageCounts(out, std::cout);
  }
}

std::uint32_t parseAlertId(const std::string& text) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    // Base 0 lets the prefix choose the base: "0x1F" gives 31 and "31" gives 31, while a leading 0
    // means octal.
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    // Text that is no number or overflows throws. With used at 0, the length test below rejects
    // it.
    used = 0;
  }
  // Trailing text fails the length test: "12x" uses 2 of 3 characters. Empty text would pass it, 0
  // against 0, and needs its own test. A minus sign is refused because stoull would accept it and
  // wrap the value around.
  if (used != text.size() || text.empty() || text[0] == '-' || value > 0xFFFFFFFFull)
    throw UsageError("the alert id must be a number from 0 to 0xFFFFFFFF, not '" + text + "'");
  return static_cast<std::uint32_t>(value);
}

void runJobStats(const SessionOptions& options, const std::string& alertText) {
  // Parsed before the session opens, so a malformed id is reported without contacting the printer.
  const std::uint32_t alertRef = parseAlertId(alertText);
  Session session(options);
  Printer& printer = session.printer();
  const Json out = jobStatsJson(printer, alertRef);
  if (options.json) {
    printJson(out);
    return;
  }
  // entryCount is the number the alert states, while entries holds those that were kept, so the
  // two can differ.
  const auto entryCount = out["entryCount"].get<std::uint32_t>();
  const auto& entries = out["entries"];
  std::cout << "Job-statistics alert " << alertRef << "\n"
            << "  entries " << entryCount << ", header byte " << out["headerByte"]
            << ", header words " << hexNumber(out["headerWord1"].get<std::uint32_t>(), 4) << " "
            << hexNumber(out["headerWord2"].get<std::uint32_t>(), 4) << ", trailer byte "
            << out["trailerByte"].get<unsigned>() << "\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    std::cout << "  entry " << i + 1 << ": " << entries[i]["counter1"] << " "
              << entries[i]["counter2"] << " " << entries[i]["counter3"] << "\n";
  // The comparison also protects the unsigned subtraction from wrapping. With 5 stated and 3 kept,
  // the line says 2 more.
  if (entryCount > entries.size())
    std::cout << "  (" << entryCount - entries.size() << " more entries not kept)\n";
  // Each of these keys must be present and hold a string, or get throws.
  for (const char* key :
       {"htText", "urText", "scText", "jnText", "quText", "otherText", "secondText"})
    std::cout << "  " << key << ": " << out[key].get<std::string>() << "\n";
}

}  // namespace

void addStatusCommands(CLI::App& app, SessionOptions& options) {
  // The callbacks run during parsing, after this function has returned. CLI11 stores values
  // through a reference to this object, and the copy of the shared_ptr held by the callback keeps
  // it alive until then.
  auto statusOptions = std::make_shared<StatusOptions>();
  auto* status = app.add_subcommand(
      "status",
      "show the printer's condition flags, alerts, input and output state and page counts");
  auto* watch = status
                    ->add_option("--watch", statusOptions->watchSeconds,
                                 "poll every SECONDS and print only what changed")
                    ->check(positiveSeconds("--watch"));
  // The range starts at 1, so the command line cannot supply 0, which runStatus reads as no limit.
  // Giving --count without --watch is a usage error through needs.
  status
      ->add_option("--count", statusOptions->count,
                   "with --watch: stop after N polls (default: until Ctrl-C)")
      ->check(CLI::Range(1u, 4294967295u).description(""))
      ->needs(watch);
  // Lets options that the subcommand does not know be matched by the parent app, so shared options
  // may also follow the subcommand's name.
  status->fallthrough();
  // The session options are captured by reference, so the caller must keep them alive until
  // parsing is done. They are read only when the callback runs.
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
