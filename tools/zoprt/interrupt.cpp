#include "interrupt.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <spooler/port_config.hpp>

#include "never_destroyed.hpp"
#include "output.hpp"

namespace zoprt {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> quitting{false};
std::atomic<int> guards{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// How often the handler's thread looks whether the run is ending, where it cannot be
// woken (no descriptors could be had for the signals and the wake-up).
constexpr std::chrono::milliseconds kQuitCheck{100};

// The pending stop signals as a descriptor, and the descriptor that wakes the handler's
// thread when the run ends, so that ending zoprt never waits for a polling interval.
int signalFd = -1;
int wakeFd = -1;

// What the handler's thread shares with the rest of zoprt. It is never destroyed: the
// thread is not joined at a normal end (see ~StopHandler) and may still look at it while
// the process's static objects go.
struct Actions {
  std::mutex mutex;
  std::condition_variable ended;
  bool actionRunning = false;
  std::function<void()> stopAction;
  std::function<void()> saveAction;
  std::function<std::chrono::steady_clock::time_point()> timerDue;
  std::function<void()> timerFire;
  bool timerRunning = false;  // the handler's thread is in timerDue or timerFire
};

Actions& actions() {
  static NeverDestroyed<Actions> shared;
  return *shared.get();
}

// Runs the timer when it is due; the time it is due next (time_point::max() for never).
std::chrono::steady_clock::time_point serveTimer() {
  std::function<std::chrono::steady_clock::time_point()> due;
  std::function<void()> fire;
  Actions& shared = actions();
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.timerDue || !shared.timerFire) return std::chrono::steady_clock::time_point::max();
    due = shared.timerDue;
    fire = shared.timerFire;
    shared.timerRunning = true;
  }
  auto next = due();
  if (next <= std::chrono::steady_clock::now()) {
    fire();
    next = due();
  }
  std::lock_guard lock(shared.mutex);
  shared.timerRunning = false;
  shared.ended.notify_all();
  return next;
}

sigset_t stopSignals() {
  sigset_t set{};
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

timespec toTimespec(std::chrono::steady_clock::duration left) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

// The next stop signal within `timeout`; 0 when none came or the run is ending. The timer
// runs meanwhile whenever it is due.
int nextSignal(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const sigset_t set = stopSignals();
  const auto until = clock::now() + timeout;
  while (!quitting.load()) {
    const auto timer = serveTimer();
    const auto now = clock::now();
    if (now >= until) return 0;
    auto left = std::min<clock::duration>(until - now, timer - std::min(timer, now));
    if (signalFd < 0 || wakeFd < 0) {
      const timespec wait = toTimespec(std::min<clock::duration>(left, kQuitCheck));
      const int number = ::sigtimedwait(&set, nullptr, &wait);
      if (number > 0) return number;
      continue;
    }
    pollfd watched[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const timespec wait = toTimespec(left);
    if (::ppoll(watched, 2, &wait, nullptr) <= 0) continue;  // timed out or interrupted
    if ((watched[1].revents & POLLIN) != 0) {
      // The run is ending, or the timer changed.
      std::uint64_t count = 0;
      static_cast<void>(::read(wakeFd, &count, sizeof count));
      continue;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        return static_cast<int>(info.ssi_signo);
    }
  }
  return 0;
}

void wake() {
  if (wakeFd < 0) return;
  const std::uint64_t one = 1;
  static_cast<void>(::write(wakeFd, &one, sizeof one));
}

// Ends the process once the simulated printer's exchange under way, if any, has been
// saved (waited for at most kSaveWait): with status 130, or, for a second Ctrl-C, by the
// signal itself as a program that is interrupted twice should (a shell sees 130 too, and
// a script that ran zoprt stops).
[[noreturn]] void endInterrupted(bool byInterrupt) {
  std::function<void()> saver;
  {
    Actions& shared = actions();
    std::lock_guard lock(shared.mutex);
    saver = shared.saveAction;
  }
  if (saver) {
    struct Done {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([saver, done] {
      saver();
      std::lock_guard lock(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }).detach();
    std::unique_lock lock(done->mutex);
    done->changed.wait_for(lock, kSaveWait, [&] { return done->done; });
  }
  if (byInterrupt) {
    std::signal(SIGINT, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(SIGINT);
  }
  std::_Exit(kExitInterrupted);
}

}  // namespace

StopHandler::StopHandler() {
  // The signals are taken by the handler's thread from a signalfd (or with sigtimedwait),
  // not by an asynchronous handler: blocked here, before any other thread exists, they
  // stay blocked in every thread that this one starts.
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
  signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd = ::eventfd(0, EFD_CLOEXEC);
  started_ = pthread_create(
                 &thread_, nullptr,
                 [](void* self) -> void* {
                   static_cast<StopHandler*>(self)->run();
                   return nullptr;
                 },
                 this) == 0;
  if (!started_) throw std::runtime_error("cannot start the thread that takes Ctrl-C");
}

StopHandler::~StopHandler() {
  quitting.store(true);
  if (started_ && !interrupted.load()) {
    // The common end: no signal came, so the thread only waits in ppoll and nothing it
    // may still do needs it to end first. Waking and joining it cost every command the
    // time the thread takes to be scheduled (a few percent of a short command), so it is
    // left to the end of the process; its descriptors stay open (they close on exec), and
    // what it shares lives to the end (see actions()). A signal that comes now goes to this
    // thread once its mask is restored below.
    pthread_detach(thread_);
  } else {
    wake();
    if (started_) pthread_join(thread_, nullptr);
    for (int* fd : {&signalFd, &wakeFd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopHandler::onStop(std::function<void()> action) {
  // What the running action uses must outlive it.
  Actions& shared = actions();
  std::unique_lock lock(shared.mutex);
  shared.ended.wait(lock, [&] { return !shared.actionRunning; });
  shared.stopAction = std::move(action);
}

void StopHandler::setSaver(std::function<void()> saver) {
  Actions& shared = actions();
  std::lock_guard lock(shared.mutex);
  shared.saveAction = std::move(saver);
}

void StopHandler::setTimer(std::function<std::chrono::steady_clock::time_point()> due,
                           std::function<void()> fire) {
  {
    // What a running check uses must outlive it.
    Actions& shared = actions();
    std::unique_lock lock(shared.mutex);
    shared.ended.wait(lock, [&] { return !shared.timerRunning; });
    shared.timerDue = std::move(due);
    shared.timerFire = std::move(fire);
  }
  wake();
}

void StopHandler::wakeTimer() { wake(); }

void StopHandler::run() {
  int first = 0;
  while (first == 0 && !quitting.load()) first = nextSignal(std::chrono::hours(1));
  if (first == 0) return;
  interrupted.store(true);
  // A converter waiting for a peer that does not answer would hold the command (or a
  // poller of serve) until its deadline: every such wait ends now, with the converter's
  // code for an interrupted exchange.
  spooler::interruptConverterExchanges();
  bool handled = guards.load() > 0;
  // The stop action runs on a thread of its own, so that the grace time runs out even when
  // the action hangs.
  std::thread action;
  {
    Actions& shared = actions();
    std::lock_guard lock(shared.mutex);
    if (shared.stopAction) {
      handled = true;
      shared.actionRunning = true;
      action = std::thread([run = shared.stopAction, &shared = shared] {
        run();
        std::lock_guard ended(shared.mutex);
        shared.actionRunning = false;
        shared.ended.notify_all();
      });
    }
  }
  if (!handled) endInterrupted(false);
  // The command ends on its own within the grace time, or is ended; a second signal ends
  // it at once.
  const int second = nextSignal(kStopGrace);
  if (second == 0 && quitting.load()) {
    if (action.joinable()) action.join();
    return;
  }
  endInterrupted(second == SIGINT);
}

InterruptGuard::InterruptGuard() { ++guards; }

InterruptGuard::~InterruptGuard() { --guards; }

bool InterruptGuard::requested() { return interrupted.load(); }

}  // namespace zoprt
