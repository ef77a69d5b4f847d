#pragma once
// The library's narrow view of the platform: the class library's text, window, event,
// thread and lock classes, the spooler's bidirectional entry points and the utilities
// module's notification poster. Library sources reach the host only through here.

#include <spooler/prtbidi.h>

#include <classlib/ievent_data.hpp>
#include <classlib/iexception.hpp>
#include <classlib/istring.hpp>
#include <classlib/ithread.hpp>
#include <classlib/ivbase.hpp>
#include <classlib/iwindow.hpp>
#include <zoutils/zoutils.hpp>
