// The pollers: one per printer, whatever the number of browsers; a dead or slow printer
// delays nobody else; and /metrics, which must parse as Prometheus text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <printersim/status_state.hpp>

#include "serve/metrics.hpp"
#include "serve_fixture.hpp"

namespace {

using namespace zoserve_test;

std::uint64_t polls(const Json& card) { return card["polls"].get<std::uint64_t>(); }

// A printer whose every exchange hangs, and a port nobody answers, leave the healthy
// printer's polls running on time.
TEST(ServeFleet, ASlowOrDeadPrinterDelaysNoOther) {
  TestDashboard d({{"WEBF1"}, {"WEBF2"}, {"WEBF3", zosim::Model::Bidi, false}});
  ASSERT_TRUE(waitFor([&] { return d.card(0)["available"] == true; }));
  {
    std::string error;
    auto fault = zosim::parseFault("0x8015:delay:4000:always", &error);
    ASSERT_TRUE(fault) << error;
    auto lock = d.sims[1]->lock();
    d.sims[1]->faults().add(*fault);
  }
  // The slow printer's next poll takes at least 4 s; the healthy one polls on meanwhile
  // (5 polls take 0.5 s at its interval; the bound leaves room for a loaded machine).
  const std::uint64_t slowBefore = polls(d.card(1));
  const std::uint64_t before = polls(d.card(0));
  ASSERT_TRUE(waitFor([&] { return polls(d.card(0)) >= before + 5; }, 3500ms));
  EXPECT_LE(polls(d.card(1)), slowBefore + 1);
  const Json dead = d.card(2);
  EXPECT_EQ(dead["state"], "unreachable");
  EXPECT_NE(dead["error"].get<std::string>().find("1801"), std::string::npos) << dead.dump();
  // An action on the dead port fails with the reason instead of hanging.
  auto res = d.post("/api/printers/2/panel", {{"action", "reset"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  // Stop the slow printer's fault so that the dashboard can shut down without waiting.
  auto lock = d.sims[1]->lock();
  d.sims[1]->faults().clear();
}

// A request that times out behind a slow poll is answered 504 and never carried out
// afterwards: the lock it asked for does not appear once the printer is quick again.
TEST(ServeFleet, ARequestThatTimedOutIsNotCarriedOutLater) {
  zoprt::serve::DashboardConfig config;
  config.actionTimeout = 300ms;
  TestDashboard d({{"WEBF6"}}, config);
  ASSERT_TRUE(d.waitAvailable());
  ASSERT_EQ(d.getJson("/api/printers/0/panel")["locked"], false);
  {
    std::string error;
    auto fault = zosim::parseFault("0x8015:delay:3000:always", &error);
    ASSERT_TRUE(fault) << error;
    auto lock = d.sims[0]->lock();
    d.sims[0]->faults().add(*fault);
  }
  // Wait until a slow poll holds the worker (no poll ends for eight intervals), then ask
  // for the lock.
  std::uint64_t seen = polls(d.card(0));
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor(
      [&] {
        const std::uint64_t now = polls(d.card(0));
        if (now != seen) {
          seen = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > 800ms;
      },
      5s));
  auto res = d.post("/api/printers/0/panel", {{"action", "lock"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 504);
  {
    auto lock = d.sims[0]->lock();
    d.sims[0]->faults().clear();
  }
  // Two more polls: the dropped action would have run before the first of them.
  const std::uint64_t after = polls(d.card(0));
  ASSERT_TRUE(waitFor([&] { return polls(d.card(0)) >= after + 2; }, 10s));
  EXPECT_EQ(d.getJson("/api/printers/0/panel")["locked"], false);
}

// The printer's exchanges follow the polls alone: browsers on the event stream and
// readers of the API add none.
TEST(ServeFleet, ExchangesDoNotGrowWithBrowsers) {
  TestDashboard d({{"WEBF4"}}, {}, 50ms);
  ASSERT_TRUE(d.waitAvailable());
  auto measure = [&](auto&& load) {
    const std::uint64_t p0 = polls(d.card(0));
    const std::uint64_t e0 = d.sims[0]->exchangeCount();
    load();
    const std::uint64_t p1 = polls(d.card(0));
    const std::uint64_t e1 = d.sims[0]->exchangeCount();
    return std::pair<double, std::uint64_t>(double(e1 - e0) / double(p1 - p0), p1 - p0);
  };
  auto idle = measure([&] { waitFor([] { return false; }, 600ms); });

  std::atomic<bool> stop{false};
  std::atomic<int> events{0};
  std::vector<std::thread> browsers;
  for (int i = 0; i < 10; ++i)
    browsers.emplace_back([&] {
      auto c = d.client();
      c.Get("/api/events", [&](const char* data, std::size_t size) {
        if (std::string_view(data, size).find("event: printer") != std::string_view::npos) ++events;
        return !stop.load();
      });
    });
  int ok = 0;
  int sent = 0;
  auto busy = measure([&] {
    const auto until = std::chrono::steady_clock::now() + 600ms;
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < until; ++i) {
      int status = 0;
      d.getJson("/api/printers/0/panel", &status);
      ok += status == 200 ? 1 : 0;
      auto res = d.client().Get("/metrics");
      ok += res && res->status == 200 ? 1 : 0;
      ++sent;
    }
  });
  stop = true;
  for (auto& b : browsers) b.join();
  EXPECT_GT(events.load(), 10);
  EXPECT_EQ(ok, 2 * sent);  // the reads were answered, all of them, during the polls
  ASSERT_GT(idle.second, 3u);
  ASSERT_GT(busy.second, 3u);
  // Each poll costs the same number of exchanges (one poll may be cut by the measure).
  EXPECT_NEAR(busy.first, idle.first, idle.first * 0.25);
}

// Every open event stream holds a thread of the pool. Past the bound a new stream is
// refused with 503 while the API still answers, and a stream that ends gives its place
// back.
TEST(ServeFleet, EventStreamsAreBoundedAndTheApiStillAnswers) {
  TestDashboard d({{"WEBF5"}}, {}, 50ms);
  ASSERT_TRUE(d.waitAvailable());
  const std::size_t bound = d.dashboard->maxStreams();
  ASSERT_GT(bound, 0u);

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> opened{0};
  std::atomic<std::size_t> stopOne{0};  // that many streams close early
  std::vector<std::thread> browsers;
  for (std::size_t i = 0; i < bound; ++i)
    browsers.emplace_back([&, i] {
      auto c = d.client();
      bool counted = false;
      c.Get("/api/events", [&, i](const char*, std::size_t) {
        if (!counted) {
          counted = true;
          ++opened;
        }
        return !stop.load() && i >= stopOne.load();
      });
    });
  ASSERT_TRUE(waitFor([&] { return opened.load() == bound; }, 20s));

  auto tryStream = [&] {
    int status = 0;
    auto c = d.client();
    c.Get(
        "/api/events",
        [&](const httplib::Response& r) {
          status = r.status;
          return false;  // the status is all this needs
        },
        [](const char*, std::size_t) { return false; });
    return status;
  };
  EXPECT_EQ(tryStream(), 503);
  int status = 0;
  d.getJson("/api/printers", &status);
  EXPECT_EQ(status, 200);
  auto metrics = d.client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);

  // One browser goes; its place comes back once the server notices.
  stopOne = 1;
  EXPECT_TRUE(waitFor([&] { return tryStream() == 200; }, 20s));

  stop = true;
  for (auto& b : browsers) b.join();
}

// A printer that reports one supply twice must not give /metrics two samples of one
// series, which a Prometheus scrape rejects whole.
TEST(ServeMetrics, ASupplyReportedTwiceGivesOneSample) {
  TestDashboard d({{"WEBM3"}});
  ASSERT_TRUE(d.waitAvailable());
  unsigned number = 0;
  {
    auto lock = d.sims[0]->lock();
    auto& supplies = d.sims[0]->state().status.supplies;
    ASSERT_FALSE(supplies.empty());
    zosim::Supply twin = supplies.front();
    twin.level = twin.level == 40 ? 41 : 40;
    supplies.push_back(twin);
    number = supplies.front().number;
  }
  const std::string series =
      "zoprt_printer_supply_level_percent{server=\"localhost\",port=\"WEBM3\","
      "supply=\"" +
      std::to_string(number) + "\"}";
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    std::size_t same = 0;
    const Json card = d.card(0);
    for (const auto& supply : card["supplies"]) same += supply["supply"] == number ? 1 : 0;
    return same == 2;
  })) << d.card(0).dump();
  auto res = d.client().Get("/metrics");
  ASSERT_TRUE(res);
  text = res->body;
  std::size_t count = 0;
  for (std::size_t at = text.find(series); at != std::string::npos; at = text.find(series, at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << text;
}

// A counter the printer does not have and a level it did not give are absent from
// /metrics, never 0; a counter it has is labelled with its backend's name for it.
TEST(ServeMetrics, AbsentCountersAndUnknownLevelsGiveNoSample) {
  TestDashboard d({{"WEBM4"}});
  ASSERT_TRUE(d.waitAvailable());
  {
    auto lock = d.sims[0]->lock();
    auto& status = d.sims[0]->state().status;
    status.counters[2].present = false;
    status.supplies[1].level = zosim::kSupplyLevelUnknown;
  }
  const std::string absent = "counter=\"pageCount3\"";
  const std::string unknownLevel =
      "zoprt_printer_supply_level_percent{server=\"localhost\",port=\"WEBM4\",supply=\"2\"}";
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    auto res = d.client().Get("/metrics");
    text = res ? res->body : "";
    return text.find("counter=\"pageCount1\"") != std::string::npos &&
           text.find(absent) == std::string::npos && text.find(unknownLevel) == std::string::npos;
  })) << text;
  EXPECT_NE(text.find("counter=\"pageCount1\",name=\"pages printed\",unit=\"impressions\""),
            std::string::npos)
      << text;
}

// The metrics parse as Prometheus text, carry the supply level the printer reports, and
// escape what a label value may not hold.
bool haveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool peersRequired() {
  const char* v = std::getenv("ZO_REQUIRE_PEERS");
  return v != nullptr && std::string(v) == "1";
}

TEST(ServeMetrics, ParseAsPrometheusText) {
  TestDashboard d({{"WEBM1"}, {"WEB\"M\\2\nX"}});
  ASSERT_TRUE(d.waitAvailable());
  {
    auto lock = d.sims[0]->lock();
    zosim::setSupplyLevel(d.sims[0]->state().status, 1, 7);
  }
  {
    // Each printer's state under its own lock: its poller reads it meanwhile.
    auto lock = d.sims[1]->lock();
    std::string error;
    zosim::applyStatusScenario(d.sims[1]->state().status, "all", &error);
  }
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    auto res = d.client().Get("/metrics");
    text = res ? res->body : "";
    return text.find(
               "zoprt_printer_supply_level_percent{server=\"localhost\",port=\"WEBM1\","
               "supply=\"1\"} 7\n") != std::string::npos;
  })) << text;
  EXPECT_NE(text.find("port=\"WEB\\\"M\\\\2\\nX\""), std::string::npos);
  char path[] = "/tmp/zoprt-metrics-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);

  const bool promtool = haveProgram("promtool");
  const bool python =
      std::system("/usr/bin/python3 -c 'import prometheus_client' 2>/dev/null") == 0;
  if (!promtool || !python) {
    std::remove(path);
    if (peersRequired()) FAIL() << "promtool or python3-prometheus-client is missing";
    GTEST_SKIP() << "promtool or python3-prometheus-client is missing";
  }
  EXPECT_EQ(std::system((std::string("promtool check metrics < ") + path).c_str()), 0);
  const std::string parse =
      "/usr/bin/python3 -c 'import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as p\n"
      "fams = list(p(open(sys.argv[1]).read()))\n"
      "ports = {s.labels[\"port\"] for f in fams for s in f.samples}\n"
      "assert \"WEB\\\"M\\\\2\\nX\" in ports, ports\n"
      "assert any(f.name == \"zoprt_printer_up\" for f in fams)' ";
  EXPECT_EQ(std::system((parse + path).c_str()), 0);
  std::remove(path);
}

// Supplies, inputs and counters carry the printer's own names as labels, escaped; an
// unknown level gives no sample; a printer with a hundred trays gives a bounded number of
// series.
TEST(ServeMetrics, NamedSeriesCarryThePrintersNamesWithinBounds) {
  TestDashboard d({{"WEBM5"}});
  ASSERT_TRUE(d.waitAvailable());
  {
    auto lock = d.sims[0]->lock();
    auto& status = d.sims[0]->state().status;
    status.supplies[0].name = "Black \"Toner\"";
    status.supplies[1].level = zosim::kSupplyLevelUnknown;
    for (unsigned k = 0; k < 100; ++k)
      status.inputs.push_back(
          {static_cast<std::uint8_t>(10 + k), 1, false, true, "Tray " + std::to_string(k), 10, 20});
  }
  const std::string named =
      "zoprt_supply_level_percent{server=\"localhost\",port=\"WEBM5\",index=\"1\","
      "supply=\"Black \\\"Toner\\\"\",kind=\"toner\",color=\"black\"} 80\n";
  const std::string unknownLevel =
      "zoprt_supply_level_percent{server=\"localhost\",port=\"WEBM5\",index=\"2\"";
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    auto res = d.client().Get("/metrics");
    text = res ? res->body : "";
    return text.find(named) != std::string::npos;
  })) << text;
  EXPECT_EQ(text.find(unknownLevel), std::string::npos) << text;
  EXPECT_NE(text.find("zoprt_input_level_sheets{server=\"localhost\",port=\"WEBM5\",index=\"1\","
                      "input=\"TRAY 1\"} 180\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("zoprt_printer_usage{server=\"localhost\",port=\"WEBM5\",index=\"1\","
                      "counter=\"pages printed\",unit=\"impressions\"}"),
            std::string::npos)
      << text;
  std::size_t inputSeries = 0;
  for (std::size_t at = text.find("\nzoprt_input_maximum_sheets{"); at != std::string::npos;
       at = text.find("\nzoprt_input_maximum_sheets{", at + 1))
    ++inputSeries;
  EXPECT_EQ(inputSeries, 64u);
}

TEST(ServeMetrics, LabelEscaping) {
  using zoprt::serve::escapeLabel;
  EXPECT_EQ(escapeLabel("plain"), "plain");
  EXPECT_EQ(escapeLabel("a\"b"), "a\\\"b");
  EXPECT_EQ(escapeLabel("a\\b"), "a\\\\b");
  EXPECT_EQ(escapeLabel("a\nb"), "a\\nb");
}

}  // namespace
