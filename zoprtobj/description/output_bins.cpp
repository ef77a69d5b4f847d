// Output bins: the list of query 0x9013 and the summary of query 0x8010.
//
// Reply of 0x9013, the printer's packed stream, read front to back:
//
//   offset  width  field
//   0       1      N, number of bins
//   1       -      N entries back to back, each 9 + L bytes:
//                    +0 bin type, +1 bin code, +2 capacity (4 bytes, big-endian),
//                    +6 first flag byte, +7 second flag byte, +8 L, +9 the name (L bytes)
//
// Reply of 0x8010 (little-endian spooler structure): M at offset 4, 16-byte entries from
// offset 8, the entry's capacity at entry offset 8.
//
// Malformed replies: an empty 0x9013 reply lists no bins; the list ends at the first
// entry that is cut short (its fixed part or its name), so the caller gets the complete
// entries before it and a count that says how many they are. In the 0x8010 reply only
// the entries that lie wholly inside it count, so "the last entry" is the last complete
// one; a reply too short for M has no entries.

#include <memory>
#include <optional>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

#include "description/reply_fields.hpp"
#include "platform/platform.hpp"
#include "transport/byte_reader.hpp"

namespace {

constexpr std::uint32_t kOutputList = 0x9013;
constexpr std::uint32_t kOutputSummary = 0x8010;
constexpr std::size_t kSummaryEntrySize = 16;
constexpr std::size_t kSummaryCapacityOffset = 8;

// The identifiers, named by the flag that earns each.
constexpr unsigned short kBinIdFlagA0 = 7203;
constexpr unsigned short kBinIdFlagA5 = 7201;
constexpr unsigned short kBinIdFlagsB = 7204;
constexpr std::uint16_t kRuledBinCode = 1;
constexpr std::uint32_t kSummaryCapacity = 500;

using OUTPUTBIN = ZoPrtObj::OUTPUTBIN;

std::uint32_t bit(std::uint8_t flags, std::uint8_t mask) { return (flags & mask) != 0 ? 1 : 0; }

// The identifier from the flags; the first rule that matches wins, none leaves binId alone.
void assignBinId(OUTPUTBIN& bin) {
  if (bin.flagA0 != 0 && bin.binCode == kRuledBinCode)
    bin.binId = kBinIdFlagA0;
  else if (bin.flagA5 != 0 && bin.binCode == kRuledBinCode)
    bin.binId = kBinIdFlagA5;
  else if (bin.flagB0 != 0 || bin.flagB1 != 0 || bin.flagB2 != 0)
    bin.binId = kBinIdFlagsB;
}

// One entry at the cursor, which then stands after it; nothing (cursor failed) when the
// entry is cut short.
std::optional<OUTPUTBIN> decodeBin(zo::ByteReader& cursor) {
  OUTPUTBIN bin;
  bin.binType = cursor.u8();
  bin.binCode = cursor.u8();
  bin.capacity = cursor.u32be();
  const std::uint8_t flagsA = cursor.u8();
  const std::uint8_t flagsB = cursor.u8();
  const std::uint8_t nameLength = cursor.u8();
  auto name = cursor.bytes(nameLength);
  if (!cursor.ok()) return std::nullopt;
  if (!name.empty()) bin.name = IString(name.data(), name.size());
  bin.flagA0 = bit(flagsA, 0x01);
  bin.flagA1 = bit(flagsA, 0x02);
  bin.flagA2 = bit(flagsA, 0x04);
  bin.flagA3 = bit(flagsA, 0x08);
  bin.flagA4 = bit(flagsA, 0x10);
  bin.flagA5 = bit(flagsA, 0x20);
  bin.flagB0 = bit(flagsB, 0x01);
  bin.flagB1 = bit(flagsB, 0x02);
  bin.flagB2 = bit(flagsB, 0x04);
  bin.flagB7 = bit(flagsB, 0x80);
  assignBinId(bin);
  return bin;
}

}  // namespace

// List form. On a transport failure the caller's count and list stay as they were. The
// list is built whole before count and list are stored together; an allocation failure
// passes the allocator's IException to the caller with both untouched.
std::uint32_t ZoPrtObj::bidiGetOutputChars(unsigned int* count, OUTPUTBIN** bins) {
  unsigned char request[1] = {0x00};
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kOutputList, request, sizeof request, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  zo::ByteReader cursor = reply.reader();
  const std::uint8_t claimed = cursor.u8();
  std::vector<OUTPUTBIN> decoded;
  decoded.reserve(claimed);
  while (cursor.ok() && decoded.size() < claimed) {
    auto bin = decodeBin(cursor);
    if (!bin) break;
    decoded.push_back(std::move(*bin));
  }

  const auto listed = static_cast<unsigned int>(decoded.size());
  auto list = std::make_unique<OUTPUTBIN[]>(listed);
  for (unsigned int k = 0; k < listed; ++k) list[k] = std::move(decoded[k]);
  *bins = list.release();
  *count = listed;
  return 0;
}

// Summary form: every entry overwrites the record, which so describes the last entry.
// With no entries its fields keep their initial 0.
std::uint32_t ZoPrtObj::bidiGetOutputChars(OUTPUTBINS** summary) {
  unsigned char request[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  zo::ReplyBlock reply;
  const std::uint32_t result =
      bidiQuery(kOutputSummary, request, sizeof request, reply.out(), reply.lengthOut());
  if (result != 0 || !reply) return result;

  const zo::ByteReader bytes = reply.reader();
  const std::uint32_t entries = zo::entryCount(bytes, kSummaryEntrySize);
  auto record = std::make_unique<OUTPUTBINS>();
  for (std::uint32_t k = 0; k < entries; ++k) {
    zo::ByteReader entry = zo::entryCursor(bytes, kSummaryEntrySize, k);
    entry.skip(kSummaryCapacityOffset);
    record->capacity = entry.u32le();
    record->capacityIs500 = record->capacity == kSummaryCapacity ? 1 : 0;
  }
  *summary = record.release();
  return 0;
}
