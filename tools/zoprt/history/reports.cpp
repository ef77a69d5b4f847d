/*
 * Builds the page, supply and alert reports, the supply chart series and the fleet summary as
 * Json, and prints the three reports as JSON, CSV or text. A report reads rows from the Store,
 * groups them in ordered maps by printer and works out its figures in memory, so nothing is kept
 * between calls. The first and last row of a group are taken as its oldest and newest, which
 * relies on the store returning rows in time order. fleetHighlights picks from the finished
 * supplies and alerts reports, and formatReport reads finished reports too, so a key renamed in a
 * builder has to be renamed in both readers.
 */
#include "reports.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "spans.hpp"

namespace zoprt::history {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::map<PrinterKey, PrinterRow> printerRows(Store& store) {
  std::map<PrinterKey, PrinterRow> out;
  for (auto& p : store.printers()) out[p.printer] = p;
  return out;
}

// A printer with rows in the history but no entry in the store's printer list still gets a head,
// with an empty name. formatReport depends on that being a string and not null.
Json printerHead(const PrinterKey& key, const std::map<PrinterKey, PrinterRow>& rows) {
  auto it = rows.find(key);
  return {{"server", key.server},
          {"port", key.port},
          {"name", it == rows.end() ? "" : it->second.name}};
}

bool wanted(const PrinterFilter& only, const PrinterKey& key) { return !only || *only == key; }

Json reading(std::int64_t value, std::int64_t atMs) {
  return {{"value", value}, {"at", timeText(atMs)}, {"atMs", atMs}};
}

// The least-squares slope of y against x; empty when x does not vary.
std::optional<double> slope(const std::vector<std::pair<double, double>>& points) {
  // A single point has no slope. For (0, 90), (1, 85), (2, 80) the means are 1 and 85, sxy is -10
  // and sxx is 2, which gives -5 per unit of x.
  if (points.size() < 2) return std::nullopt;
  double mx = 0, my = 0;
  for (auto [x, y] : points) mx += x, my += y;
  mx /= static_cast<double>(points.size());
  my /= static_cast<double>(points.size());
  double sxy = 0, sxx = 0;
  for (auto [x, y] : points) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
  // The squares sum to zero when the x values are equal, for example when no page was printed
  // between the readings; returning here avoids a division by zero.
  if (sxx <= 0) return std::nullopt;
  return sxy / sxx;
}

// Scales, rounds to a whole number and scales back: 1.23456 with 3 decimals becomes 1234.56, then
// 1235, then 1.235.
Json rounded(double value, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(value * f) / f;
}

// Days and hours appear once the duration is long enough for them, minutes and seconds in any
// case: 45 gives "0m 45s", 90061 gives "1d 1h 1m 1s" and 86400 gives "1d 0h 0m 0s".
std::string durationText(double seconds) {
  const auto s = static_cast<std::int64_t>(std::llround(seconds));
  std::ostringstream out;
  if (s >= 86400) out << s / 86400 << "d ";
  if (s >= 3600) out << (s % 86400) / 3600 << "h ";
  out << (s % 3600) / 60 << "m " << s % 60 << "s";
  return out.str();
}

// Null becomes an empty field, a string loses its JSON quotes and other values are written as
// JSON. Numbers are exempt from the apostrophe, so that a negative one stays a number in the
// spreadsheet.
std::string csvField(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>()
                     : value.is_null() ? std::string()
                                       : value.dump();
  // A field that a spreadsheet would run as a formula is quoted with a leading apostrophe.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
      !value.is_number())
    text.insert(0, "'");
  // Runs after the apostrophe was added, so that it ends up inside the quotes. The text =A1,"x"
  // comes out as "'=A1,""x""".
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string shown(const Json& value, const char* unknown = "unknown") {
  if (value.is_null()) return unknown;
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// For a counter, the pages are the sum of the steps from one span's last reading to the next
// span's first, plus the innerPages of the spans inside the period. The same sums are booked by
// day for the day list.
Json pagesReport(Store& store, std::int64_t fromMs, std::int64_t toMs, const PrinterFilter& only) {
  const auto rows = printerRows(store);
  std::map<PrinterKey, std::map<std::string, std::vector<CounterSpan>>> grouped;
  for (auto& span : store.counterSpans(fromMs, toMs))
    if (wanted(only, span.printer)) grouped[span.printer][span.counter].push_back(span);

  Json printers = Json::array();
  for (const auto& [key, counters] : grouped) {
    Json printer = printerHead(key, rows);
    Json list = Json::array();
    for (const auto& [counter, spans] : counters) {
      // A first span that ended before the period serves as the baseline: its last reading is what
      // the first step is measured from, and its own innerPages are left out. If it is the only
      // span, the counter is still listed, with no pages and with first and last showing the same
      // reading.
      const bool readBefore = spans.front().lastMs < fromMs;
      std::vector<CounterSpan> inside(spans.begin() + (readBefore ? 1 : 0), spans.end());
      Json item = {{"counter", counter}};
      const CounterSpan& first = spans.front();
      item["first"] = readBefore ? reading(first.lastValue, first.lastMs)
                                 : reading(first.firstValue, first.firstMs);
      const CounterSpan& last = spans.back();
      item["last"] = reading(last.lastValue, last.lastMs);
      // A first reading inside the period: the printer was not watched (added later, or
      // offline) when the period began, and the pages before that reading are not known.
      item["readingAtStart"] = readBefore;
      std::map<std::int64_t, std::int64_t> days;
      std::int64_t pages = 0, resets = 0;
      // Stays null for the first span when there is no baseline, so that no step is counted from
      // an unknown value. The pointer refers into spans or inside, and neither may change during
      // the loop.
      const CounterSpan* previous = readBefore ? &spans.front() : nullptr;
      for (const auto& span : inside) {
        if (previous) {
          const Step step = stepBetween(previous->lastValue, span.firstValue);
          // What was printed between two readings counts on the day it was read.
          if (span.firstMs >= fromMs) {
            auto& day = days[dayStartMs(span.firstMs)];
            day = addPages(day, step.pages);
          }
          pages = addPages(pages, step.pages);
          resets = addPages(resets, step.reset ? 1 : 0);
        }
        // All of innerPages goes to the day of the span's first reading. If the step into a span
        // gives 30 pages and its innerPages is 20, a span starting inside the period adds 50 to
        // that day and 50 to the total.
        auto& day = days[dayStartMs(span.firstMs)];
        day = addPages(day, span.innerPages);
        pages = addPages(pages, span.innerPages);
        resets = addPages(resets, span.innerResets);
        previous = &span;
      }
      item["pages"] = pages;
      item["resets"] = resets;
      Json dayList = Json::array();
      // The days are looked up by exact key, so dayStartMs has to return values that lie whole
      // multiples of kDayMs apart. Days without pages are listed with 0, which leaves no gaps in
      // the list.
      for (std::int64_t d = dayStartMs(fromMs); d <= toMs; d += kDayMs) {
        if (d + kDayMs <= fromMs) continue;
        auto it = days.find(d);
        dayList.push_back({{"day", dayText(d)}, {"pages", it == days.end() ? 0 : it->second}});
        if (dayList.size() > 3700) break;  // ten years of days is plenty for one report
      }
      item["days"] = dayList;
      list.push_back(std::move(item));
    }
    printer["counters"] = list;
    printers.push_back(std::move(printer));
  }
  return {{"from", timeText(fromMs)}, {"to", timeText(toMs)}, {"printers", printers}};
}

// The forecast fits a straight line through the levels since the last refill and extends it from
// the latest reading to zero. nowMs merely stamps the report: with an old latest reading, runsOut
// can lie before it.
Json suppliesReport(Store& store, std::int64_t nowMs, const PrinterFilter& only) {
  const auto rows = printerRows(store);
  std::map<std::pair<PrinterKey, int>, std::vector<SupplyRead>> grouped;
  for (auto& r : store.supplyReads(0))
    if (wanted(only, r.printer)) grouped[{r.printer, r.supply}].push_back(r);

  Json supplies = Json::array();
  for (const auto& [key, reads] : grouped) {
    Json item = printerHead(key.first, rows);
    item["supply"] = key.second;
    const SupplyRead& latest = reads.back();
    item["level"] = latest.level;
    item["levelAt"] = timeText(latest.atMs);
    // These stay null unless a branch below fills them in, so readers can test for null. runsOutMs
    // is not among them: it exists only when the forecast is "ok", and a reader has to check that
    // first.
    item["ratePerDay"] = nullptr;
    item["ratePer1000Pages"] = nullptr;
    item["pagesLeft"] = nullptr;
    item["runsOut"] = nullptr;
    // Since the last refill (a level that went up), and only levels in percent.
    std::size_t start = 0;
    // Ends at the last rise, however small. Levels 40, 20, 95, 90, 80 give start 2, so the
    // forecast sees 95, 90 and 80; without a rise it begins at the first reading.
    for (std::size_t i = 1; i < reads.size(); ++i)
      if (reads[i].level > reads[i - 1].level) start = i;
    std::vector<SupplyRead> run;
    for (std::size_t i = start; i < reads.size(); ++i)
      if (reads[i].level >= 0 && reads[i].level <= 100) run.push_back(reads[i]);
    item["since"] = timeText(reads[start].atMs);
    // Has to be tested first: past this point the latest level is in percent and therefore in run,
    // so run is not empty and the search for a zero below is sure to find one.
    if (latest.level < 0 || latest.level > 100) {
      item["forecast"] = "level not in percent";
    } else if (latest.level == 0) {
      // Takes the first zero since the refill, not the latest: after 5, 0, 0 the supply counts as
      // empty from the second reading on.
      const auto empty = std::find_if(run.begin(), run.end(), [](auto& r) { return r.level == 0; });
      item["forecast"] = "empty";
      item["runsOut"] = timeText(empty->atMs);
    } else if (run.size() < static_cast<std::size_t>(kForecastMinReadings) ||
               run.back().atMs - run.front().atMs < kForecastMinSpanMs ||
               run.front().level - run.back().level < kForecastMinDrop) {
      item["forecast"] = "not enough history";
    } else {
      std::vector<std::pair<double, double>> byTime, byPages;
      // Pages on one axis across a counter that went backwards (as the page report counts).
      std::optional<std::int64_t> previousPages;
      std::int64_t pagesSoFar = 0;
      for (const auto& r : run) {
        // The x axis is in days since the first reading of the run, which makes the slope a change
        // in percent per day.
        byTime.emplace_back(static_cast<double>(r.atMs - run.front().atMs) / kDayMs, r.level);
        // A reading without a page count still helps the fit by time; it is missing only from the
        // fit by pages.
        if (!r.pages) continue;
        if (previousPages) pagesSoFar += stepBetween(*previousPages, *r.pages).pages;
        previousPages = r.pages;
        byPages.emplace_back(static_cast<double>(pagesSoFar), r.level);
      }
      const auto perDay = slope(byTime);
      // A level that does not fall in the fit has no end date. Passing this test also makes rate
      // greater than zero, so the division below is sound.
      if (!perDay || *perDay >= 0) {
        item["forecast"] = "not enough history";
      } else {
        const double rate = -*perDay;
        item["ratePerDay"] = rounded(rate, 3);
        // With a level of 80 and a rate of 5 a day this gives 16 days, counted from the latest
        // reading.
        const double daysLeft = latest.level / rate;
        // A rate close to zero makes daysLeft huge, and converting such a double to a 64-bit
        // integer would be undefined. This limit has to stay ahead of the casts below.
        if (daysLeft > kForecastMaxDays) {
          item["forecast"] = "not falling";
          // The continue skips the push at the end of the loop, so the item has to be added here
          // or the supply would vanish from the report. It keeps its ratePerDay.
          supplies.push_back(std::move(item));
          continue;
        }
        item["runsOut"] =
            timeText(addPages(latest.atMs, static_cast<std::int64_t>(daysLeft * kDayMs)));
        // The same moment as runsOut but as a number, which fleetHighlights compares with its
        // horizon.
        item["runsOutMs"] = addPages(latest.atMs, static_cast<std::int64_t>(daysLeft * kDayMs));
        item["forecast"] = "ok";
        // byPages can be shorter than run, so it needs its own minimum. If it falls short, or its
        // slope is not negative, the forecast stays "ok" without page figures.
        if (byPages.size() >= static_cast<std::size_t>(kForecastMinReadings))
          if (const auto perPage = slope(byPages); perPage && *perPage < 0) {
            item["ratePer1000Pages"] = rounded(-*perPage * 1000, 3);
            // A slope of -0.02 percent per page at level 80 gives 4000 pages left and a rate of 20
            // per 1000 pages. The cap is applied before the cast because a slope near zero could
            // exceed what the integer holds.
            item["pagesLeft"] = static_cast<std::int64_t>(std::min(1e15, latest.level / -*perPage));
          }
      }
    }
    (void)nowMs;
    supplies.push_back(std::move(item));
  }
  return {{"at", timeText(nowMs)}, {"supplies", supplies}};
}

Json alertsReport(Store& store, std::int64_t fromMs, std::int64_t toMs, const PrinterFilter& only) {
  const auto rows = printerRows(store);
  struct Tally {
    std::string name;
    std::int64_t occurrences = 0;
    std::int64_t totalMs = 0;
    std::int64_t longestMs = 0;
    bool ongoing = false;
  };
  std::map<PrinterKey, std::map<IntervalKey, Tally>> grouped;
  for (const auto& row : store.intervals(fromMs, toMs)) {
    if (!wanted(only, row.printer)) continue;
    Tally& t = grouped[row.printer][row.key];
    // The row read last decides the name shown for the condition.
    t.name = row.name;
    // An open interval lasts, as far as anyone knows, until the printer's last poll.
    std::int64_t end = toMs;
    if (row.endedMs) {
      end = *row.endedMs;
    } else {
      // A printer missing from the printer list keeps toMs as the end of its open interval.
      t.ongoing = true;
      if (auto it = rows.find(row.printer); it != rows.end()) end = it->second.lastPollMs;
    }
    const std::int64_t clippedEnd = std::min(end, toMs);
    // Only the part inside the period is measured. In a period from 1000 to 5000, an interval from
    // 400 to 3000 counts 2000 ms. An open interval whose printer was last polled before the period
    // gets length 0.
    const std::int64_t clippedStart = std::max(row.startedMs, fromMs);
    // Both lie inside the period when the interval does: no difference overflows.
    const std::int64_t length = clippedEnd > clippedStart ? clippedEnd - clippedStart : 0;
    // An interval that began before the period adds its time but no occurrence, so a condition can
    // show 0 occurrences and still have a total.
    if (row.startedMs >= fromMs) ++t.occurrences;
    t.totalMs = addPages(t.totalMs, length);
    t.longestMs = std::max(t.longestMs, length);
  }
  Json printers = Json::array();
  for (const auto& [key, tallies] : grouped) {
    Json printer = printerHead(key, rows);
    Json list = Json::array();
    for (const auto& [k, t] : tallies)
      list.push_back({{"kind", k.kind},
                      {"alert", k.kind == kCondition ? Json(k.alert) : Json(nullptr)},
                      {"parameter", k.kind == kCondition ? Json(k.parameter) : Json(nullptr)},
                      {"category", k.kind == kCondition ? Json(k.category) : Json(nullptr)},
                      {"name", t.name},
                      {"occurrences", t.occurrences},
                      {"totalSeconds", static_cast<double>(t.totalMs) / 1000.0},
                      {"longestSeconds", static_cast<double>(t.longestMs) / 1000.0},
                      {"ongoing", t.ongoing}});
    printer["conditions"] = list;
    printers.push_back(std::move(printer));
  }
  return {{"from", timeText(fromMs)}, {"to", timeText(toMs)}, {"printers", printers}};
}

// Returns the readings by supply number, with a point being the pair of time in milliseconds and
// level. Levels are passed on unfiltered, including those outside 0 to 100.
Json supplySeries(Store& store, const PrinterKey& printer, std::int64_t sinceMs) {
  std::map<int, Json> series;
  for (const auto& r : store.supplyReads(sinceMs))
    if (r.printer == printer) {
      Json& points = series[r.supply];
      if (points.is_null()) points = Json::array();
      points.push_back({r.atMs, r.level});
    }
  Json out = Json::array();
  for (auto& [supply, points] : series) out.push_back({{"supply", supply}, {"points", points}});
  return {{"supplies", out}};
}

// Lists the supplies that are empty or forecast to run out by the horizon, and the printers with
// the most jams this month. top limits the jam list but not the supplies.
Json fleetHighlights(Store& store, std::int64_t nowMs, int withinDays, std::size_t top) {
  Json runningOut = Json::array();
  const std::int64_t horizon = nowMs + std::int64_t{withinDays} * kDayMs;
  const Json supplies = suppliesReport(store, nowMs);
  for (const auto& s : supplies["supplies"]) {
    // The order of the tests matters: an empty supply has no runsOutMs, and reading a missing key
    // from a const Json is undefined behaviour.
    const bool empty = s["forecast"] == "empty";
    if (empty || (s["forecast"] == "ok" && s["runsOutMs"].get<std::int64_t>() <= horizon))
      runningOut.push_back(s);
  }
  // Compares the times as text. The picked items are "empty" or "ok", and both branches set
  // runsOut; a null there would make get throw.
  std::sort(runningOut.begin(), runningOut.end(), [](const Json& a, const Json& b) {
    return a["runsOut"].get<std::string>() < b["runsOut"].get<std::string>();
  });
  // Jams (category 3) since the first of this month.
  using namespace std::chrono;
  const year_month_day today{floor<days>(sys_time<milliseconds>(milliseconds(nowMs)))};
  // Midnight UTC on the first of the month, as system_clock time carries no time zone. In other
  // zones the month turns a few hours earlier or later.
  const std::int64_t monthStart =
      duration_cast<milliseconds>(sys_days(today.year() / today.month() / 1).time_since_epoch())
          .count();
  Json jammed = Json::array();
  const Json alerts = alertsReport(store, monthStart, nowMs);
  for (const auto& p : alerts["printers"]) {
    std::int64_t jams = 0;
    double seconds = 0;
    for (const auto& c : p["conditions"])
      if (c["kind"] == kCondition && c["category"] == 3) {
        jams += c["occurrences"].get<std::int64_t>();
        seconds += c["totalSeconds"].get<double>();
      }
    // Occurrences decide here, so a printer whose only jam began last month and carried over is
    // left out, even though it has jammed time.
    if (jams > 0)
      jammed.push_back({{"server", p["server"]},
                        {"port", p["port"]},
                        {"name", p["name"]},
                        {"jams", jams},
                        {"jammedSeconds", seconds}});
  }
  // Printers with the same number of jams keep the order of the alerts report, which also settles
  // who is cut at top.
  std::stable_sort(jammed.begin(), jammed.end(),
                   [](const Json& a, const Json& b) { return a["jams"] > b["jams"]; });
  if (jammed.size() > top)
    jammed.erase(jammed.begin() + static_cast<std::ptrdiff_t>(top), jammed.end());
  return {{"at", timeText(nowMs)},
          {"runsOutWithinDays", withinDays},
          {"runningOut", runningOut},
          {"monthStart", timeText(monthStart)},
          {"mostJammed", jammed}};
}

// The kind has to match the report passed in; anything other than "pages" and "supplies" is read
// as an alerts report. Counter names are used in the text format only, while CSV and JSON carry
// the counter's key.
std::string formatReport(const std::string& kind, const Json& report, Format format,
                         const std::map<std::string, std::string>& counterNames) {
  // A device name can hold bytes that are not valid UTF-8. With the default handler dump would
  // throw on them; replace puts a substitute character there and the report still comes out.
  if (format == Format::json)
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  std::ostringstream out;
  auto printerName = [](const Json& p) {
    std::string text = p["server"].get<std::string>() + "/" + p["port"].get<std::string>();
    if (!p["name"].get<std::string>().empty()) text += " (" + p["name"].get<std::string>() + ")";
    return text;
  };
  auto counterName = [&](const std::string& key) {
    auto it = counterNames.find(key);
    return it == counterNames.end() ? key : it->second;
  };
  if (kind == "pages") {
    if (format == Format::csv) {
      // The columns have to stay in the order of the fields written below. The figures by day are
      // left out here and in the text; they appear in the JSON format.
      out << "server,port,name,counter,first_value,first_at,last_value,last_at,pages,resets,"
             "reading_at_start\n";
      for (const auto& p : report["printers"])
        for (const auto& c : p["counters"])
          out << csvField(p["server"]) << ',' << csvField(p["port"]) << ',' << csvField(p["name"])
              << ',' << csvField(c["counter"]) << ',' << c["first"]["value"] << ','
              << csvField(c["first"]["at"]) << ',' << c["last"]["value"] << ','
              << csvField(c["last"]["at"]) << ',' << c["pages"] << ',' << c["resets"] << ','
              << (c["readingAtStart"].get<bool>() ? "yes" : "no") << "\n";
      return out.str();
    }
    out << "Pages from " << shown(report["from"]) << " to " << shown(report["to"]) << "\n";
    if (report["printers"].empty()) out << "no readings in this period\n";
    for (const auto& p : report["printers"]) {
      out << "\n" << printerName(p) << "\n";
      for (const auto& c : p["counters"]) {
        out << "  " << counterName(c["counter"]) << ": " << c["pages"] << " (first "
            << c["first"]["value"] << " at " << shown(c["first"]["at"]) << ", last "
            << c["last"]["value"] << " at " << shown(c["last"]["at"]) << ")\n";
        if (!c["readingAtStart"].get<bool>())
          out << "    no reading when the period began: counted from the first reading\n";
        if (c["resets"].get<std::int64_t>() > 0)
          out << "    the counter went backwards " << c["resets"]
              << " time(s); what was printed across that is not counted\n";
      }
    }
    return out.str();
  }
  if (kind == "supplies") {
    if (format == Format::csv) {
      out << "server,port,name,supply,level,level_at,rate_per_day,rate_per_1000_pages,"
             "pages_left,runs_out,forecast\n";
      // Rates, pages left and the end date go through csvField because they are null without a
      // forecast and must become empty fields, not the word null.
      for (const auto& s : report["supplies"])
        out << csvField(s["server"]) << ',' << csvField(s["port"]) << ',' << csvField(s["name"])
            << ',' << s["supply"] << ',' << s["level"] << ',' << csvField(s["levelAt"]) << ','
            << csvField(s["ratePerDay"]) << ',' << csvField(s["ratePer1000Pages"]) << ','
            << csvField(s["pagesLeft"]) << ',' << csvField(s["runsOut"]) << ','
            << csvField(s["forecast"]) << "\n";
      return out.str();
    }
    out << "Supplies at " << shown(report["at"]) << "\n";
    if (report["supplies"].empty()) out << "no supply readings recorded\n";
    for (const auto& s : report["supplies"]) {
      out << printerName(s) << " supply " << s["supply"] << ": " << s["level"] << "% at "
          << shown(s["levelAt"]);
      // The rate is shown only with an "ok" forecast, and the page figures only where the fit by
      // pages succeeded. The end date is cut to its first ten characters, as a forecast to the
      // second would promise too much.
      if (s["forecast"] == "ok")
        out << ", uses " << s["ratePerDay"] << "%/day"
            << (s["ratePer1000Pages"].is_null()
                    ? std::string()
                    : ", " + s["ratePer1000Pages"].dump() + "% per 1000 pages")
            << ", runs out " << shown(s["runsOut"]).substr(0, 10)
            << (s["pagesLeft"].is_null() ? std::string()
                                         : " (about " + s["pagesLeft"].dump() + " pages left)");
      else if (s["forecast"] == "empty")
        out << ", empty since " << shown(s["runsOut"]);
      else
        out << ", " << shown(s["forecast"]);
      out << "\n";
    }
    return out.str();
  }
  // alerts
  if (format == Format::csv) {
    out << "server,port,name,kind,alert,parameter,category,condition,occurrences,total_seconds,"
           "longest_seconds,ongoing\n";
    // For kinds other than kCondition the alert, parameter and category are null and come out as
    // empty fields, so the column count stays the same.
    for (const auto& p : report["printers"])
      for (const auto& c : p["conditions"])
        out << csvField(p["server"]) << ',' << csvField(p["port"]) << ',' << csvField(p["name"])
            << ',' << csvField(c["kind"]) << ',' << csvField(c["alert"]) << ','
            << csvField(c["parameter"]) << ',' << csvField(c["category"]) << ','
            << csvField(c["name"]) << ',' << c["occurrences"] << ',' << c["totalSeconds"] << ','
            << c["longestSeconds"] << ',' << (c["ongoing"].get<bool>() ? "yes" : "no") << "\n";
    return out.str();
  }
  out << "Conditions from " << shown(report["from"]) << " to " << shown(report["to"]) << "\n";
  if (report["printers"].empty()) out << "no conditions recorded in this period\n";
  for (const auto& p : report["printers"]) {
    out << "\n" << printerName(p) << "\n";
    for (const auto& c : p["conditions"])
      out << "  " << shown(c["name"])
          << (c["kind"] == kCondition ? " (alert " + c["alert"].dump() + ")" : std::string())
          << ": " << c["occurrences"] << " time(s), total "
          << durationText(c["totalSeconds"].get<double>()) << ", longest "
          << durationText(c["longestSeconds"].get<double>())
          << (c["ongoing"].get<bool>() ? ", still ongoing" : "") << "\n";
  }
  return out.str();
}

}  // namespace zoprt::history
