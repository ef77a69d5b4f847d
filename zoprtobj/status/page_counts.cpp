// Page counts (0x8015, selector 0x100) and the host page-count reset (0x9036).
//
// Page-count items, 5 bytes each, after the section's count byte at offset 12:
//
//   offset  width  content
//   0       1      kind: 1 to 4 name pageCount1 to pageCount4; other kinds are ignored
//   1       4      the counter, least significant byte first
//
// Counters whose kind the reply does not carry are 0 in the new record. A reply that
// does not reach the section's count byte (an empty one included) is taken like a reply
// without data: result 0 and the caller's pointer as it was. A count larger than the
// reply gives the items that fit whole. A null `counts` gives -1 before anything is sent.

#include <new>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "status/device_status_reply.hpp"
#include "transport/byte_reader.hpp"

namespace {
constexpr std::uint32_t kResetHostPageCount = 0x9036;
}

int ZoPrtObj::bidiGetPageCounts(PAGECOUNTDATA** counts) {
  if (counts == nullptr) return -1;
  namespace ds = zo::devstatus;
  zo::ReplyBlock reply;
  const auto result = static_cast<int>(ds::fetch(*this, ds::kSelectPageCounts, reply, true));
  if (result != 0 || !reply) return result;
  auto section = ds::Section::at(reply.reader(), ds::kPageCountSection, ds::kPageCountItem);
  if (!section) return result;

  // From ::operator new, as the caller releases it with ::operator delete.
  auto* record = new (::operator new(sizeof(PAGECOUNTDATA))) PAGECOUNTDATA{};
  for (std::size_t i = 0; i < section->size(); ++i) {
    zo::ByteReader item = section->item(i);
    const std::uint8_t kind = item.u8();
    const std::uint32_t value = item.u32le();
    switch (kind) {
      case 1:
        record->pageCount1 = value;
        break;
      case 2:
        record->pageCount2 = value;
        break;
      case 3:
        record->pageCount3 = value;
        break;
      case 4:
        record->pageCount4 = value;
        break;
      default:
        break;
    }
  }
  *counts = record;
  return result;
}

int ZoPrtObj::bidiResetHostPageCount() {
  zo::ReplyBlock reply;
  return static_cast<int>(
      bidiQuery(kResetHostPageCount, nullptr, 0, reply.out(), reply.lengthOut()));
}
