#pragma once
// The reports on the history: pages per printer and counter over a period, every supply
// with its consumption and the forecast of when it runs out, and every condition with how
// often and how long it lasted. Each report is built as JSON (the shape that --json
// prints and /api/history/... returns) and can be printed as text or CSV.
//
// The reports read the store through its interface only, so that an SQLite and a
// PostgreSQL store with the same rows give the same reports.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store.hpp"

namespace zoprt::history {

using Json = nlohmann::json;

// Only one printer's rows, when set.
using PrinterFilter = std::optional<PrinterKey>;

// Per printer and counter: the first and last reading of the period (the last one before
// it when there is one: the value the counter had when the period began), the pages in
// between with the days they fell on, and how often the counter went backwards.
Json pagesReport(Store& store, std::int64_t fromMs, std::int64_t toMs,
                 const PrinterFilter& only = std::nullopt);

// Every supply of every printer: its level, consumption per day and per 1000 pages since
// it was last refilled, and the date it runs out, or "not enough history".
Json suppliesReport(Store& store, std::int64_t nowMs, const PrinterFilter& only = std::nullopt);

// Every condition and unreachable period that overlaps the period: how often it began,
// its total and its longest duration inside the period.
Json alertsReport(Store& store, std::int64_t fromMs, std::int64_t toMs,
                  const PrinterFilter& only = std::nullopt);

// The level history of one printer's supplies since `sinceMs`: {"supplies": [{"supply",
// "points": [[ms, level], ...]}]}.
Json supplySeries(Store& store, const PrinterKey& printer, std::int64_t sinceMs);

// The printers page's lists: supplies that run out within `days` of `nowMs`, and the
// printers with the most paper jams since the start of the month (UTC).
Json fleetHighlights(Store& store, std::int64_t nowMs, int days = 14, std::size_t top = 10);

enum class Format { text, csv, json };
// `kind` is "pages", "supplies" or "alerts".
std::string formatReport(const std::string& kind, const Json& report, Format format,
                         const std::map<std::string, std::string>& counterNames = {});

// The rules of the forecast, for its documentation and its tests.
inline constexpr int kForecastMinReadings = 3;
inline constexpr std::int64_t kForecastMinSpanMs = 86'400'000;  // one day
inline constexpr int kForecastMinDrop = 2;                      // percent points
// A fall so slow that it would last longer is "not falling", without a date.
inline constexpr double kForecastMaxDays = 36500;

}  // namespace zoprt::history
