// The status category queries: alert-list forms and status forms.
// Placeholder bodies until the status-query work lands.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"

int ZoPrtObj::bidiQueryInputStatus(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQueryOutputStatus(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQueryPaperJams(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQueryOperatorIV(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQueryWarnings(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQueryServiceReq(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQueryConfigChg(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQuerySupplies(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQuerySuppliesStatus(unsigned int*, ZOPALERTDATA**) { return -1; }
int ZoPrtObj::bidiQuerySupplies(void*) { return -1; }
int ZoPrtObj::bidiQueryConfigChg(void*) { return -1; }
int ZoPrtObj::bidiQueryServiceReq(void*) { return -1; }
int ZoPrtObj::bidiQueryWarnings(void*) { return -1; }
int ZoPrtObj::bidiQueryPaperJams(void*) { return -1; }
int ZoPrtObj::bidiQueryOutputStatus(void*) { return -1; }
int ZoPrtObj::bidiQueryInputStatus(void*) { return -1; }
int ZoPrtObj::bidiQueryOperatorIV(void*, void*) { return -1; }
