// The control object and its Link: steering a transfer, pausing it, and never touching
// a control object that the worker has destroyed.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <zoprtobj/zoprtobj.hpp>

#include "transfer_support.hpp"

namespace {

using namespace std::chrono_literals;
using zoqs::Events;
using zoqs::kEnd;

TEST(ZoThreadControl, HoldsProceedByDefaultAndTheGivenActionOtherwise) {
  ZoThreadControl byDefault;
  EXPECT_EQ(byDefault.getZoThreadAction(), ZoThreadControl::proceed);
  ZoThreadControl cancelled(ZoThreadControl::cancel);
  EXPECT_EQ(cancelled.getZoThreadAction(), ZoThreadControl::cancel);
  cancelled.setZoThreadAction(static_cast<ZoThreadControl::ZoThreadAction>(3));
  EXPECT_EQ(cancelled.getZoThreadAction(), 3);
  static_assert(sizeof(ZoThreadControl::ZoThreadAction) == 1);
}

TEST(ZoThreadControl, LockWithATimeOutFailsWhileHeldElsewhere) {
  ZoThreadControl control;
  ZoThreadControl::Link link = control.link();
  ASSERT_TRUE(link.pause());
  std::thread other([&control] { EXPECT_FALSE(control.lock(20)); });
  other.join();
  link.resume();
  EXPECT_TRUE(control.lock(-1));
  control.unlock();
}

TEST(ZoThreadControlLink, SetsTheActionWhileTheObjectLives) {
  auto control = std::make_unique<ZoThreadControl>();
  ZoThreadControl::Link link = control->link();
  EXPECT_TRUE(link.isAlive());
  EXPECT_TRUE(link.setAction(ZoThreadControl::cancel));
  EXPECT_EQ(control->getZoThreadAction(), ZoThreadControl::cancel);
  EXPECT_FALSE(link.waitDestroyed(0ms));
  control.reset();
  // Catches a Link that reaches through to the freed object (ASan reports it).
  EXPECT_FALSE(link.isAlive());
  EXPECT_FALSE(link.setAction(ZoThreadControl::proceed));
  EXPECT_FALSE(link.pause());
  link.resume();
  EXPECT_TRUE(link.waitDestroyed(0ms));
}

TEST(ZoThreadControlLink, EmptyLinkNamesNothing) {
  ZoThreadControl::Link link;
  EXPECT_FALSE(link.isAlive());
  EXPECT_FALSE(link.setAction(ZoThreadControl::cancel));
  EXPECT_FALSE(link.pause());
  EXPECT_TRUE(link.waitDestroyed(0ms));
  static_assert(!std::is_copy_constructible_v<ZoThreadControl::Link>);
}

// The destructor waits for a Link that holds the object paused: the object is never
// destroyed with its lock held. Catches a destructor that frees a locked mutex.
TEST(ZoThreadControlLink, DestructionWaitsForAPauseToEnd) {
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  ASSERT_TRUE(link.pause());
  std::atomic<bool> destroyed{false};
  std::thread worker([control, &destroyed] {
    delete control;
    destroyed = true;
  });
  EXPECT_FALSE(link.waitDestroyed(100ms));
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(link.setAction(ZoThreadControl::cancel));  // still alive while paused
  link.resume();
  EXPECT_TRUE(link.waitDestroyed(10s));
  worker.join();
  EXPECT_TRUE(destroyed);
}

TEST(ZoThreadControlLink, MovedLinkKeepsItsPause) {
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link first = control->link();
  ASSERT_TRUE(first.pause());
  ZoThreadControl::Link second = std::move(first);
  EXPECT_FALSE(first.isAlive());
  std::thread worker([control] { delete control; });
  EXPECT_FALSE(second.waitDestroyed(50ms));
  second.resume();
  worker.join();
  EXPECT_FALSE(second.isAlive());
}

// A Link that goes out of scope while paused lets the transfer go on.
TEST(ZoThreadControlLink, LinkThatGoesResumes) {
  ZoThreadControl control;
  {
    ZoThreadControl::Link link = control.link();
    ASSERT_TRUE(link.pause());
  }
  EXPECT_FALSE(control.isLocked());
}

class ControlledTransferTest : public ::testing::Test {
 protected:
  ControlledTransferTest() { table.fill(ColOMVars, 70); }
  zotest::ScriptedPort port;
  zoqs::VariableTable table{port.backend()};
  zoqs::TempFolder folder;
  IWindow window;
  zoqs::TestPrinter printer{port, 0};
};

// Holding the lock pauses the transfer at its opening check: nothing is read and no file
// is made until the pause ends. Cancelling meanwhile ends it there without an event.
TEST_F(ControlledTransferTest, PauseHoldsTheTransferAndCancelEndsIt) {
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  ASSERT_TRUE(link.pause());
  std::uint32_t count = 0;
  ASSERT_EQ(printer.bidiQuickSetupReceive(IString(folder.file("setup.dat").c_str()),
                                          window.handle(), &count, control, 1),
            0u);
  EXPECT_FALSE(window.waitEvent(200ms).has_value());
  EXPECT_EQ(port->requestCount(), 0u);
  EXPECT_TRUE(link.setAction(ZoThreadControl::cancel));
  link.resume();
  auto trace = zoqs::collectTrace(window, &printer);
  ASSERT_TRUE(trace);
  EXPECT_TRUE(trace->empty());
  EXPECT_TRUE(link.waitDestroyed(10s));
  EXPECT_TRUE(folder.names().empty());
  EXPECT_EQ(port->requestCount(), 0u);
}

// Paused between two variables, then resumed: the worker waits at its next check and
// then completes as if never held.
TEST_F(ControlledTransferTest, PauseBetweenVariablesThenResume) {
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  // While the worker reads variable 10 it waits until the test holds the lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool paused = false;
  table.onRead([&](unsigned index) {
    if (index != 10) return;
    std::unique_lock guard(mutex);
    reached = true;
    changed.notify_all();
    changed.wait_for(guard, 10s, [&] { return paused; });
  });
  std::uint32_t count = 0;
  printer.traceTo(window.handle());
  const std::string file = folder.file("setup.dat");
  ASSERT_EQ(
      printer.bidiQuickSetupReceive(IString(file.c_str()), window.handle(), &count, control, 1),
      0u);
  {
    std::unique_lock guard(mutex);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return reached; }));
    ASSERT_TRUE(link.pause());
    paused = true;
    changed.notify_all();
  }
  // The worker finishes variable 10 and stops at the check after it.
  zoqs::Events trace;
  while (auto event = window.waitEvent(300ms)) trace.push_back({event->kind, event->code});
  EXPECT_EQ(port->requestCount(), 11u);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), zoqs::progress(11));
  EXPECT_TRUE(link.isAlive());
  link.resume();
  auto rest = zoqs::collectTrace(window, &printer);
  ASSERT_TRUE(rest);
  trace.insert(trace.end(), rest->begin(), rest->end());
  EXPECT_EQ(zoqs::transferEvents(trace).size(), 71u);
  EXPECT_EQ(trace.back(), kEnd);
  EXPECT_TRUE(link.waitDestroyed(10s));
  EXPECT_EQ(zoqs::readFile(file), zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
}

// The controlling side hammers the control object through its Link while the worker
// runs to its end and destroys it. Catches a use after free (ASan) and unguarded access
// (TSan); the transfer must still finish, and the Link must then report the end.
TEST_F(ControlledTransferTest, LinkIsSafeAcrossTheWorkersEnd) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto* control = new ZoThreadControl;
    ZoThreadControl::Link link = control->link();
    std::uint32_t count = 0;
    ASSERT_EQ(printer.bidiQuickSetupReceive(IString(folder.file("setup.dat").c_str()),
                                            window.handle(), &count, control, 7),
              0u);
    std::thread controller([&link] {
      for (;;) {
        if (!link.setAction(ZoThreadControl::proceed)) break;
        if (!link.pause()) break;
        link.resume();
      }
    });
    auto trace = zoqs::collectTrace(window, &printer);
    controller.join();
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->back(), kEnd);
    EXPECT_FALSE(link.isAlive());
  }
}

// A Link taken before a start that failed still names the caller's object.
TEST_F(ControlledTransferTest, FailedStartLeavesTheObjectToTheCaller) {
  printer.setPrinterType(0xFFFFFFFF, 0xFFFFFFFF);
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  std::uint32_t count = 0;
  EXPECT_EQ(printer.bidiQuickSetupReceive(IString(folder.file("setup.dat").c_str()),
                                          window.handle(), &count, control, 1),
            5u);
  EXPECT_TRUE(link.setAction(ZoThreadControl::cancel));
  delete control;
  EXPECT_FALSE(link.isAlive());
}

}  // namespace
