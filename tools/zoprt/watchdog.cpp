#include "watchdog.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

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
  thread_ = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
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
    w->deadline_ = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  }
  w->wake_.notify_all();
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
  w->wake_.notify_all();
}

void Watchdog::disarm() {
  Watchdog* w = current.load();
  if (w == nullptr) return;
  std::lock_guard lock(w->mutex_);
  w->armed_ = false;
  w->activity_.clear();
}

void Watchdog::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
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
      std::_Exit(kExitFailed);
    }
    auto wakeAt = armed_ ? deadline_ : now + std::chrono::hours(1);
    if (!activity_.empty() && !noticeGiven_) {
      const auto noticeAt = activitySince_ + kNoticeAfter;
      if (now >= noticeAt) {
        noticeGiven_ = true;
        writeLine(json_ ? nlohmann::json{{"waiting", activity_}}.dump()
                        : "zoprt: waiting for " + activity_ + "...");
        continue;
      }
      wakeAt = std::min(wakeAt, noticeAt);
    }
    wake_.wait_until(lock, wakeAt);
  }
}

}  // namespace zoprt
