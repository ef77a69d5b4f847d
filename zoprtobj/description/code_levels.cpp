// Firmware code levels.
// Placeholder bodies until the code-level work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiGetCodeLevels(CODELEVELS** /*levels*/) { return 0xFFFFFFFF; }
std::int32_t StrCodeLevelToLong(IString& /*level*/) { return 0; }
