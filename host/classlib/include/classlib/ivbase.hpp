#pragma once
// IVBase: the root of the platform's virtual classes, and ILockableResource, the lockable
// base that control objects derive from.
//
// ILockableResource's lock is held by one thread at a time; a negative time-out (-1)
// waits without limit. It is not recursive: a second lock by the holder waits (or times
// out) like anyone else's. It is not bound to the thread that took it, so any thread may
// unlock it; unlocking a lock that nobody holds does nothing.
// Threading: lock, unlock and isLocked may be called from any thread.

#include <classlib/classlib_export.hpp>
#include <classlib/istring.hpp>
#include <condition_variable>
#include <mutex>

class CLASSLIB_API IVBase {
 public:
  IVBase() = default;
  IVBase(const IVBase&) = default;
  IVBase& operator=(const IVBase&) = default;
  virtual ~IVBase();
  // A short text naming the object, for diagnostics.
  virtual IString asString() const;
  // A longer diagnostic text.
  virtual IString asDebugInfo() const;
};

class CLASSLIB_API ILockableResource : public IVBase {
 public:
  ILockableResource() = default;
  ILockableResource(const ILockableResource&) = delete;
  ILockableResource& operator=(const ILockableResource&) = delete;
  ~ILockableResource() override;

  // Takes the lock, waiting up to `timeoutMilliseconds` (-1: without limit). Returns
  // true when the lock was taken.
  virtual bool lock(long timeoutMilliseconds = -1);
  virtual void unlock();
  // True while some thread holds the lock (a snapshot).
  virtual bool isLocked() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};
