#pragma once
// The device status command (0x8015): its request and the sections of its reply.
//
// Request: a 32-bit selector, least significant byte first; 0 asks for the summary only,
// one bit for one detail section. Reply:
//
//   offset  width  content
//   0       3      summary bytes
//   3       ...    one section per selector bit, in bit order: a count byte n and n items
//                  (the supplies section is two such lists: 4-byte items, then 6-byte items)
//
// A section that was not asked for is present with count 0, so the count byte of the one
// section asked for stands at a fixed offset (kInputSection and so on).
//
// Section reads a section out of an untrusted reply: a reply that does not reach the
// count byte holds no section at all; a count larger than the reply gives only the items
// that fit whole. The count and item size are at most 255 and 6, so offsets never wrap.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <zoprtobj/zo_prt_obj.hpp>

#include "transport/byte_reader.hpp"
#include "transport/query_type_scope.hpp"

namespace zo::devstatus {

inline constexpr std::uint32_t kCommand = 0x8015;

inline constexpr std::uint32_t kSelectSummary = 0x00;
inline constexpr std::uint32_t kSelectInput = 0x01;
inline constexpr std::uint32_t kSelectOutput = 0x02;
inline constexpr std::uint32_t kSelectPaperJams = 0x04;
inline constexpr std::uint32_t kSelectWarnings = 0x10;
inline constexpr std::uint32_t kSelectServiceRequests = 0x20;
inline constexpr std::uint32_t kSelectConfigurationChanges = 0x40;
inline constexpr std::uint32_t kSelectSupplies = 0x80;
inline constexpr std::uint32_t kSelectPageCounts = 0x100;

inline constexpr std::size_t kSummaryBytes = 3;

// The count byte of each section when it is the only one asked for.
inline constexpr std::size_t kInputSection = 3;
inline constexpr std::size_t kOutputSection = 4;
inline constexpr std::size_t kPaperJamSection = 5;
inline constexpr std::size_t kWarningSection = 7;
inline constexpr std::size_t kServiceRequestSection = 8;
inline constexpr std::size_t kConfigurationChangeSection = 9;
inline constexpr std::size_t kSuppliesSection = 10;
inline constexpr std::size_t kPageCountSection = 12;

inline constexpr std::size_t kInputItem = 3;
inline constexpr std::size_t kOutputItem = 3;
inline constexpr std::size_t kPaperJamItem = 2;
inline constexpr std::size_t kWarningItem = 6;
inline constexpr std::size_t kServiceRequestItem = 6;
inline constexpr std::size_t kSupplyLevelItem = 4;
inline constexpr std::size_t kSupplyFlagItem = 6;
inline constexpr std::size_t kPageCountItem = 5;

// The 4-byte request for `selector`.
inline std::array<std::uint8_t, 4> request(std::uint32_t selector) {
  return {static_cast<std::uint8_t>(selector), static_cast<std::uint8_t>(selector >> 8),
          static_cast<std::uint8_t>(selector >> 16), static_cast<std::uint8_t>(selector >> 24)};
}

// Sends the device status command for `selector` into `reply`, under query type 2 with
// `queryTypeTwo`; the result is the transport's.
inline std::uint32_t fetch(ZoPrtObj& printer, std::uint32_t selector, ReplyBlock& reply,
                           bool queryTypeTwo = false) {
  auto bytes = request(selector);
  std::optional<QueryTypeTwoScope> queryType;
  if (queryTypeTwo) queryType.emplace(printer);
  return printer.bidiQuery(kCommand, bytes.data(), bytes.size(), reply.out(), reply.lengthOut());
}

class Section {
 public:
  // The list whose count byte stands at `countOffset`, or nothing when the reply does
  // not reach it.
  static std::optional<Section> at(const ByteReader& reply, std::size_t countOffset,
                                   std::size_t itemSize) {
    ByteReader cursor = reply;
    if (!cursor.seek(countOffset) || cursor.remaining() < 1) return std::nullopt;
    const std::size_t declared = cursor.u8();
    const std::size_t whole = std::min(declared, cursor.remaining() / itemSize);
    return Section(cursor, whole, itemSize, declared == whole);
  }

  // The number of whole items.
  std::size_t size() const { return count_; }
  // Item `index` (below size()) as a reader over its bytes.
  ByteReader item(std::size_t index) const {
    ByteReader cursor = items_;
    cursor.skip(index * itemSize_);
    return ByteReader(cursor.bytes(itemSize_));
  }
  // The offset just after the last item, when every declared item is there: where a
  // following list begins.
  std::optional<std::size_t> next() const {
    if (!complete_) return std::nullopt;
    return items_.offset() + count_ * itemSize_;
  }

 private:
  Section(const ByteReader& items, std::size_t count, std::size_t itemSize, bool complete)
      : items_(items), count_(count), itemSize_(itemSize), complete_(complete) {}

  ByteReader items_;  // positioned at the first item
  std::size_t count_;
  std::size_t itemSize_;
  bool complete_;
};

}  // namespace zo::devstatus
