#pragma once
// ZoThreadControl: the lock-guarded control object through which an application steers
// a running quick-setup transfer. Its lock (from ILockableResource) serialises the two
// threads' access to the action; holding it pauses the transfer at its next check.
//
// Ownership: the application allocates it with new. Once a transfer has started (start
// result 0) the worker owns it and deletes it when the transfer ends, on every path;
// if the transfer never starts, the application keeps it.
//
// Reaching it after the start: the worker may delete the object at any moment after its
// last notification, so from a successful start on the controlling side must not use the
// raw pointer any more. It takes a Link with link() before it starts the transfer and
// steers through that. A Link stays safe to use after the object is gone: its operations
// then do nothing and report false, and the object's destructor waits until no Link is
// inside an operation on it and no Link holds it paused. waitDestroyed() tells when the
// worker has finished with the control object, which is the worker's last use of the
// printer object as well.
//
// Threading: getZoThreadAction and setZoThreadAction take no lock of their own; the
// worker reads the action as lock(-1), getZoThreadAction, unlock, and a Link sets it
// under the same lock. The action is stored atomically, so even a setter that skips the
// lock does not race with the worker. A Link may be used from any thread; pause() and
// resume() of one Link must be called on the same thread (the lock is a mutex that its
// holder releases).

#include <atomic>
#include <chrono>
#include <classlib/ivbase.hpp>
#include <memory>
#include <zoprtobj/zo_export.hpp>

class ZOPRTOBJ_API ZoThreadControl : public ILockableResource {
 public:
  enum ZoThreadAction : unsigned char {
    proceed = 1,
    cancel = 2,
  };

  struct SharedState;

  // The controlling side's handle on a control object; it never touches an object that
  // has been destroyed. Move-only; a Link that still holds a pause resumes when it goes.
  class ZOPRTOBJ_API Link {
   public:
    Link() = default;  // names no control object; every operation reports false
    Link(Link&& other) noexcept;
    Link& operator=(Link&& other) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    // True while the control object exists (a snapshot).
    bool isAlive() const;
    // Sets the action under the object's lock (or directly while this Link holds the
    // transfer paused). False, and nothing done, when the object no longer exists.
    bool setAction(ZoThreadAction action);
    // Takes the object's lock and keeps it until resume(): the worker waits at its next
    // check. False when the object no longer exists; true when already paused.
    bool pause();
    // Releases a pause taken by pause() on this thread; nothing when there is none.
    void resume();
    // Waits up to `timeout` until the object has been destroyed; true when it has. A
    // transfer cannot end while this thread holds it paused.
    bool waitDestroyed(std::chrono::milliseconds timeout) const;

   private:
    friend class ZoThreadControl;
    explicit Link(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}

    // Takes the object for one operation (null when it is gone); leave() gives it back.
    ZoThreadControl* enter() const;
    void leave() const;

    std::shared_ptr<SharedState> state_;
    ZoThreadControl* held_ = nullptr;  // the object while this Link holds it paused
  };

  ZoThreadControl();
  explicit ZoThreadControl(const ZoThreadAction action);
  ~ZoThreadControl() override;

  void setZoThreadAction(const ZoThreadAction action);
  ZoThreadAction getZoThreadAction();

  // A new Link to this object. Take it before the object is handed to a transfer.
  Link link();

 private:
  std::atomic<ZoThreadAction> action;
  std::shared_ptr<SharedState> shared_;
};
