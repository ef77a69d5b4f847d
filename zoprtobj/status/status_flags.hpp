#pragma once
// Named access to the condition flags of PRINTERSTATUS by flag number.

#include <cstdint>
#include <zoprtobj/zo_prt_obj.hpp>

namespace zo::statusflags {

// Writes flag `flag` (0 to 13) of `status`; other numbers are ignored.
inline void set(ZoPrtObj::PRINTERSTATUS& status, unsigned flag, bool on) {
  const bool bit = on;
  switch (flag) {
    case 0:
      status.operatorIV1 = bit;
      break;
    case 1:
      status.operatorIV2 = bit;
      break;
    case 2:
      status.paperJam4 = bit;
      break;
    case 3:
      status.paperJam1 = bit;
      break;
    case 4:
      status.paperJam3 = bit;
      break;
    case 5:
      status.paperJamOther = bit;
      break;
    case 6:
      status.paperJam2 = bit;
      break;
    case 7:
      status.inputFlag = bit;
      break;
    case 8:
      status.statusFlag8 = bit;
      break;
    case 9:
      status.outputFlag = bit;
      break;
    case 10:
      status.serviceReqFlag = bit;
      break;
    case 11:
      status.suppliesWarningFlag = bit;
      break;
    case 12:
      status.inputFlag2 = bit;
      break;
    case 13:
      status.operatorIVOther = bit;
      break;
    default:
      break;
  }
}

}  // namespace zo::statusflags
