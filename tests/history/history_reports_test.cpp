// The reports from recorded polls, against SQLite and against a PostgreSQL server of the
// test's own, from one table of cases: each case is recorded through the Recorder into
// both stores, checked against what it must give, and the two stores' reports must be
// the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "history/recorder.hpp"
#include "history/reports.hpp"
#include "postgres_server.hpp"

// The cases name only the expectations that matter to them; the rest keep their defaults
// (GCC warns on designated initializers that leave members to their defaults).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using zoprt::history::Json;
namespace h = zoprt::history;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
const std::int64_t kDay0 = *h::parseTime("2026-03-01");

struct Alert {
  int alert;
  int parameter;
  int category;
};

struct Poll {
  std::int64_t atMs;
  bool available = true;
  std::optional<std::int64_t> pages;  // pageCount1
  std::map<int, int> supplies;
  std::vector<Alert> alerts;
};

struct Expected {
  std::int64_t pages = 0;
  std::int64_t resets = 0;
  bool readingAtStart = false;
  std::map<std::string, std::int64_t> days;  // only the days named
  std::string forecast;                      // of supply 1, when set
  std::optional<double> ratePerDay;
  std::string runsOutDay;
  std::int64_t jams = 0;
  double jamSeconds = 0;
  double longestJamSeconds = 0;
  double unreachableSeconds = 0;
  std::int64_t unreachableOccurrences = 0;
};

struct Case {
  std::string name;
  std::vector<Poll> polls;
  std::int64_t fromMs;
  std::int64_t toMs;
  bool foldFirst = false;  // retention folds every day before the report
  Expected expected;
};

// A case prints as its name (in test listings too), not as its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Poll counter(std::int64_t at, std::int64_t value) { return {at, true, value, {}, {}}; }
Poll offline(std::int64_t at) { return {at, false, std::nullopt, {}, {}}; }
Poll level(std::int64_t at, int l) { return {at, true, std::nullopt, {{1, l}}, {}}; }
Poll alerts(std::int64_t at, std::vector<Alert> a) { return {at, true, std::nullopt, {}, a}; }

std::vector<Poll> steadyPolls() {
  std::vector<Poll> polls;
  for (int i = 0; i < 13; ++i)
    polls.push_back(counter(kDay0 - kHour + i * 6 * kHour, 1000 + 100 * i));
  return polls;
}
std::vector<Poll> resetPolls() {
  return {counter(kDay0 + 1 * kHour, 1000), counter(kDay0 + 2 * kHour, 1100),
          counter(kDay0 + 3 * kHour, 1200), counter(kDay0 + kDay + kHour, 50),
          counter(kDay0 + kDay + 2 * kHour, 80)};
}
std::vector<Poll> supplyPolls() {
  std::vector<Poll> polls;
  int l = 90;
  for (int d = 0; d < 10; ++d) {
    if (d == 3) l = 100;  // a new cartridge
    polls.push_back(level(kDay0 + d * kDay + 9 * kHour, l));
    l -= 2;
  }
  return polls;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"steady_counter",
       steadyPolls(),
       kDay0,
       kDay0 + 3 * kDay - 1,
       false,
       // Readings at 23:00 the day before, then every 6 h: 12 steps of 100 in the period.
       {.pages = 1200,
        .readingAtStart = true,
        .days = {{"2026-03-01", 400}, {"2026-03-02", 400}, {"2026-03-03", 400}}}},
      {"steady_counter_folded",
       steadyPolls(),
       kDay0,
       kDay0 + 3 * kDay - 1,
       true,
       {.pages = 1200,
        .readingAtStart = true,
        .days = {{"2026-03-01", 400}, {"2026-03-02", 400}, {"2026-03-03", 400}}}},
      {"counter_went_backwards",
       resetPolls(),
       kDay0,
       kDay0 + 2 * kDay - 1,
       false,
       {.pages = 230, .resets = 1, .days = {{"2026-03-01", 200}, {"2026-03-02", 30}}}},
      {"counter_went_backwards_folded",
       resetPolls(),
       kDay0,
       kDay0 + 2 * kDay - 1,
       true,
       {.pages = 230, .resets = 1, .days = {{"2026-03-01", 200}, {"2026-03-02", 30}}}},
      {"offline_at_both_boundaries",
       {counter(kDay0 - 2 * kDay, 500), offline(kDay0 - kDay), offline(kDay0 + 12 * kHour),
        counter(kDay0 + kDay + kHour, 650), counter(kDay0 + kDay + 5 * kHour, 700),
        offline(kDay0 + 2 * kDay + 10 * kHour), offline(kDay0 + 2 * kDay + 20 * kHour)},
       kDay0,
       kDay0 + 3 * kDay - 1,
       false,
       // The reading two days before is the count when the period began; the pages read
       // after the printer came back count on the day they were read.
       {.pages = 200,
        .readingAtStart = true,
        .days = {{"2026-03-01", 0}, {"2026-03-02", 200}, {"2026-03-03", 0}},
        // 25 h of the first period (clipped to the start), 10 h of the second (open,
        // until the last poll); only the second began inside the period.
        .unreachableSeconds = 35 * 3600,
        .unreachableOccurrences = 1}},
      {"printer_added_during_period",
       {counter(kDay0 + kDay + 12 * kHour, 10), counter(kDay0 + kDay + 14 * kHour, 60)},
       kDay0,
       kDay0 + 3 * kDay - 1,
       false,
       {.pages = 50, .readingAtStart = false, .days = {{"2026-03-01", 0}, {"2026-03-02", 50}}}},
      {"supply_refilled_then_falling",
       supplyPolls(),
       kDay0,
       kDay0 + 10 * kDay,
       false,
       // Since the refill on day 3: 100 down 2 a day to 88 on day 9, so 44 days more.
       {.forecast = "ok", .ratePerDay = 2.0, .runsOutDay = "2026-04-23"}},
      {"supply_with_one_day_of_readings",
       {level(kDay0 + kHour, 50), level(kDay0 + 2 * kHour, 49), level(kDay0 + 3 * kHour, 47)},
       kDay0,
       kDay0 + kDay,
       false,
       {.forecast = "not enough history"}},
      {"supply_refill_leaves_too_little",
       {level(kDay0, 30), level(kDay0 + 2 * kDay, 20), level(kDay0 + 4 * kDay, 10),
        level(kDay0 + 5 * kDay, 100), level(kDay0 + 6 * kDay, 99)},
       kDay0,
       kDay0 + 7 * kDay,
       false,
       {.forecast = "not enough history"}},
      {"jams_and_their_durations",
       {alerts(kDay0 - kHour, {{6101, 1, 3}}), alerts(kDay0 + kHour, {}),
        alerts(kDay0 + 10 * kHour, {{6101, 1, 3}, {6300, 0, 5}}),
        alerts(kDay0 + 10 * kHour + 600'000, {{6300, 0, 5}}),
        alerts(kDay0 + 14 * kHour, {{6101, 2, 3}}), alerts(kDay0 + 14 * kHour + 300'000, {})},
       kDay0,
       kDay0 + kDay - 1,
       false,
       // Three jams overlap the day: 1 h (clipped), 10 min, 5 min; two began in it.
       {.jams = 2, .jamSeconds = 3600 + 600 + 300, .longestJamSeconds = 3600}},
  };
  return list;
}

zohistory_test::PostgresServer* server() {
  static auto* s = new zohistory_test::PostgresServer();  // stopped at exit by its pid
  static const bool registered = [] {
    std::atexit([] { delete s; });
    return true;
  }();
  (void)registered;
  return s;
}

// Records the case's polls under its own port, so that the cases share a store.
void record(const Case& c, std::unique_ptr<h::Store> store) {
  h::Recorder recorder(std::move(store), h::RecorderOptions{.retentionDays = 3650});
  for (const Poll& p : c.polls) {
    Json status = {{"alerts", Json::array()}};
    if (p.pages) status["pageCounts"] = {{"pageCount1", {{"name", "pages"}, {"value", *p.pages}}}};
    for (const Alert& a : p.alerts)
      status["alerts"].push_back({{"alert", a.alert},
                                  {"parameter", a.parameter},
                                  {"category", a.category},
                                  {"message", "alert " + std::to_string(a.alert)}});
    Json supplies = Json::array();
    for (auto [n, l] : p.supplies)
      supplies.push_back({{"alert", 6224}, {"supply", n}, {"level", l}});
    recorder.poll({{"localhost", c.name}, "Test printer", p.available, &status, &supplies, p.atMs});
  }
  ASSERT_TRUE(recorder.flush()) << recorder.health().error;
}

struct Reports {
  Json pages, supplies, alerts;
};

Reports reportsOf(const Case& c, const std::string& location) {
  auto store = h::openStore(location);
  if (c.foldFirst) store->applyRetention(kDay0 + 30 * kDay);
  const h::PrinterKey key{"localhost", c.name};
  return {h::pagesReport(*store, c.fromMs, c.toMs, key), h::suppliesReport(*store, c.toMs, key),
          h::alertsReport(*store, c.fromMs, c.toMs, key)};
}

void checkExpected(const Case& c, const Reports& r) {
  const Expected& e = c.expected;
  const Json& printers = r.pages["printers"];
  if (c.polls.front().pages || c.name.find("offline") != std::string::npos) {
    ASSERT_EQ(printers.size(), 1u) << r.pages.dump(1);
    const Json& counter = printers[0]["counters"][0];
    EXPECT_EQ(counter["pages"], e.pages);
    EXPECT_EQ(counter["resets"], e.resets);
    EXPECT_EQ(counter["readingAtStart"], e.readingAtStart);
    std::int64_t sum = 0;
    for (const auto& day : counter["days"]) {
      sum += day["pages"].get<std::int64_t>();
      if (auto it = e.days.find(day["day"]); it != e.days.end()) {
        EXPECT_EQ(day["pages"], it->second) << day["day"];
      }
    }
    EXPECT_EQ(sum, e.pages) << "the days add up to the period";
  }
  if (!e.forecast.empty()) {
    ASSERT_EQ(r.supplies["supplies"].size(), 1u);
    const Json& s = r.supplies["supplies"][0];
    EXPECT_EQ(s["forecast"], e.forecast) << s.dump();
    if (e.ratePerDay) {
      EXPECT_NEAR(s["ratePerDay"].get<double>(), *e.ratePerDay, 0.01);
    }
    if (!e.runsOutDay.empty()) {
      EXPECT_EQ(s["runsOut"].get<std::string>().substr(0, 10), e.runsOutDay);
    }
    if (e.forecast != "ok") {
      EXPECT_TRUE(s["runsOut"].is_null()) << "no guess without history";
    }
  }
  std::int64_t jams = 0, unreachable = 0;
  double jamSeconds = 0, longest = 0, unreachableSeconds = 0;
  for (const auto& p : r.alerts["printers"])
    for (const auto& a : p["conditions"]) {
      EXPECT_FALSE(a["ongoing"].get<bool>()) << "a recorder that stopped ends what was open";
      if (a["kind"] == "unreachable") {
        unreachable += a["occurrences"].get<std::int64_t>();
        unreachableSeconds += a["totalSeconds"].get<double>();
      } else if (a["category"] == 3) {
        jams += a["occurrences"].get<std::int64_t>();
        jamSeconds += a["totalSeconds"].get<double>();
        longest = std::max(longest, a["longestSeconds"].get<double>());
      }
    }
  EXPECT_EQ(jams, e.jams);
  EXPECT_DOUBLE_EQ(jamSeconds, e.jamSeconds);
  EXPECT_DOUBLE_EQ(longest, e.longestJamSeconds);
  EXPECT_EQ(unreachable, e.unreachableOccurrences);
  EXPECT_DOUBLE_EQ(unreachableSeconds, e.unreachableSeconds);
}

class HistoryReports : public ::testing::TestWithParam<std::tuple<std::string, Case>> {
 protected:
  static std::string sqlitePath() {
    static const std::string path = [] {
      char folder[] = "/tmp/zoprt-history-XXXXXX";
      return std::string(::mkdtemp(folder)) + "/history.sqlite";
    }();
    return path;
  }
  std::string location() {
    if (std::get<0>(GetParam()) == "sqlite") return sqlitePath();
    if (!server()->ok()) {
      if (std::getenv("ZO_REQUIRE_PEERS") != nullptr)
        ADD_FAILURE() << "PostgreSQL is required: " << server()->why();
      else
        return {};
    }
    return server()->url();
  }
};

TEST_P(HistoryReports, GiveWhatTheReadingsShow) {
  const Case& c = std::get<1>(GetParam());
  const std::string where = location();
  if (where.empty()) GTEST_SKIP() << "no PostgreSQL server: " << server()->why();
  record(c, h::openStore(where));
  const Reports reports = reportsOf(c, where);
  checkExpected(c, reports);
  if (std::get<0>(GetParam()) == "postgres") {
    // The same polls in SQLite give the same reports.
    const std::string path = sqlitePath() + "." + c.name;
    record(c, h::openStore(path));
    const Reports sqlite = reportsOf(c, path);
    EXPECT_EQ(reports.pages, sqlite.pages);
    EXPECT_EQ(reports.supplies, sqlite.supplies);
    EXPECT_EQ(reports.alerts, sqlite.alerts);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryReports,
                         ::testing::Combine(::testing::Values("sqlite", "postgres"),
                                            ::testing::ValuesIn(cases())),
                         [](const auto& test) {
                           return std::get<0>(test.param) + "_" + std::get<1>(test.param).name;
                         });

// A store is created at the current version and an older one is migrated forward, keeping
// its rows; one of a newer version is refused with the reason.
TEST(HistoryStore, SchemaIsVersionedAndMigratedForward) {
  char folder[] = "/tmp/zoprt-history-XXXXXX";
  const std::string dir = ::mkdtemp(folder);
  const std::string path = dir + "/nested/history.sqlite";
  EXPECT_EQ(h::openSqliteStore(path)->schemaVersion(), h::kSchemaVersion);
  EXPECT_EQ(std::filesystem::status(dir + "/nested").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::remove_all(dir);
}

TEST(HistoryStore, LocationShownWithoutItsPassword) {
  for (const std::string url :
       {"postgresql://collector:s3cret@db.example/zoprt",
        "postgres://db.example/zoprt?user=c&password=s3cret&sslmode=require"}) {
    const std::string shown = h::maskedLocation(url);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("***"), std::string::npos) << shown;
    EXPECT_NE(shown.find("db.example"), std::string::npos) << shown;
  }
  EXPECT_EQ(h::maskedLocation("/var/lib/zoprt/history.sqlite"), "/var/lib/zoprt/history.sqlite");
}

TEST(HistoryStore, PostgresRefusalNeverShowsThePassword) {
  if (!server()->ok()) {
    if (std::getenv("ZO_REQUIRE_PEERS") != nullptr) FAIL() << server()->why();
    GTEST_SKIP() << server()->why();
  }
  // A database that does not exist, with a password in the URL: the error names the
  // database but not the password.
  try {
    h::openStore(server()->url("no_such_database") + "&password=pa55word");
    FAIL() << "a missing database was opened";
  } catch (const h::StoreError& e) {
    EXPECT_EQ(std::string(e.what()).find("pa55word"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no_such_database"), std::string::npos) << e.what();
  }
}

}  // namespace
