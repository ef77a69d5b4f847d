// Every condition flag of PRINTERSTATUS in one call: the device status summary, then the
// status forms that refine its flags and set those it does not carry.

#include <zoprtobj/zo_prt_obj.hpp>

int ZoPrtObj::bidiQueryFullStatus(PRINTERSTATUS* status, OPERATORIVFLAGS* ivFlags) {
  if (status == nullptr) return -1;
  OPERATORIVFLAGS scratch;
  if (ivFlags == nullptr) ivFlags = &scratch;
  // The summary first: the forms after it refine flags 0 to 7, 9 and 10 from the detail
  // sections, and flag 8 has only the summary.
  if (const int result = bidiQueryDeviceStatus(status); result != 0) return result;
  if (const int result = bidiQueryPaperJams(status); result != 0) return result;
  if (const int result = bidiQueryInputStatus(status); result != 0) return result;
  if (const int result = bidiQueryOutputStatus(status); result != 0) return result;
  if (const int result = bidiQueryServiceReq(status); result != 0) return result;
  // Warnings and supplies share flag 11, and each form alone writes it as its own section
  // says: here it is raised when either section reports its condition.
  if (const int result = bidiQueryWarnings(status); result != 0) return result;
  const bool warning = status->suppliesWarningFlag != 0;
  if (const int result = bidiQuerySupplies(status); result != 0) return result;
  if (warning) status->suppliesWarningFlag = 1;
  return bidiQueryOperatorIV(status, ivFlags);
}
