#include <classlib/ivbase.hpp>

#include <chrono>

IVBase::~IVBase() = default;
IString IVBase::asString() const { return IString("IVBase"); }
IString IVBase::asDebugInfo() const { return asString(); }

ILockableResource::~ILockableResource() = default;

bool ILockableResource::lock(long timeoutMilliseconds) {
  if (timeoutMilliseconds < 0) {
    mutex_.lock();
    return true;
  }
  return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMilliseconds));
}

void ILockableResource::unlock() { mutex_.unlock(); }

bool ILockableResource::isLocked() const {
  if (!mutex_.try_lock()) return true;
  mutex_.unlock();
  return false;
}
