// The device status summary (0x8015, selector 0).
//
// Summary bytes and the flags they give:
//
//   byte  bits    flags
//   0     1 to 3  0 to 2 (operatorIV1, operatorIV2, paperJam4)
//   1     0 to 3  3 to 6 (paperJam1, paperJam3, paperJamOther, paperJam2)
//   2     0 to 3  7 to 10 (inputFlag, statusFlag8, outputFlag, serviceReqFlag)
//
// All other bits of the summary are ignored. Flags 11 to 13 belong to the status forms
// and are never written here. A reply shorter than the three summary bytes (empty
// included) leaves the record untouched, and the call still returns 0: the exchange
// itself succeeded, as with a reply that carries no data at all.

#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "status/device_status_reply.hpp"
#include "status/status_flags.hpp"
#include "transport/byte_reader.hpp"

namespace {

struct SummaryBit {
  std::size_t byte;
  std::uint8_t mask;
  unsigned flag;
};

constexpr SummaryBit kSummaryBits[] = {
    {0, 0x02, 0}, {0, 0x04, 1}, {0, 0x08, 2}, {1, 0x01, 3}, {1, 0x02, 4},  {1, 0x04, 5},
    {1, 0x08, 6}, {2, 0x01, 7}, {2, 0x02, 8}, {2, 0x04, 9}, {2, 0x08, 10},
};

}  // namespace

int ZoPrtObj::bidiQueryDeviceStatus(PRINTERSTATUS* status) {
  if (status == nullptr) return -1;
  namespace ds = zo::devstatus;
  zo::ReplyBlock reply;
  const auto result = static_cast<int>(ds::fetch(*this, ds::kSelectSummary, reply));
  if (result != 0) return result;
  zo::ByteReader reader = reply.reader();
  auto summary = reader.bytes(ds::kSummaryBytes);
  if (!reader.ok()) return result;
  for (const SummaryBit& bit : kSummaryBits)
    zo::statusflags::set(*status, bit.flag, (summary[bit.byte] & bit.mask) != 0);
  return result;
}
