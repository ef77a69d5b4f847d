// Page counts (0x8015, selector 0x100) and the host page-count reset (0x9036).
// Placeholder bodies until the page-count work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

int ZoPrtObj::bidiGetPageCounts(PAGECOUNTDATA**) { return -1; }
int ZoPrtObj::bidiResetHostPageCount() { return -1; }
