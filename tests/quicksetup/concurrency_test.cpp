// Transfers beside other work: the application polling status on the printer object
// that runs a transfer, and several transfers at once. Meant to run under
// ThreadSanitizer as well: every access both threads make must be free of data races.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "transfer_support.hpp"

namespace {

using namespace std::chrono_literals;
using zoqs::Bytes;
using zoqs::kEnd;

// What an application's status timer does on the printer object: queries that switch
// the query type for one request, and plain ones. Results are not looked at; only that
// the object stays sound.
void pollStatus(ZoPrtObj& printer) {
  ZoPrtObj::PRINTERSTATUS status;
  printer.bidiQueryDeviceStatus(&status);
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  if (printer.bidiGetPageCounts(&counts) == 0) ::operator delete(counts);
  printer.bidiQueryServiceReq(static_cast<void*>(&status));
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* alerts = nullptr;
  printer.bidiQueryPaperJams(&count, &alerts);
  ::operator delete(alerts);

  // The switch those queries make, spelt out, so that it runs whatever they do.
  const std::uint32_t saved = printer.getPrtQueryType();
  printer.setPrtQueryType(2);
  std::uint32_t selector = 0;
  void* reply = nullptr;
  std::uint32_t length = 0;
  if (printer.bidiQuery(0x8015, &selector, sizeof selector, &reply, &length) == 0)
    ::operator delete(reply);
  printer.setPrtQueryType(saved);
}

class ConcurrencyTest : public ::testing::Test {};

TEST_F(ConcurrencyTest, ApplicationPollsStatusOnTheObjectDuringATransfer) {
  for (std::uint32_t type : {0u, 1u}) {
    SCOPED_TRACE(type);
    zotest::ScriptedPort port;
    zoqs::VariableTable table(port.backend());
    const ZoPrtObj::OMVARIABLE* list = type == 0 ? ColOMVars : AugOMVars;
    const unsigned listLength = type == 0 ? 70 : 74;
    table.fill(list, listLength);
    zoqs::TempFolder folder;
    IWindow window;
    zoqs::TestPrinter printer(port, type);
    const std::string file = folder.file("setup.dat");

    for (bool receive : {true, false}) {
      auto* control = new ZoThreadControl;
      ZoThreadControl::Link link = control->link();
      std::atomic<int> polls{0};
      // The worker waits at its sixth variable until the application has polled a few
      // times, so that the two overlap however fast the transfer is.
      auto overlap = [&polls](unsigned index) {
        if (index != 5) return;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (polls.load() < 20 && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
      };
      table.resetCounters();
      table.onRead(overlap);
      table.onSet(overlap);
      std::uint32_t count = 0;
      const IString name(file.c_str());
      const std::uint32_t result =
          receive ? printer.bidiQuickSetupReceive(name, window.handle(), &count, control, 5)
                  : printer.bidiQuickSetupSend(name, window.handle(), &count, control, 5);
      ASSERT_EQ(result, 0u);
      std::thread application([&] {
        while (link.isAlive()) {
          pollStatus(printer);
          ++polls;
        }
      });
      auto trace = zoqs::collectTrace(window, &printer);
      application.join();
      ASSERT_TRUE(trace);
      ASSERT_FALSE(trace->empty());
      EXPECT_EQ(trace->back(), kEnd);
      for (const auto& event : *trace) EXPECT_NE(event.kind, 0x8001) << event;
      EXPECT_GE(polls.load(), 20);
      // Every switch was put back.
      EXPECT_EQ(printer.getPrtQueryType(), 5u);
    }
    EXPECT_EQ(zoqs::readFile(file),
              zoqs::setupFile(type == 0 ? "BIDI" : "AUGBIDI", list, listLength, table.snapshot()));
  }
}

// Several printers, each receiving into its own file and sending it back, all at once;
// each must end with its own complete file and its own events only.
TEST_F(ConcurrencyTest, SeveralTransfersOnDistinctObjectsAtOnce) {
  constexpr int kPrinters = 6;
  struct Station {
    zotest::ScriptedPort port;
    zoqs::VariableTable table{port.backend()};
    IWindow window;
    std::unique_ptr<zoqs::TestPrinter> printer;
    std::string file;
  };
  zoqs::TempFolder folder;
  std::vector<std::unique_ptr<Station>> stations;
  for (int i = 0; i < kPrinters; ++i) {
    auto station = std::make_unique<Station>();
    const std::uint32_t type = static_cast<std::uint32_t>(i % 2);
    station->printer = std::make_unique<zoqs::TestPrinter>(station->port, type);
    if (type == 0)
      station->table.fill(ColOMVars, 70);
    else
      station->table.fill(AugOMVars, 74);
    // Each printer its own values, so that a mixed-up file shows.
    for (auto [id, value] : station->table.snapshot()) {
      value.insert(value.begin(), static_cast<std::uint8_t>('0' + i));
      station->table.put(id, value);
    }
    station->file = folder.file("printer" + std::to_string(i) + ".dat");
    stations.push_back(std::move(station));
  }

  for (bool receive : {true, false}) {
    std::vector<std::map<std::uint16_t, Bytes>> before;
    for (auto& s : stations) {
      before.push_back(s->table.snapshot());
      if (!receive)  // the send must put the received values back
        for (auto [id, value] : s->table.snapshot()) s->table.put(id, {0x00});
    }
    std::vector<ZoThreadControl::Link> links;
    for (auto& s : stations) {
      auto* control = new ZoThreadControl;
      links.push_back(control->link());
      std::uint32_t count = 0;
      const IString name(s->file.c_str());
      ASSERT_EQ(
          receive ? s->printer->bidiQuickSetupReceive(name, s->window.handle(), &count, control, 3)
                  : s->printer->bidiQuickSetupSend(name, s->window.handle(), &count, control, 3),
          0u);
    }
    for (std::size_t i = 0; i < stations.size(); ++i) {
      bool badEvent = false;
      auto trace =
          zoqs::collectTrace(stations[i]->window, stations[i]->printer.get(), 60s, &badEvent);
      ASSERT_TRUE(trace);
      EXPECT_FALSE(badEvent) << "an event of another printer object reached window " << i;
      EXPECT_EQ(trace->back(), kEnd);
      EXPECT_TRUE(links[i].waitDestroyed(10s));
      std::string difference;
      EXPECT_TRUE(zoqs::sameTable(stations[i]->table.snapshot(), before[i], &difference))
          << "printer " << i << ": " << difference;
    }
  }
  EXPECT_EQ(folder.names().size(), static_cast<std::size_t>(kPrinters));
}

// Two transfers on one printer object at once, each to its own file.
TEST_F(ConcurrencyTest, TwoReceivesOnOneObjectAtOnce) {
  zotest::ScriptedPort port;
  zoqs::VariableTable table(port.backend());
  table.fill(ColOMVars, 70);
  zoqs::TempFolder folder;
  zoqs::TestPrinter printer(port, 0);
  IWindow first;
  IWindow second;
  std::uint32_t count = 0;
  ASSERT_EQ(printer.bidiQuickSetupReceive(IString(folder.file("a.dat").c_str()), first.handle(),
                                          &count, nullptr, 10),
            0u);
  ASSERT_EQ(printer.bidiQuickSetupReceive(IString(folder.file("b.dat").c_str()), second.handle(),
                                          &count, nullptr, 10),
            0u);
  for (IWindow* window : {&first, &second}) {
    auto trace = zoqs::collectTrace(*window, &printer);
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->size(), 8u);
    EXPECT_EQ(trace->back(), kEnd);
  }
  const Bytes expected = zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot());
  EXPECT_EQ(zoqs::readFile(folder.file("a.dat")), expected);
  EXPECT_EQ(zoqs::readFile(folder.file("b.dat")), expected);
}

}  // namespace
