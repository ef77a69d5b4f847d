// Firmware code levels.
// Placeholder bodies until the code-level work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiGetCodeLevels(CODELEVELS** /*levels*/) { return 0xFFFFFFFF; }
// All decimal digits of the text, in their order, as one number. More than nine digits
// wrap around in unsigned 32-bit arithmetic rather than overflow a signed number.
std::int32_t StrCodeLevelToLong(IString& level) {
  std::uint32_t result = 0;
  std::uint32_t multiplier = 1;
  for (std::size_t i = level.length(); i >= 1; --i) {
    char c = level.charAt(i);
    if (c >= '0' && c <= '9') {
      result += static_cast<std::uint32_t>(c - '0') * multiplier;
      multiplier *= 10;
    }
  }
  return static_cast<std::int32_t>(result);
}
