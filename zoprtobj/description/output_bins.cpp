// Output bins: the list of query 0x9013 and the summary of query 0x8010.
// Placeholder bodies until the output-bin work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

std::uint32_t ZoPrtObj::bidiGetOutputChars(unsigned int* /*count*/, OUTPUTBIN** /*bins*/) {
  return 0xFFFFFFFF;
}
std::uint32_t ZoPrtObj::bidiGetOutputChars(OUTPUTBINS** /*summary*/) { return 0xFFFFFFFF; }
