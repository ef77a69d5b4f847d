#include "interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "output.hpp"

namespace zoprt {
namespace {

std::atomic<bool> interrupted{false};
std::atomic<int> guards{0};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The pipe carries the signal's number, or this to end the handler's thread.
constexpr char kQuitByte = 0;

std::mutex actionsMutex;
std::function<void()> stopAction;
std::function<void()> saveAction;

extern "C" void onStopSignal(int number) {
  const int saved = errno;
  interrupted.store(true);
  const int fd = wakeFd.load();
  const char byte = static_cast<char>(number);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Ends the process once the simulated printer's exchange under way, if any, has been
// saved (waited for at most kSaveWait): with status 130, or, for a second Ctrl-C, by the
// signal itself as a program that is interrupted twice should (a shell sees 130 too, and
// a script that ran zoprt stops).
[[noreturn]] void endInterrupted(bool byInterrupt) {
  std::function<void()> saver;
  {
    std::lock_guard lock(actionsMutex);
    saver = saveAction;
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
  if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for signals");
  wakeFd.store(pipe_[1]);
  thread_ = std::thread([this] { run(); });
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInt_);
  sigaction(SIGTERM, &action, &previousTerm_);
}

StopHandler::~StopHandler() {
  sigaction(SIGINT, &previousInt_, nullptr);
  sigaction(SIGTERM, &previousTerm_, nullptr);
  [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &kQuitByte, 1);
  thread_.join();
  wakeFd.store(-1);
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void StopHandler::onStop(std::function<void()> action) {
  std::lock_guard lock(actionsMutex);
  stopAction = std::move(action);
}

void StopHandler::setSaver(std::function<void()> saver) {
  std::lock_guard lock(actionsMutex);
  saveAction = std::move(saver);
}

void StopHandler::run() {
  auto next = [this]() -> char {
    char byte = kQuitByte;
    while (::read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
  };
  if (next() == kQuitByte) return;
  bool handled = guards.load() > 0;
  {
    std::lock_guard lock(actionsMutex);
    if (stopAction) {
      handled = true;
      stopAction();
    }
  }
  if (!handled) endInterrupted(false);
  // The command ends on its own within the grace time, or is ended; a second signal ends
  // it at once.
  pollfd wait{pipe_[0], POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, static_cast<int>(kStopGrace.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) endInterrupted(false);
  const char second = next();
  if (second == kQuitByte) return;
  endInterrupted(second == SIGINT);
}

InterruptGuard::InterruptGuard() { ++guards; }

InterruptGuard::~InterruptGuard() { --guards; }

bool InterruptGuard::requested() { return interrupted.load(); }

}  // namespace zoprt
