// Capability discovery and initialisation.
// Placeholder bodies until the capabilities work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

int ZoPrtObj::getBidiCaps(BIDICAPABILITIES* record) const {
  if (bidiInitialized == 0) return 0;
  *record = caps;
  return 1;
}

std::uint32_t ZoPrtObj::bidiInitialize(const int /*assumeCapable*/) {
  bidiInitialized = 1;
  return 0xFFFFFFFF;
}

std::uint32_t ZoPrtObj::bidiQueryCaps(BIDICAPABILITIES* /*record*/, const int /*assumeCapable*/) {
  return 0xFFFFFFFF;
}

std::uint32_t ZoPrtObj::bidiGetPrinterType(std::uint32_t* /*type*/, std::uint32_t* /*subtype*/) {
  return 0xFFFFFFFF;
}

std::uint32_t ZoPrtObj::bidiGetPortDescr(IString* /*descr*/) { return 0xFFFFFFFF; }

std::uint32_t ZoPrtObj::bidiPORPrinter() { return 0xFFFFFFFF; }

void ZoPrtObj::bidiQueryThreadFunc(IWindowHandle /*window*/) {}
