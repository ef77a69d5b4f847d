// Alert records and the translation of raw alert entries.
// Placeholder bodies until the alert work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

int ZoPrtObj::addActiveAlertData(ZOPALERTDATA**, unsigned short, unsigned short, unsigned int*) {
  return 1;
}
int ZoPrtObj::parseAlertData(unsigned char*, const unsigned int, const unsigned int,
                             ZOPALERTDATA**, unsigned int*) {
  return 0;
}
