#pragma once
// Named access to the condition flags of PRINTERSTATUS by flag number, and the scope in
// which an operation sends its query under query type 2.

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

namespace zo {

// Switches the object's query type to 2 for one exchange and restores the saved value
// when it ends, whatever the exchange gave. Both switches go through the object's
// virtual accessors.
class QueryTypeTwoScope {
 public:
  explicit QueryTypeTwoScope(ZoPrtObj& printer)
      : printer_(printer), saved_(printer.getPrtQueryType()) {
    printer_.setPrtQueryType(2);
  }
  ~QueryTypeTwoScope() { printer_.setPrtQueryType(saved_); }
  QueryTypeTwoScope(const QueryTypeTwoScope&) = delete;
  QueryTypeTwoScope& operator=(const QueryTypeTwoScope&) = delete;

 private:
  ZoPrtObj& printer_;
  std::uint32_t saved_;
};

}  // namespace zo
