#pragma once
// Ctrl-C and SIGTERM.
//
// main owns one StopHandler for the whole run, so that SIGINT and SIGTERM always end
// zoprt with status 130 and never by the signal's default action. It must be made before
// any thread: the signals are blocked in every thread and taken by the handler's own
// thread, which marks the request; what happens then depends on the command:
//   - A long-running subcommand (a watch, a transfer) holds an InterruptGuard and polls
//     InterruptGuard::requested(); it then ends its work, lets the session save and throws
//     Interrupted, which ends zoprt with status 130.
//   - `zoprt serve` registers a stop action (it stops the dashboard) with onStop().
//   - Anything else, or a guarded command that has not ended kStopGrace after the signal
//     (because a peer does not answer), or a second signal: the handler's thread waits,
//     for a bounded time, for the exchange with zoprt's own simulated printer that is
//     under way to be saved (see setSaver), and ends the process with status 130 (a
//     second Ctrl-C ends it by SIGINT itself, which a shell also reports as 130).
// At the first signal every wait of a loaded converter for its peer is ended at once
// (spooler::interruptConverterExchanges), so that an exchange with a printer that does not
// answer fails with the converter's code for an interrupted exchange instead of holding
// the command until its deadline.
//
// Threading: everything here may be called from any thread; the stop action and the saver
// run on the handler's thread.

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <thread>

namespace zoprt {

// Ends zoprt with exit status 130; a non-empty message is printed as an error first.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a command that handles the stop itself may take before it is ended.
inline constexpr std::chrono::milliseconds kStopGrace{1500};
// How long the end waits for the simulated printer's exchange under way to be saved.
inline constexpr std::chrono::milliseconds kSaveWait{300};

class StopHandler {
 public:
  StopHandler();
  // Ends the handler's thread and restores the signal mask.
  ~StopHandler();
  StopHandler(const StopHandler&) = delete;
  StopHandler& operator=(const StopHandler&) = delete;

  // The action run once at the first signal (an empty function removes it). A command
  // with a stop action handles the stop itself, within kStopGrace.
  static void onStop(std::function<void()> action);
  // What must finish before the process ends on its own: waiting for the exchange with the
  // simulated printer under way, which saves its state (an empty function removes it).
  static void setSaver(std::function<void()> saver);

  // One timer that the handler's thread keeps beside the signals, so that zoprt needs no
  // thread of its own for a deadline (the watchdog's): `due` tells when `fire` must run
  // next (time_point::max() for never). The thread asks `due` again after each `fire` and
  // whenever wakeTimer() is called; both run on the handler's thread. Empty functions
  // remove the timer; setTimer waits for a check under way to end first. Without a
  // StopHandler nothing runs them.
  static void setTimer(std::function<std::chrono::steady_clock::time_point()> due,
                       std::function<void()> fire);
  // Makes the handler's thread ask `due` again (after what it depends on changed).
  static void wakeTimer();

 private:
  void run();

  sigset_t previousMask_{};
  // A plain POSIX thread: std::thread's start record is freed by the new thread, and that
  // first free gives the thread an allocator arena of its own (a large mapping made and
  // unmapped again), which was a sixth of a short command's run time.
  pthread_t thread_{};
  bool started_ = false;
};

// Marks a stretch of a subcommand that handles the stop itself, by polling requested().
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool requested();
};

}  // namespace zoprt
