#pragma once
// IVBase: the root of the platform's virtual classes, and ILockableResource, the lockable
// base that control objects derive from.
//
// ILockableResource's lock is a timed mutex that one thread holds at a time; a time-out of
// -1 waits without limit. It is not recursive: the holder unlocks before it locks again.
// Threading: lock and unlock may be called from any thread.

#include <classlib/classlib_export.hpp>
#include <classlib/istring.hpp>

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
  mutable std::timed_mutex mutex_;
};
