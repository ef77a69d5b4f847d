#pragma once
// ZOUTILS: notification events for the application's windows.
//
// postZoNotificationEvent queues one IWindowEvent on `window` with message
// ZO_NOTIFICATION_MESSAGE, the given kind and code, the event data and `extra`. It never
// blocks on the window's reader. It returns true when the event was queued and false
// when the handle names no window (the event is then dropped). Thread-safe.

#include <classlib/ievent_data.hpp>
#include <classlib/iwindow.hpp>
#include <cstdint>

inline constexpr std::uint32_t ZO_NOTIFICATION_MESSAGE = 0x8400;

__attribute__((visibility("default"))) bool postZoNotificationEvent(IWindowHandle window,
                                                                    unsigned short kind,
                                                                    unsigned short code,
                                                                    IEventData data,
                                                                    std::uint32_t extra);
