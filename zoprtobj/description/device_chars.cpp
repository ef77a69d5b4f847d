// Device characteristics, storage options and size formatting.
// Placeholder bodies until the device-characteristics work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiGetDeviceChars(DEVICECHARS** /*chars*/) { return 0xFFFFFFFF; }
std::uint32_t ZoPrtObj::bidiGetStorageOptions(STORAGEOPTIONS** /*options*/) { return 0xFFFFFFFF; }
void SizeToString(std::int32_t /*size*/, char* buffer) { buffer[0] = 0; }
