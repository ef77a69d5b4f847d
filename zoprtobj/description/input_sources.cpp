// Input sources: the list and the summary of query 0x800F.
// Placeholder bodies until the input-source work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiGetInputChars(unsigned int* /*count*/, INPUTBIN** /*bins*/) {
  return 0xFFFFFFFF;
}
std::uint32_t ZoPrtObj::bidiGetInputChars(INPUTCHARS** /*chars*/) { return 0xFFFFFFFF; }
void ZoPrtObj::parseInputCharsByName(_PRTINPUTS*, const IString&, INPUTCHARS*) {}
void ZoPrtObj::parseInputCharsByID(_PRTINPUTS*, const std::uint32_t, INPUTCHARS*) {}
void ZoPrtObj::parseInputBinsByName(_PRTINPUTS*, const IString&, unsigned short*) {}
void ZoPrtObj::parseInputBinsByID(_PRTINPUTS*, const std::uint32_t, unsigned short*) {}
