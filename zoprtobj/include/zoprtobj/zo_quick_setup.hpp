#pragma once
// ZoQuickSetupThreadFn: the thread function that carries one quick-setup transfer's
// arguments to its worker thread; run() calls the printer object's transfer. It always
// lives on the heap and is released by its last counted reference.
//
// A transfer (bidiQuickSetupReceive, bidiQuickSetupSend) runs on a worker thread of its
// own and reports to the window it was given, through postZoNotificationEvent, with the
// printer object as the event data:
//
//   kind    code        posted when                                  extra
//   0x8001  0x12        the setup file cannot be opened, or is no    errno of the check
//                       regular file (or, receiving, no new file     or call that
//                       can be made for it)                          refused it (1)
//   0x8001  0x14        send: the file's header does not name this
//                       printer's protocol
//   0x8001  0x15        send: the header check failed otherwise
//   0x8001  0x16        send: the file holds a record without        offset of that
//                       identifier (fewer than two bytes before its  record in the file
//                       terminator); nothing was sent
//   0x8001  0x17        send: the file is larger than a setup file   the largest size
//                       can be; nothing was read
//   0x8001  0x01        send: no memory for the file's contents
//   0x8001  0x10        send: the file could not be read whole
//   0x8001  0x11        receive: a write to the new file failed      errno (EFBIG: the
//                                                                    file would pass
//                                                                    the largest size)
//   0x8001  0x18        receive: a value cannot be kept in a setup   the variable's
//                       file (it holds ':' before its last byte)     identifier (2)
//   0x8001  0x20, 0x21  a variable operation failed (with result     the variable's
//                       640, or otherwise)                           identifier (2)
//   9       1, 2, ...   progress, every `step` variables
//   10      0           the variable loop has ended; always the last event of a
//                       transfer that reached it
//
// Other events carry 0 as extra. (1) EISDIR: the file is a folder; EINVAL: another kind
// of file than a regular one, or the name is empty or holds a NUL byte; EACCES also: a
// symbolic link that the kernel's protected_symlinks rule would not follow. (2) High
// byte first, as in OMVARIABLE. The early failures (0x12 to 0x17, 0x01, 0x10, and 0x11
// for the header) end the transfer without the event (10, 0). A file of only a header
// is whole: sending it sets nothing and ends with (10, 0). Bytes after the last ':'
// terminator are no record and are ignored (a trailing newline, a last record that lost
// its terminator, a note that a tool appended).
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
