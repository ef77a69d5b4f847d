// Alert records and the translation of raw alert entries into alert numbers.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <zoprtobj/zo_prt_obj.hpp>

#include "platform/platform.hpp"
#include "status/alert_tables.hpp"
#include "status/reply_bound.hpp"
#include "transport/byte_reader.hpp"

// Grows the list by one record. The new block is obtained before anything else changes,
// so when the allocator throws (the platform's IException, a std::bad_alloc) the
// exception passes to the caller with the old block and the count exactly as they were.
int ZoPrtObj::addActiveAlertData(ZOPALERTDATA** list, unsigned short alertNumber,
                                 unsigned short alertParam, unsigned int* count) {
  const unsigned int held = *list == nullptr ? 0 : *count;
  if (held == std::numeric_limits<unsigned int>::max()) return 1;  // the count cannot grow
  const std::size_t records = static_cast<std::size_t>(held) + 1;
  auto* grown = static_cast<ZOPALERTDATA*>(::operator new(records * sizeof(ZOPALERTDATA)));
  if (held != 0) std::memcpy(grown, *list, held * sizeof(ZOPALERTDATA));
  grown[held].alertNumber = alertNumber;
  grown[held].alertParam = alertParam;
  if (*list != nullptr) ::operator delete(*list);
  *list = grown;
  *count = held + 1;
  return 1;
}

// Raw entries, one after the other:
//
//   offset  width  content
//   0       3      code bytes C0 C1 C2
//   3       1      categories 3 to 8: L, the number of trailing bytes; category 9: a value
//   4       L      trailing bytes (categories 3 to 8), skipped unread
//
// The walk never reads past the reply that holds the entries: the queries record the
// reply's end (ScopedReplyBound) before they call this operation, and the walk stops at
// the first entry that does not fit whole before that end, so an entry count larger than
// the reply and a truncated last entry both give the records of the whole entries in
// front of it. An application that calls this operation on a buffer of its own, outside
// any recorded reply, vouches that the buffer holds `entryCount` whole entries.
int ZoPrtObj::parseAlertData(unsigned char* entries, const unsigned int entryCount,
                             const unsigned int category, ZOPALERTDATA** list,
                             unsigned int* count) {
  if (entryCount == 0 || !zo::alerts::isWalkedCategory(category)) return 0;
  const bool valueByte = category == zo::alerts::kSuppliesStatus;

  std::size_t available = 0;
  if (auto bounded = zo::ScopedReplyBound::boundedBytesFrom(entries)) {
    available = *bounded;
  } else {
    // The largest extent that `entryCount` entries can have.
    const std::size_t largestEntry = valueByte ? 4 : 4 + 255;
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / largestEntry;
    available = std::min<std::size_t>(entryCount, limit) * largestEntry;
  }

  zo::ByteReader reader(entries, available);
  for (unsigned int i = 0; i < entryCount; ++i) {
    if (reader.remaining() < 4) break;
    const zo::alerts::Code code{reader.u8(), reader.u8(), reader.u8()};
    const std::uint8_t fourth = reader.u8();
    if (!valueByte && !reader.skip(fourth)) break;  // the trailing bytes run past the end
    if (auto alert = zo::alerts::translate(category, code, fourth))
      addActiveAlertData(list, alert->number, alert->param, count);
  }
  return 0;
}
