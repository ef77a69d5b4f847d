/*
 * Fills one local window event from the caller's arguments and passes the result of IWindow::post
 * straight back, without a retry.
 */
#include <zoutils/zoutils.hpp>

bool postZoNotificationEvent(IWindowHandle window, unsigned short kind, unsigned short code,
                             IEventData data, std::uint32_t extra) {
  IWindowEvent event;
  event.message = ZO_NOTIFICATION_MESSAGE;
  event.kind = kind;
  event.code = code;
  event.data = data;
  event.extra = extra;
  return IWindow::post(window, event);
}
