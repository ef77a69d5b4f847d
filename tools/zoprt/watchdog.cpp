/*
 * Ends a run that outlasts its time limit and reports what a long wait is for. The static
 * functions find the live object through an atomic pointer and do nothing while there is none.
 * They record deadline and activity under the mutex, and the stop handler's timer asks nextCheck()
 * for the next moment that matters and runs check(). A setter that can bring that moment forward
 * must also wake the timer, or the new time would go unnoticed.
 */
#include "watchdog.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "interrupt.hpp"
#include "output.hpp"

namespace zoprt {

namespace {

// How long an activity lasts before a notice says what zoprt waits for.
constexpr std::chrono::seconds kNoticeAfter{2};

std::atomic<Watchdog*> current{nullptr};

// Written with one write(2), so that the line cannot mix with a line of the main thread.
void writeLine(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

Watchdog::Watchdog() {
  current.store(this);
  StopHandler::setTimer([this] { return nextCheck(); }, [this] { check(); });
}

Watchdog::~Watchdog() {
  StopHandler::setTimer({}, {});
  current.store(nullptr);
}

void Watchdog::start(double seconds, bool json) {
  Watchdog* w = current.load();
  if (w == nullptr) return;
  {
    std::lock_guard lock(w->mutex_);
    w->json_ = json;
    w->seconds_ = seconds;
    w->armed_ = seconds > 0;
    // With 0 seconds the deadline is simply now, but nextCheck() and check() test armed_ before
    // they use it.
    w->deadline_ = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  }
  StopHandler::wakeTimer();
}

void Watchdog::activity(const std::string& what) {
  Watchdog* w = current.load();
  if (w == nullptr) return;
  {
    std::lock_guard lock(w->mutex_);
    w->activity_ = what;
    w->activitySince_ = std::chrono::steady_clock::now();
    w->noticeGiven_ = false;
  }
  StopHandler::wakeTimer();
}

void Watchdog::disarm() {
  Watchdog* w = current.load();
  if (w == nullptr) return;
  std::lock_guard lock(w->mutex_);
  // No wake is needed: a timer still set for the old deadline finds armed_ false and activity_
  // empty in check() and does nothing.
  w->armed_ = false;
  w->activity_.clear();
}

std::chrono::steady_clock::time_point Watchdog::nextCheck() {
  std::lock_guard lock(mutex_);
  auto at = armed_ ? deadline_ : std::chrono::steady_clock::time_point::max();
  // With a deadline at 10 s and an activity begun at 3 s, the result is 5 s; once the notice is
  // given it is 10 s.
  if (!activity_.empty() && !noticeGiven_) at = std::min(at, activitySince_ + kNoticeAfter);
  return at;
}

void Watchdog::check() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (armed_ && now >= deadline_) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", seconds_);
    const std::string message = "the command did not finish within " + std::string(limit) +
                                " seconds (--timeout)" +
                                (activity_.empty() ? "" : "; it was waiting for " + activity_);
    writeLine(json_ ? nlohmann::json{{"operation", "timeout"},
                                     {"code", nullptr},
                                     {"message", message},
                                     {"exitStatus", kExitFailed}}
                          .dump()
                    : "zoprt: " + message);
    // _Exit runs no destructors and no atexit handlers, so nothing waits for the mutex still held
    // here.
    std::_Exit(kExitFailed);
  }
  if (!activity_.empty() && !noticeGiven_ && now >= activitySince_ + kNoticeAfter) {
    noticeGiven_ = true;
    writeLine(json_ ? nlohmann::json{{"waiting", activity_}}.dump()
                    : "zoprt: waiting for " + activity_ + "...");
  }
}

}  // namespace zoprt
