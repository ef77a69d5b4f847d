// Device characteristics (0x800D), storage options (0x8023) and size formatting.
//
// Reply of 0x800D (little-endian spooler structure), the fields read:
//
//   offset  width  field
//   20      1      byteValue
//   26      2      shortValue
//   44      4      longValue
//   48      4      offset of the first text (0: none)
//   52      4      offset of the code-level text (0: none)
//   56      4      offset of the third text (0: none)
//
// Reply of 0x8023: M at offset 4, then 24-byte entries from offset 8:
//   +0 option type (1, 2 and 4 known), +4 not used, +8 first value, +12 second value
//   (0xFFFFFFFF: no value), +16 offset of the first text, +20 offset of the second text.
//
// Malformed replies (see reply_fields.hpp): each fixed field is read on its own, so a
// reply cut short keeps the fields that lie inside it and the others stay 0 or empty; only
// the entries that lie wholly inside the reply are decoded; a text that cannot be read
// whole is taken as absent, so an unreadable code level leaves the cached one alone.

#include <cstdio>
#include <cstring>
#include <memory>
#include <zoprtobj/zo_prt_obj.hpp>

#include "description/reply_fields.hpp"
#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kDeviceChars = 0x800D;
constexpr std::uint32_t kStorageOptions = 0x8023;

constexpr std::size_t kByteValueOffset = 20;
constexpr std::size_t kShortValueOffset = 26;
constexpr std::size_t kLongValueOffset = 44;
constexpr std::size_t kFirstTextOffset = 48;
constexpr std::size_t kCodeLevelOffset = 52;
constexpr std::size_t kThirdTextOffset = 56;

constexpr std::size_t kStorageEntrySize = 24;
constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

struct StorageEntry {
  std::uint32_t type = 0;
  std::uint32_t valueA = 0;
  std::uint32_t valueB = 0;
  std::uint32_t textA = 0;
  std::uint32_t textB = 0;
};

StorageEntry decodeStorageEntry(zo::ByteReader cursor) {
  StorageEntry entry;
  entry.type = cursor.u32le();
  cursor.skip(4);
  entry.valueA = cursor.u32le();
  entry.valueB = cursor.u32le();
  entry.textA = cursor.u32le();
  entry.textB = cursor.u32le();
  return entry;
}

std::uint32_t valueOrZero(std::uint32_t value) { return value == kNoValue ? 0 : value; }

}  // namespace

std::uint32_t ZoPrtObj::bidiGetDeviceChars(DEVICECHARS** chars) {
  zo::ReplyBlock reply;
  const std::uint32_t result = bidiQuery(kDeviceChars, nullptr, 0, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  const zo::ByteReader bytes = reply.reader();
  auto record = std::make_unique<DEVICECHARS>();
  record->byteValue = zo::u8Field(bytes, kByteValueOffset);
  record->longValue = zo::u32leField(bytes, kLongValueOffset);
  record->shortValue = zo::u16leField(bytes, kShortValueOffset);
  if (auto text = zo::textAtField(bytes, kFirstTextOffset)) record->firstText = *text;
  if (auto text = zo::textAtField(bytes, kThirdTextOffset)) record->thirdText = *text;
  // The code level is kept in the object for the code-level and job-statistics queries; a
  // reply without one leaves the level of an earlier reply in place.
  if (auto text = zo::textAtField(bytes, kCodeLevelOffset)) {
    record->codeLevel = *text;
    deviceCodeLevel = *text;
  }
  *chars = record.release();
  return 0;
}

// A later entry of a type overwrites what an earlier one of that type wrote (its texts
// only where it has them). The second values are cleared with the first ones, so a type
// the reply does not hold reads 0 throughout.
std::uint32_t ZoPrtObj::bidiGetStorageOptions(STORAGEOPTIONS** options) {
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kStorageOptions, nullptr, 0, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  const zo::ByteReader bytes = reply.reader();
  const std::uint32_t entries = zo::entryCount(bytes, kStorageEntrySize);
  auto record = std::make_unique<STORAGEOPTIONS>();
  for (std::uint32_t k = 0; k < entries; ++k) {
    const StorageEntry entry = decodeStorageEntry(zo::entryCursor(bytes, kStorageEntrySize, k));
    switch (entry.type) {
      case 1:
        record->option1Present = 1;
        if (auto text = zo::textAt(bytes, entry.textA)) record->option1TextA = *text;
        if (auto text = zo::textAt(bytes, entry.textB)) record->option1TextB = *text;
        break;
      case 2:
        record->option2ValueA = entry.valueA;
        record->option2ValueB = valueOrZero(entry.valueB);
        break;
      case 4:
        record->option4ValueA = entry.valueA;
        record->option4ValueB = valueOrZero(entry.valueB);
        break;
      default:
        break;
    }
  }
  *options = record.release();
  return 0;
}

// Thousands separators; the leading group is never padded or split, so a size of a
// thousand million or more keeps a leading group of four digits.
void SizeToString(std::int32_t size, char* buffer) {
  if (size <= 0) {
    std::strcpy(buffer, "0");
    return;
  }
  const int millions = size / 1000000;
  const int thousands = (size % 1000000) / 1000;
  const int units = size % 1000;
  // 13 bytes is the documented least size of the caller's buffer.
  if (millions != 0)
    std::snprintf(buffer, 13, "%d,%03d,%03d", millions, thousands, units);
  else if (thousands != 0)
    std::snprintf(buffer, 13, "%d,%03d", thousands, units);
  else
    std::snprintf(buffer, 13, "%3d", units);
}
