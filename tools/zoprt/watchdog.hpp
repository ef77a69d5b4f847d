#pragma once
// The time limit of one run of zoprt (--timeout) and the notices of long waits.
//
// main owns one Watchdog. Subcommands say what they are doing with Watchdog::activity();
// when an activity lasts longer than a few seconds, a notice on standard error says what
// zoprt is waiting for, once per activity. When the time limit passes before disarm(),
// zoprt reports which activity did not finish and ends at once with status 1: the library
// gives no way to abandon an exchange that is under way. What earlier exchanges saved of
// the printer's lasting state stays; the state file is replaced only by a whole save, so
// the exchange under way leaves it as it was.
//
// The watchdog has no thread of its own: the stop handler's thread (see interrupt.hpp),
// which main makes first, runs its checks as its timer, so that a command that ends
// quickly starts no thread for it.
//
// Threading: activity() and disarm() may be called from any thread; the stop handler's
// thread only reads what they set, under the watchdog's mutex.

#include <chrono>
#include <mutex>
#include <string>

namespace zoprt {

class Watchdog {
 public:
  Watchdog();
  // Removes the watchdog's checks from the stop handler's timer.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the time limit of `seconds` (0: none) on the watchdog that main owns; notices and
  // the timeout's error are JSON objects when `json`.
  static void start(double seconds, bool json);
  // What the command does from now on, for instance "the printer's protocol converter to
  // answer". The empty text says it is not waiting for anything in particular.
  static void activity(const std::string& what);
  // Ends the time limit: the command is done and only saving remains.
  static void disarm();

 private:
  // When check() must run next; what it does then: end a run past its time limit, or
  // give the notice of a long activity.
  std::chrono::steady_clock::time_point nextCheck();
  void check();

  std::mutex mutex_;
  bool armed_ = false;
  bool json_ = false;
  double seconds_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  std::string activity_;
  std::chrono::steady_clock::time_point activitySince_{};
  bool noticeGiven_ = false;
};

}  // namespace zoprt
