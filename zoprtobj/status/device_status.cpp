// The device status summary (0x8015, selector 0).
// Placeholder body until the device-status work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

int ZoPrtObj::bidiQueryDeviceStatus(PRINTERSTATUS*) { return -1; }
