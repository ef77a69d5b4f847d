// The polling pool: bounded whatever the number of printers, exchanges that do not grow
// with the browsers, a dead, slow or hung printer that delays nobody else and does not
// hold up a stop; memory that stays flat over scrapes; and /metrics, which must parse
// as Prometheus text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <printersim/status_state.hpp>
#include <spooler/backend.hpp>
#include <spooler/port_config.hpp>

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

// A backend whose every exchange waits until the test opens its gate: a printer that
// hangs inside an exchange for as long as the test wants.
class HangingBackend : public spooler::Backend {
 public:
  std::uint32_t query(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>, std::uint8_t*,
                      std::uint32_t*) override {
    hold();
    return PRT_ERROR_UNKNOWN_PORT;
  }
  std::uint32_t set(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    hold();
    return PRT_ERROR_UNKNOWN_PORT;
  }
  bool waitEntered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return inside_ > 0; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool waitLeft(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return inside_ == 0; });
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

// One printer hangs inside an exchange and one port answers nobody: on a pool of three
// workers the healthy printer polls on, and the dashboard stops within 2 s, abandoning the
// hung worker instead of waiting for it.
TEST(ServeFleet, StopsPromptlyWhileAPrinterHangs) {
  auto hanging = std::make_shared<HangingBackend>();
  spooler::registerBackend("localhost", "WEBHANG", hanging);
  zoprt::serve::DashboardConfig config;
  config.pool = {1, 3};
  auto d = std::make_unique<TestDashboard>(
      std::vector<TestPrinter>{{"WEBH1"},
                               {"WEBHANG", zosim::Model::Bidi, false},
                               {"WEBSILENT", zosim::Model::Bidi, false}},
      config);
  ASSERT_TRUE(hanging->waitEntered(10s));
  ASSERT_TRUE(waitFor([&] { return d->card(0)["available"] == true; }));
  const std::uint64_t before = polls(d->card(0));
  ASSERT_TRUE(waitFor([&] { return polls(d->card(0)) >= before + 5; }, 5s));
  EXPECT_EQ(d->card(1)["state"], "starting");  // its first exchange has not ended
  EXPECT_EQ(d->card(2)["state"], "unreachable");

  const auto start = std::chrono::steady_clock::now();
  d.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The abandoned worker ends once its exchange does.
  hanging->open();
  EXPECT_TRUE(hanging->waitLeft(10s));
}

// The pool stays bounded whatever the number of printers, and still gives each its turn;
// the poll listener hears of every poll, with the poll's snapshot.
TEST(ServeFleet, ABoundedPoolPollsEveryPrinterAndTellsTheListener) {
  constexpr std::size_t kPrinters = 120;
  std::vector<zoprt::serve::PortRef> ports;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kPrinters; ++i) {
    names.push_back("WEBPOOL" + std::to_string(i));
    ports.push_back(
        {"localhost", names.back(), zosim::attach("localhost", names.back(), zosim::Model::Bidi)});
  }
  std::mutex mutex;
  std::map<std::string, std::uint64_t> heard;  // port: polls its snapshot counted
  bool statusMissing = false;
  {
    zoprt::serve::Fleet fleet(std::move(ports), 50ms, {2, 4});
    fleet.setPollListener(
        [&](const zoprt::serve::PortRef& ref, const zoprt::serve::Snapshot& snapshot) {
          std::lock_guard lock(mutex);
          heard[ref.port] = snapshot.polls;
          statusMissing = statusMissing || (snapshot.available && !snapshot.status.is_object());
        });
    EXPECT_TRUE(waitFor(
        [&] {
          for (std::size_t i = 0; i < kPrinters; ++i)
            if (fleet.at(i).summary().polls < 3) return false;
          return true;
        },
        30s));
    EXPECT_LE(fleet.poolState().workers, 4u);
    EXPECT_EQ(fleet.poolState().maxWorkers, 4u);
    fleet.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard.size(), kPrinters);
    for (std::size_t i = 0; i < kPrinters; ++i) {
      const auto it = heard.find(names[i]);
      ASSERT_NE(it, heard.end()) << names[i];
      EXPECT_EQ(it->second, fleet.at(i).summary().polls) << names[i];
    }
    EXPECT_FALSE(statusMissing);
  }
  for (const auto& name : names) spooler::unregisterBackend("localhost", name);
}

// A fleet whose printers are slow to answer makes the pool grow (each poll waits for its
// printer); once they answer quickly again the pool gives its workers back, down to
// what the fleet needs, and every printer is still polled on time.
TEST(ServeFleet, ThePoolGrowsUnderASlowFleetAndComesBackDown) {
  constexpr std::size_t kPrinters = 24;
  std::vector<zoprt::serve::PortRef> ports;
  std::vector<std::shared_ptr<zosim::SimulatedPrinter>> sims;
  for (std::size_t i = 0; i < kPrinters; ++i) {
    const std::string name = "WEBGROW" + std::to_string(i);
    sims.push_back(zosim::attach("localhost", name, zosim::Model::Bidi));
    ports.push_back({"localhost", name, sims.back()});
  }
  std::string error;
  const auto slow = zosim::parseFault("0x8015:delay:80:always", &error);
  ASSERT_TRUE(slow) << error;
  for (auto& sim : sims) {
    auto lock = sim->lock();
    sim->faults().add(*slow);
  }
  {
    // 24 polls of at least 80 ms every 200 ms: about ten workers' worth of waiting. Once
    // the printers are quick a poll is a few milliseconds (tens under a sanitizer on a
    // busy machine), which a pool of two or three carries.
    zoprt::serve::Fleet fleet(std::move(ports), 200ms, {2, 12});
    EXPECT_TRUE(waitFor([&] { return fleet.poolState().workers >= 6; }, 20s))
        << "the pool did not grow: " << fleet.poolState().workers << " workers";
    const std::size_t grown = fleet.poolState().workers;
    for (auto& sim : sims) {
      auto lock = sim->lock();
      sim->faults().clear();
    }
    // Back down to about half: the pool keeps what the quick fleet needs with half as
    // many again and one spare, which a slow machine makes three or four.
    EXPECT_TRUE(waitFor([&] { return fleet.poolState().workers <= grown / 2 + 1; }, 30s))
        << "the pool did not shrink from " << grown << ": " << fleet.poolState().workers
        << " workers";
    EXPECT_GE(fleet.poolState().workers, 1u);
    // The smaller pool still polls every printer at its interval.
    std::vector<std::uint64_t> before;
    for (std::size_t i = 0; i < kPrinters; ++i) before.push_back(fleet.at(i).summary().polls);
    EXPECT_TRUE(waitFor(
        [&] {
          for (std::size_t i = 0; i < kPrinters; ++i)
            if (fleet.at(i).summary().polls < before[i] + 5) return false;
          return true;
        },
        15s));
    const auto oldest = fleet.poolState().oldestSnapshot;
    EXPECT_LT(oldest, 2s) << oldest.count() << " ms";
  }
  for (std::size_t i = 0; i < kPrinters; ++i)
    spooler::unregisterBackend("localhost", "WEBGROW" + std::to_string(i));
}

// Ports added while the pool polls and while requests and an event stream read the fleet
// are polled at once, get the next numbers, and show in /api/printers, /metrics and the
// stream without a restart.
TEST(ServeFleet, PortsAddedWhileRunningArePolledAndShown) {
  TestDashboard d({{"WEBADD0"}}, {}, 50ms);
  ASSERT_TRUE(d.waitAvailable());
  zoprt::serve::Fleet& fleet = d.dashboard->fleet();

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::string streamed;  // the event stream's text so far
  std::thread browser([&] {
    d.client().Get("/api/events", [&](const char* data, std::size_t size) {
      std::lock_guard lock(mutex);
      streamed.append(data, size);
      return !stop.load();
    });
  });
  std::atomic<int> failedReads{0};
  std::thread reader([&] {
    while (!stop) {
      auto cards = d.client().Get("/api/printers");
      auto metrics = d.client().Get("/metrics");
      if (!cards || cards->status != 200 || !metrics || metrics->status != 200) ++failedReads;
    }
  });

  constexpr std::size_t kAdded = 16;
  for (std::size_t k = 1; k <= kAdded; ++k) {
    const std::string name = "WEBADD" + std::to_string(k);
    auto sim = zosim::attach("localhost", name, k % 2 ? zosim::Model::Bidi : zosim::Model::AugBidi);
    d.sims.push_back(sim);
    d.names.push_back(name);  // detached by the fixture
    EXPECT_EQ(fleet.add({"localhost", name, sim}), k);
  }
  EXPECT_EQ(fleet.size(), kAdded + 1);
  EXPECT_TRUE(waitFor([&] {
    for (std::size_t k = 1; k <= kAdded; ++k) {
      const zoprt::serve::Snapshot s = fleet.at(k).summary();
      if (!s.available || s.polls < 2) return false;
    }
    return true;
  })) << "an added port was not polled";
  const bool allStreamed = waitFor([&] {
    std::lock_guard lock(mutex);
    for (std::size_t k = 1; k <= kAdded; ++k)
      if (streamed.find("\"port\":\"WEBADD" + std::to_string(k) + "\"") == std::string::npos)
        return false;
    return true;
  });
  stop = true;
  reader.join();
  browser.join();
  EXPECT_TRUE(allStreamed) << "the event stream did not send every added printer's card";
  EXPECT_EQ(failedReads.load(), 0);

  const Json printers = d.getJson("/api/printers");
  ASSERT_EQ(printers["printers"].size(), kAdded + 1);
  for (std::size_t k = 0; k <= kAdded; ++k) {
    EXPECT_EQ(printers["printers"][k]["id"], k);
    EXPECT_EQ(printers["printers"][k]["port"], "WEBADD" + std::to_string(k));
    EXPECT_EQ(printers["printers"][k]["available"], true) << k;
  }
  auto metrics = d.client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("zoprt_printer_up{server=\"localhost\",port=\"WEBADD16\"} 1"),
            std::string::npos);
  int status = 0;
  d.getJson("/api/printers/" + std::to_string(kAdded) + "/status", &status);
  EXPECT_EQ(status, 200);
  d.getJson("/api/printers/" + std::to_string(kAdded + 1), &status);
  EXPECT_EQ(status, 404);
}

// A port the dashboard wrote to the ports file (as the "Add printers" page does) is
// watched from then on: it gets a card that polls through its configured backend, its
// line of the file, and a number; one watched already is not watched twice, and one the
// file no longer has is said to be missing.
TEST(ServeFleet, APortWrittenToThePortsFileIsWatchedWithoutARestart) {
  char folder[] = "/tmp/zoprt-serve-added-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/ports.conf";
  ::setenv("ZOPRT_PORTS", path.c_str(), 1);
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      ::unsetenv("ZOPRT_PORTS");
      std::filesystem::remove_all(folder);
    }
  } cleanup{folder};

  TestDashboard d({{"WEBNET0"}}, {}, 50ms);
  ASSERT_TRUE(d.waitAvailable());
  spooler::PortEntry entry;
  entry.computer = "localhost";
  entry.port = "WEBNET1";
  entry.uri = "sim:bidi";
  std::string error;
  ASSERT_TRUE(spooler::addPortToFile(path, entry, &error)) << error;

  Json added = Json::array({{{"port", "WEBNET1"}, {"uri", "sim:bidi"}},
                            {{"port", "WEBNETGONE"}, {"uri", "sim:bidi"}},
                            {{"uri", "lpd://printer"}, {"error", "no converter serves lpd://"}}});
  d.dashboard->watchAddedPorts(added);
  EXPECT_EQ(added[0]["printer"], 1) << added;
  EXPECT_TRUE(added[1].contains("printer") && added[1]["printer"].is_null()) << added;
  EXPECT_FALSE(added[2].contains("printer")) << added;
  ASSERT_EQ(d.dashboard->fleet().size(), 2u);

  ASSERT_TRUE(waitFor([&] {
    const Json card = d.card(1);
    return card.is_object() && card["available"] == true && card["polls"] >= 2;
  })) << d.card(1);
  const Json card = d.card(1);
  EXPECT_EQ(card["port"], "WEBNET1");
  EXPECT_EQ(card["state"], "ready");
  EXPECT_EQ(card["backend"], "simulated");
  EXPECT_TRUE(card["misconfigured"].is_null());
  EXPECT_EQ(d.dashboard->fleet().at(1).ref().configFile, path);
  EXPECT_GT(d.dashboard->fleet().at(1).ref().configLine, 0);

  Json again = Json::array({{{"port", "WEBNET1"}, {"uri", "sim:bidi"}}});
  d.dashboard->watchAddedPorts(again);
  EXPECT_EQ(again[0]["printer"], 1);
  EXPECT_EQ(d.dashboard->fleet().size(), 2u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE));
}

// Scrapes send the texts the polls made: 100 scrapes of /metrics and 100 of
// /api/printers leave the server's memory within 10 % of what it held after the first.
TEST(ServeFleet, MemoryStaysFlatOverRepeatedScrapes) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's quarantine keeps freed memory resident";
  std::vector<TestPrinter> printers;
  for (int i = 0; i < 1000; ++i) printers.push_back({"WEBRSS" + std::to_string(i)});
  // A small HTTP pool: each of its threads keeps a little memory of its own once it has
  // answered (its stack, its allocator's cache), which is no growth per scrape.
  zoprt::serve::DashboardConfig config;
  config.threads = 4;
  TestDashboard d(printers, config, 1s);
  ASSERT_TRUE(d.waitAvailable());
  // Measured from a fleet in its stride: while the first polls are still spread over the
  // first intervals the pool is still growing (each new worker's allocator cache is
  // memory of its own, not growth per scrape), which on two cores lasts a few seconds.
  ASSERT_TRUE(waitFor(
      [&] {
        for (std::size_t i = 0; i < printers.size(); ++i)
          if (d.dashboard->fleet().at(i).summary().polls < 3) return false;
        return true;
      },
      30s));
  const double before = residentBytes();
  // The bodies are read and dropped piece by piece: kept whole, the client's own buffers of
  // a few megabytes (in this same process) would be what the measure sees.
  auto scrape = [&] {
    std::size_t received = 0;
    auto drop = [&](const char*, std::size_t size) {
      received += size;
      return true;
    };
    auto metrics = d.client().Get("/metrics", drop);
    auto cards = d.client().Get("/api/printers", drop);
    return metrics && metrics->status == 200 && cards && cards->status == 200 && received > 0;
  };
  ASSERT_TRUE(scrape());
  const double first = residentBytes();
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(scrape());
  const double last = residentBytes();
  EXPECT_LE(last, first * 1.10) << "before: " << before / 1048576
                                << " after the first: " << first / 1048576
                                << " MiB, after 100: " << last / 1048576 << " MiB";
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
