// The remote operator panel.
// Placeholder bodies until the panel work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiROPQueryLock(int*) { return 1; }
std::uint32_t ZoPrtObj::bidiROPSetLock(const int) { return 1; }
std::uint32_t ZoPrtObj::bidiROPPushButton(const std::uint32_t) { return 1; }
std::uint32_t ZoPrtObj::bidiROPQueryData(OPPANELDATA*) { return 1; }
std::uint32_t ZoPrtObj::bidiROPQueryAlert(std::uint32_t, OPPANELDATA*) { return 1; }
std::uint32_t ZoPrtObj::bidiROPReset() { return 1; }
std::uint32_t ZoPrtObj::bidiROPContinue() { return 1; }
void ZoPrtObj::parseROPData(void*, OPPANELDATA*) {}
