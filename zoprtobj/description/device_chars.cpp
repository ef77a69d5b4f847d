// Device characteristics, storage options and size formatting.
// Placeholder bodies until the device-characteristics work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

#include <cstdio>
#include <cstring>

std::uint32_t ZoPrtObj::bidiGetDeviceChars(DEVICECHARS** /*chars*/) { return 0xFFFFFFFF; }
std::uint32_t ZoPrtObj::bidiGetStorageOptions(STORAGEOPTIONS** /*options*/) { return 0xFFFFFFFF; }
// Thousands separators; the leading group is never padded or split, so a size of a
// thousand million or more keeps a leading group of four digits.
void SizeToString(std::int32_t size, char* buffer) {
  if (size <= 0) {
    std::strcpy(buffer, "0");
    return;
  }
  const int millions = size / 1000000;
  const int thousands = (size % 1000000) / 1000;
  const int units = size % 1000;
  // 13 bytes is the documented least size of the caller's buffer.
  if (millions != 0)
    std::snprintf(buffer, 13, "%d,%03d,%03d", millions, thousands, units);
  else if (thousands != 0)
    std::snprintf(buffer, 13, "%d,%03d", thousands, units);
  else
    std::snprintf(buffer, 13, "%3d", units);
}
