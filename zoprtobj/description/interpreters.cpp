// Interpreters and the protocol converter's description.
// Placeholder bodies until the converter work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiGetInterpreters(AVAILEMULS** /*emuls*/) { return 0xFFFFFFFF; }

std::uint32_t ZoPrtObj::bidiGetProtCnvInfo(PROTCNVINFO* /*info*/) { return 0xFFFFFFFF; }
