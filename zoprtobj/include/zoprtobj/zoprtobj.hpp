#pragma once
// The printer-object library: everything an application uses.
//
//   ZoPrtObj             one object per managed printer (zo_prt_obj.hpp)
//   ZoThreadControl      steers a running quick-setup transfer (zo_thread_control.hpp)
//   ZoQuickSetupThreadFn the transfer's thread function (zo_quick_setup.hpp)
//
// The platform types it uses (IString, IWindowHandle, IEventData, IWindow) come from the
// class library, and PrtQuery/PrtSet from the spooler; their headers are installed
// beside this one.

#include <zoprtobj/printer.hpp>
#include <zoprtobj/printer_description.hpp>
#include <zoprtobj/zo_export.hpp>
#include <zoprtobj/zo_prt_obj.hpp>
#include <zoprtobj/zo_quick_setup.hpp>
#include <zoprtobj/zo_thread_control.hpp>
