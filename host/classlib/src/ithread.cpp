/*
 * Runs a reference-counted function object on a detached thread, and offers a sleep that a
 * process-wide hook can replace.
 */
#include <chrono>
#include <classlib/ithread.hpp>
#include <mutex>
#include <thread>

IRefCounted::~IRefCounted() = default;

void IRefCounted::addRef() { count_.fetch_add(1, std::memory_order_relaxed); }

void IRefCounted::removeRef() {
  // fetch_sub returns the count before the subtraction, so 1 means this call dropped the last
  // reference.
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

IThreadFn::~IThreadFn() = default;

IThread::IThread(const IReference<IThreadFn>& fn, bool /*autoInitGUI*/) {
  // This reference moves into the thread's closure, so the function object can outlive both the
  // caller's reference and the IThread.
  IReference<IThreadFn> held(fn);
  std::thread([held = std::move(held)]() mutable {
    held->run();
    held.reset();
  }).detach();
}

IThread::~IThread() = default;

namespace {
std::mutex& sleepHookMutex() {
  static std::mutex mutex;
  return mutex;
}
ICurrentThread::SleepHook& sleepHook() {
  static ICurrentThread::SleepHook hook;
  return hook;
}
}  // namespace

void ICurrentThread::sleep(unsigned long milliseconds) {
  SleepHook hook;
  {
    std::lock_guard lock(sleepHookMutex());
    // Copied under the lock but called after it is released, so a hook may itself call
    // setSleepHook without a deadlock.
    hook = sleepHook();
  }
  if (hook) {
    hook(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ICurrentThread::SleepHook ICurrentThread::setSleepHook(SleepHook hook) {
  std::lock_guard lock(sleepHookMutex());
  return std::exchange(sleepHook(), std::move(hook));
}
