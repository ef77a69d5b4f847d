// Printer variables and the exported variable lists.
// Placeholder bodies until the printer-variable work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

const ZoPrtObj::OMVARIABLE ColOMVars[70] = {};
const ZoPrtObj::OMVARIABLE AugOMVars[74] = {};

std::uint32_t ZoPrtObj::bidiSetOMVar(unsigned char*, void*, const std::uint32_t) { return 1; }
std::uint32_t ZoPrtObj::bidiReadOMVar(unsigned char*, void** value, std::uint32_t* length) {
  *value = nullptr;
  *length = 0;
  return 1;
}
