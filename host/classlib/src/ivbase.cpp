/*
 * Supplies default texts for the base class and a lock with a timeout, kept as a flag under a
 * mutex; no owner is recorded, so the holder blocks if it locks again.
 */
#include <chrono>
#include <classlib/ivbase.hpp>

IVBase::~IVBase() = default;
IString IVBase::asString() const { return IString("IVBase"); }
IString IVBase::asDebugInfo() const { return asString(); }

ILockableResource::~ILockableResource() = default;

bool ILockableResource::lock(long timeoutMilliseconds) {
  std::unique_lock guard(mutex_);
  // A negative timeout waits without limit; 0 tests the flag once and returns false if it is still
  // held.
  if (timeoutMilliseconds < 0) {
    released_.wait(guard, [this] { return !held_; });
  } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                                 [this] { return !held_; })) {
    return false;
  }
  held_ = true;
  return true;
}

void ILockableResource::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

bool ILockableResource::isLocked() const {
  std::lock_guard guard(mutex_);
  return held_;
}
