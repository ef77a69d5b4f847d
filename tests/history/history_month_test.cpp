// A simulated month: the simulated printer prints for 30 days with a clock the test
// controls (each poll is stamped with the test's time), with a new toner cartridge on day
// 10 and its page counter reset on day 20. The polls run through the library exactly as
// the dashboard's pollers run them, and the Recorder records them into SQLite.
//
// Then: the page report gives each day's pages exactly, and the month's; the supplies
// report forecasts the toner's run-out within 2 days of the day the simulation reaches
// it; zoprt report prints the same as CSV.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>

#include "history/recorder.hpp"
#include "history/reports.hpp"
#include "json_shapes.hpp"
#include "serve/shapes.hpp"
#include "session.hpp"

namespace {

namespace h = zoprt::history;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr int kPagesPerPercent = 120;  // toner: one percent per 120 pages

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(HistoryMonth, ExactPagesPerDayAndForecastWithinTwoDays) {
  char folder[] = "/tmp/zoprt-month-XXXXXX";
  const std::string dir = ::mkdtemp(folder);
  const std::string path = dir + "/history.sqlite";
  const std::string port = "MONTH1";
  auto sim = zosim::attach("localhost", port, zosim::Model::Bidi);
  zoprt::Printer printer(IString("localhost"), IString(port.c_str()), ZoPrtObj::netAccessNone, 0);
  ASSERT_EQ(printer.bidiInitialize(0), 0u);

  const std::int64_t day0 = *h::parseTime("2026-03-01");
  auto recorder = std::make_unique<h::Recorder>(h::openSqliteStore(path));
  std::int64_t pagesSinceCartridge = 20 * kPagesPerPercent;  // the toner starts at 80 %
  std::vector<std::int64_t> printed(30, 0);
  auto setToner = [&] {
    auto lock = sim->lock();
    sim->state().status.supplies.at(0).level = static_cast<std::uint8_t>(
        std::max<std::int64_t>(1, 100 - pagesSinceCartridge / kPagesPerPercent));
  };
  auto print = [&](int day, std::int64_t pages) {
    {
      auto lock = sim->lock();
      sim->state().status.pageCounts[0] += static_cast<std::uint32_t>(pages);
    }
    pagesSinceCartridge += pages;
    if (day >= 0) printed[day] += pages;
    setToner();
  };
  // A poll as the pollers make it. The simulated printer prints one job of 2 pages for
  // every page-count query, which counts on the day of the poll.
  auto poll = [&](int day, std::int64_t atMs) {
    const zoprt::Json status = zoprt::statusJson(printer);
    const zoprt::Json supplies = zoprt::serve::suppliesJson(printer);
    pagesSinceCartridge += 2;
    if (day >= 0) printed[day] += 2;
    setToner();
    recorder->poll({{"localhost", port}, "Month printer", true, &status, &supplies, atMs});
  };
  auto chunk = [](int day, int part) { return 60 + (day * 7 + part * 3) % 20; };

  setToner();
  poll(-1, day0 - kHour);  // the count when the month begins
  std::int64_t uncountable = 0;
  for (int day = 0; day < 30; ++day)
    for (int part = 0; part < 4; ++part) {
      const std::int64_t at = day0 + day * kDay + (2 + 6 * part) * kHour;
      if (day == 10 && part == 0) {
        pagesSinceCartridge = 0;  // a new cartridge
        setToner();
      }
      print(day, chunk(day, part));
      poll(day, at + kHour / 2);
      if (day == 20 && part == 0) {
        // The counter is reset and read again at once: only the 2 pages of the job of
        // that reading lie between the last reading before and the first after the reset,
        // which no reading can tell.
        auto lock = sim->lock();
        sim->state().status.pageCounts[0] = 0;
        lock.unlock();
        poll(day, at + kHour * 3 / 4);
        uncountable = 2;
      }
    }
  ASSERT_TRUE(recorder->flush()) << recorder->health().error;
  recorder.reset();

  auto store = h::openSqliteStore(path);
  const h::Json pages = h::pagesReport(*store, day0, day0 + 30 * kDay - 1);
  ASSERT_EQ(pages["printers"].size(), 1u);
  const h::Json* counter = nullptr;
  for (const auto& c : pages["printers"][0]["counters"])
    if (c["counter"] == "pageCount1") counter = &c;
  ASSERT_NE(counter, nullptr);
  ASSERT_EQ((*counter)["days"].size(), 30u);
  std::int64_t month = 0;
  for (int day = 0; day < 30; ++day) {
    const std::int64_t expected = printed[day] - (day == 20 ? uncountable : 0);
    EXPECT_EQ((*counter)["days"][day]["pages"], expected) << "day " << day;
    month += expected;
  }
  EXPECT_EQ((*counter)["pages"], month);
  EXPECT_EQ((*counter)["resets"], 1);
  EXPECT_TRUE((*counter)["readingAtStart"].get<bool>());

  // The forecast at the end of the month, against the day the toner then runs out when
  // the printing goes on the same way.
  const h::Json supplies = h::suppliesReport(*store, day0 + 30 * kDay);
  h::Json toner, drum;
  for (const auto& s : supplies["supplies"]) (s["supply"] == 1 ? toner : drum) = s;
  ASSERT_EQ(toner["forecast"], "ok") << toner.dump();
  EXPECT_EQ(toner["since"].get<std::string>().substr(0, 10), "2026-03-11") << "the refill";
  EXPECT_FALSE(toner["pagesLeft"].is_null());
  EXPECT_EQ(drum["forecast"], "not enough history") << "a level that never moved";
  EXPECT_TRUE(drum["runsOut"].is_null());
  std::int64_t emptyAt = 0;
  for (int day = 30; emptyAt == 0 && day < 400; ++day)
    for (int part = 0; part < 4 && emptyAt == 0; ++part) {
      pagesSinceCartridge += chunk(day, part) + 2;
      if (pagesSinceCartridge >= 100 * kPagesPerPercent)
        emptyAt = day0 + day * kDay + (2 + 6 * part) * kHour;
    }
  const std::int64_t forecast = toner["runsOutMs"];
  EXPECT_LE(std::llabs(forecast - emptyAt), 2 * kDay)
      << "forecast " << toner["runsOut"] << ", empty on " << h::timeText(emptyAt);

  // zoprt report prints the same figures.
  const std::string csv = run(std::string(ZOPRT_PATH) + " report pages --store " + path +
                              " --from 2026-03-01 --to 2026-03-30 --csv");
  EXPECT_NE(csv.find("localhost,MONTH1,Month printer,pageCount1,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("," + std::to_string(month) + ",1,yes"), std::string::npos) << csv;
  const std::string text = run(std::string(ZOPRT_PATH) + " report supplies --store " + path);
  EXPECT_NE(text.find("runs out " + toner["runsOut"].get<std::string>().substr(0, 10)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("not enough history"), std::string::npos) << text;

  spooler::unregisterBackend("localhost", port);
  std::filesystem::remove_all(dir);
}

}  // namespace
