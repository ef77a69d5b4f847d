// zoprt report pages|supplies|alerts: reports on the recorded history, as text, CSV
// (--csv) or JSON (--json).

#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "catalogue.hpp"
#include "commands.hpp"
#include "history/reports.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// Prints one of three reports on the recorded history to standard output. Each subcommand fills
// its own ReportArgs, and its callback passes them to runReport. That settles the format and,
// where the kind has one, the period before it opens the store, so a usage mistake there is told
// without touching the history. The history functions build the report as JSON, and formatReport
// turns it into the chosen format. Times are milliseconds since 1970 in UTC.
constexpr std::int64_t kDayMs = 86'400'000;

struct ReportArgs {
  std::string from;
  std::string to;
  std::string store;
  bool csv = false;
};

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t monthStart(std::int64_t ms) {
  using namespace std::chrono;
  // floor drops the time of day and also rounds downwards before 1970. An instant on 17 May at
  // 13:00 UTC gives 1 May, 00:00 UTC.
  const year_month_day day{floor<days>(sys_time<milliseconds>(milliseconds(ms)))};
  return duration_cast<milliseconds>(sys_days(day.year() / day.month() / 1).time_since_epoch())
      .count();
}

// --from (default: the first of this month) and --to (default: now); a date as --to
// names the whole day.
std::pair<std::int64_t, std::int64_t> period(const ReportArgs& args) {
  // The clock is read once, so that both defaults belong to the same month and instant.
  const std::int64_t now = nowMs();
  std::int64_t from = monthStart(now);
  std::int64_t to = now;
  if (!args.from.empty()) {
    const auto t = history::parseTime(args.from);
    if (!t) throw UsageError("--from must be a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SSZ");
    from = *t;
  }
  if (!args.to.empty()) {
    const auto t = history::parseTime(args.to);
    if (!t) throw UsageError("--to must be a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SSZ");
    // Ten characters mean a date without a time: midnight plus 86,400,000 - 1 ms is 23:59:59.999
    // of that day.
    to = args.to.size() == 10 ? *t + kDayMs - 1 : *t;
  }
  // The defaults are checked too: a --to in an earlier month without --from fails here, because
  // the period would start on the first of this month. Equal ends pass.
  if (from > to) throw UsageError("--from lies after --to");
  return {from, to};
}

std::unique_ptr<history::Store> openForReport(const ReportArgs& args) {
  history::StoreConfig config;
  try {
    config = history::loadStoreConfig();
  } catch (const history::StoreError& e) {
    throw UsageError(e.what());
  }
  // --store replaces only the location; the configuration must still load without an error.
  if (!args.store.empty()) config.location = args.store;
  if (!history::isPostgresUrl(config.location)) {
    // A report never creates a store: a missing file means nothing was recorded there.
    const std::string path =
        config.location.empty() ? history::defaultStorePath() : config.location;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
      throw std::runtime_error("no history has been recorded at " + path +
                               " (zoprt serve or zoprt collect record it)");
  }
  return history::openStore(config.location);
}

void runReport(const std::string& kind, const SessionOptions& options, const ReportArgs& args) {
  if (args.csv && options.json) throw UsageError("--csv and --json exclude each other");
  const auto format = options.json ? history::Format::json
                      : args.csv   ? history::Format::csv
                                   : history::Format::text;
  // Supplies have no period: both stay 0 and are not used, and that report takes the current time
  // instead.
  std::int64_t from = 0, to = 0;
  if (kind != "supplies") std::tie(from, to) = period(args);
  auto store = openForReport(args);
  history::Json report;
  if (kind == "pages")
    report = history::pagesReport(*store, from, to);
  else if (kind == "supplies")
    report = history::suppliesReport(*store, nowMs());
  else
    report = history::alertsReport(*store, from, to);
  std::map<std::string, std::string> names;
  for (const auto& counter : catalogue::pageCounters()) names[counter.key] = counter.name;
  std::cout << history::formatReport(kind, report, format, names) << std::flush;
}

}  // namespace

void addReportCommands(CLI::App& app, SessionOptions& options) {
  CLI::App* report =
      app.add_subcommand("report", "report on the recorded history: pages, supplies or alerts");
  report->require_subcommand(1);
  struct Kind {
    const char* name;
    const char* help;
    bool period;
  };
  for (const Kind kind :
       {Kind{"pages", "pages per printer and counter between two dates", true},
        Kind{"supplies", "every supply with its level, consumption and run-out forecast", false},
        Kind{"alerts", "every condition with how often and how long it occurred", true}}) {
    // CLI11 keeps references to these fields until it parses, after this function has returned;
    // the callback's shared pointer keeps them alive.
    auto args = std::make_shared<ReportArgs>();
    CLI::App* sub = report->add_subcommand(kind.name, kind.help);
    if (kind.period) {
      sub->add_option("--from", args->from,
                      "start, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC; default: the 1st of "
                      "this month)");
      sub->add_option("--to", args->to, "end; a date includes that whole day (default: now)");
    }
    sub->add_option("--store", args->store, "the history store (default: as zoprt collect)");
    sub->add_flag("--csv", args->csv, "print CSV");
    // The name is copied into the callback, since kind ends with its turn of the loop.
    sub->callback(
        [name = std::string(kind.name), &options, args] { runReport(name, options, *args); });
  }
}

}  // namespace zoprt
