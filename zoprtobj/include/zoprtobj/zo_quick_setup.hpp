#pragma once
// ZoQuickSetupThreadFn: the thread function that carries one quick-setup transfer's
// arguments to its worker thread; run() calls the printer object's transfer. It always
// lives on the heap and is released by its last counted reference.

#include <zoprtobj/zo_export.hpp>
#include <zoprtobj/zo_prt_obj.hpp>
#include <zoprtobj/zo_thread_control.hpp>

#include <classlib/ithread.hpp>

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
