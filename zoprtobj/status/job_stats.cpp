// Job-statistics alerts (0x801D, kind 0xD002).
// Placeholder bodies until the job-statistics work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

int ZoPrtObj::bidiJSQueryAlert(std::uint32_t, void*) { return -1; }
void ZoPrtObj::parseJSData(void*, JSALERTDATA*) {}
void ZoPrtObj::parseJSUserDefinedData(const IString, JSALERTDATA*) {}
