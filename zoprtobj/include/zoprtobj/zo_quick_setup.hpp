#pragma once
// ZoQuickSetupThreadFn: the thread function that carries one quick-setup transfer's
// arguments to its worker thread; run() calls the printer object's transfer. It always
// lives on the heap and is released by its last counted reference.
//
// A transfer (bidiQuickSetupReceive, bidiQuickSetupSend) runs on a worker thread of its
// own and reports to the window it was given, through postZoNotificationEvent, with the
// printer object as the event data:
//
//   kind    code        posted when
//   0x8001  0x12        the setup file cannot be opened (or, receiving, no new file can
//                       be made beside it)
//   0x8001  0x14        send: the file's header does not name this printer's protocol
//   0x8001  0x15        send: the header check failed otherwise
//   0x8001  0x01        send: no memory for the file's contents
//   0x8001  0x10        send: the file could not be read whole
//   0x8001  0x11        receive: a write to the new file failed, or a value cannot be
//                       kept in a setup file (it holds ':' before its last byte)
//   0x8001  0x20, 0x21  a variable operation failed (with result 640, or otherwise)
//   9       1, 2, ...   progress, every `step` variables
//   10      0           the variable loop has ended; always the last event of a
//                       transfer that reached it
//
// A receive writes a new file beside the target and puts it in the target's place only
// when every variable was read and written: a failed, cancelled or killed receive leaves
// an earlier file of that name as it was. A `step` of 0 counts as 1.
//
// Lifetimes: the printer object and the variable list must outlive the transfer. The
// worker's last use of the printer object is the destruction of the control object, so
// an application that passes a control object learns from its Link (waitDestroyed) when
// the printer object is free; the transfer's last event comes just before that.
//
// Threading: the worker uses the printer object while the application may use it too.
// It reads the object's names, protocol name and query type and exchanges commands
// through the transport; the query type is atomic, so queries that switch it meanwhile
// do not race with the worker. Operations that change the object's names or protocol
// (bidiInitialize, setPrinterType) must not run while a transfer runs on the object.

#include <classlib/ithread.hpp>
#include <zoprtobj/zo_export.hpp>
#include <zoprtobj/zo_prt_obj.hpp>
#include <zoprtobj/zo_thread_control.hpp>

class ZOPRTOBJ_API ZoQuickSetupThreadFn : public IThreadFn {
 public:
  ZoQuickSetupThreadFn(ZoPrtObj& printer, IWindowHandle window, const IString& fileName,
                       ZoPrtObj::OMVARIABLE* variables, const unsigned int count,
                       ZoThreadControl* control, const unsigned int step, int direction);
  ~ZoQuickSetupThreadFn() override;
  void run() override;

  int direction;
  IString fileName;
  ZoPrtObj::OMVARIABLE* variables;
  unsigned int count;
  IWindowHandle window;
  ZoPrtObj& printer;
  ZoThreadControl* control;
  unsigned int step;
};
