#pragma once
// ZoThreadControl: the lock-guarded control object through which an application steers
// a running quick-setup transfer. Its lock (from ILockableResource) serialises the two
// threads' access to the action; holding it pauses the transfer at its next check.
//
// Ownership: the application allocates it with new. Once a transfer has started (start
// result 0) the worker owns it and deletes it when the transfer ends, on every path;
// if the transfer never starts, the application keeps it.
//
// Threading: the accessors take no lock of their own; both sides take lock(-1) and
// unlock() around them.

#include <zoprtobj/zo_export.hpp>

#include <classlib/ivbase.hpp>

class ZOPRTOBJ_API ZoThreadControl : public ILockableResource {
 public:
  enum ZoThreadAction : unsigned char {
    proceed = 1,
    cancel = 2,
  };

  ZoThreadControl();
  explicit ZoThreadControl(const ZoThreadAction action);
  ~ZoThreadControl() override;

  void setZoThreadAction(const ZoThreadAction action);
  ZoThreadAction getZoThreadAction();

 private:
  ZoThreadAction action_;
};
