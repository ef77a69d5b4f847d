// The dashboard with its history: each poll recorded, the /api/history routes, and a store
// that cannot be written, which never stops the polling, is shown by /api/history and is
// caught up once it can be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serve/history_view.hpp"
#include "serve_fixture.hpp"

namespace {

using namespace zoserve_test;

std::string tempFolder() {
  char folder[] = "/tmp/zoprt-serve-history-XXXXXX";
  return ::mkdtemp(folder);
}

zoprt::serve::DashboardConfig withHistory(const std::string& path) {
  zoprt::serve::DashboardConfig config;
  config.history = zoprt::history::StoreConfig{path, 90};
  return config;
}

TEST(ServeHistory, RecordsEveryPollAndAnswersTheHistoryApi) {
  const std::string dir = tempFolder();
  {
    TestDashboard d({{"HIST1"}, {"HIST2", zosim::Model::AugBidi}}, withHistory(dir + "/h.sqlite"));
    ASSERT_TRUE(waitFor([&] {
      const Json h = d.getJson("/api/history");
      return h.is_object() && h["batchesWritten"].get<int>() > 0;
    }));
    const Json health = d.getJson("/api/history");
    EXPECT_TRUE(health["enabled"].get<bool>());
    EXPECT_TRUE(health["writable"].get<bool>());
    EXPECT_EQ(health["store"], dir + "/h.sqlite");

    // The printer page's charts: every supply with its readings, 30 days of pages.
    ASSERT_TRUE(waitFor([&] {
      const Json s = d.getJson("/api/history/printers/1/supplies");
      return s.is_object() && !s["supplies"].empty();
    }));
    const Json supplies = d.getJson("/api/history/printers/0/supplies?days=7");
    ASSERT_EQ(supplies["supplies"].size(), 2u) << supplies.dump();
    EXPECT_EQ(supplies["supplies"][0]["points"][0][1], 80) << "the level as reported";
    EXPECT_EQ(supplies["forecast"][0]["forecast"], "not enough history");
    const Json pages = d.getJson("/api/history/printers/0/pages");
    ASSERT_EQ(pages["printers"].size(), 1u) << pages.dump();
    EXPECT_EQ(pages["printers"][0]["port"], "HIST1") << "only the printer asked for";
    EXPECT_EQ(pages["printers"][0]["counters"][0]["days"].size(), 30u);
    const Json highlights = d.getJson("/api/history/highlights");
    EXPECT_TRUE(highlights["runningOut"].is_array());
    EXPECT_TRUE(highlights["mostJammed"].is_array());
    const Json report = d.getJson("/api/history/pages?from=2026-01-01&to=2099-12-31");
    EXPECT_EQ(report["printers"].size(), 2u);

    struct Refusal {
      const char* path;
      int status;
    };
    for (const Refusal& r : {Refusal{"/api/history/printers/9/pages", 404},
                             Refusal{"/api/history/printers/0/supplies?days=0", 400},
                             Refusal{"/api/history/pages?from=yesterday", 400},
                             Refusal{"/api/history/alerts?from=2026-02-01&to=2026-01-01", 400}}) {
      int status = 0;
      const Json body = d.getJson(r.path, &status);
      EXPECT_EQ(status, r.status) << r.path;
      EXPECT_TRUE(body.contains("error")) << r.path;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ServeHistory, UnwritableStoreNeverStopsPollingAndIsCaughtUp) {
  const std::string dir = tempFolder();
  // The store's folder is a file: nothing can be written there until it is a folder.
  const std::string blocked = dir + "/state";
  std::ofstream(blocked) << "not a folder";
  {
    auto config = withHistory(blocked + "/h.sqlite");
    TestDashboard d({{"HIST3"}}, config);
    ASSERT_TRUE(waitFor([&] {
      const Json h = d.getJson("/api/history");
      return h.is_object() && !h["writable"].get<bool>() && h["queuedRows"].get<int>() > 0;
    }));
    EXPECT_FALSE(d.getJson("/api/history")["error"].get<std::string>().empty());
    const auto polls = d.dashboard->fleet().at(0).snapshot().polls;
    ASSERT_TRUE(waitFor([&] { return d.dashboard->fleet().at(0).snapshot().polls >= polls + 5; }))
        << "polling goes on";
    int status = 0;
    d.getJson("/api/history/printers/0/pages", &status);
    EXPECT_EQ(status, 503) << "a store that cannot be read says so";

    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    ASSERT_TRUE(waitFor(
        [&] {
          const Json h = d.getJson("/api/history");
          return h["writable"].get<bool>() && h["queuedRows"] == 0;
        },
        30s));
    // What was polled while the store could not be written is there.
    const Json supplies = d.getJson("/api/history/printers/0/supplies");
    ASSERT_EQ(supplies["supplies"].size(), 2u) << supplies.dump();
    EXPECT_EQ(d.getJson("/api/history")["rowsDropped"], 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(ServeHistory, WithoutHistoryTheApiSaysSo) {
  TestDashboard d({{"HIST4"}});
  EXPECT_EQ(d.getJson("/api/history"), (Json{{"enabled", false}}));
  int status = 0;
  d.getJson("/api/history/printers/0/pages", &status);
  EXPECT_EQ(status, 404);
}

}  // namespace
