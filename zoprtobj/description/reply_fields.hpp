#pragma once
// Reading the spooler's reply structures that describe the device (0x800D, 0x800F,
// 0x8010, 0x8023): a count at offset 4, fixed-size entries from offset 8 and
// NUL-terminated texts addressed by offsets from the start of the reply.
//
// The rules for malformed replies that these helpers carry, shared by every decoder of
// such a reply:
//   - a fixed field that lies (wholly or partly) outside the reply reads as 0;
//   - only entries that lie wholly inside the reply are decoded, so a count larger than
//     the entries that follow is cut down to the entries that are there;
//   - a text whose offset lies outside the reply, or whose terminator is not inside the
//     reply, is taken as no text, exactly as an offset of 0.

#include <classlib/istring.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "transport/byte_reader.hpp"

namespace zo {

inline constexpr std::size_t kCountOffset = 4;
inline constexpr std::size_t kFirstEntryOffset = 8;

// The 32-bit little-endian field at `offset`, or 0 when it does not fit. Reads through a
// copy of the reader, so that one missing field does not mark the caller's reader failed.
inline std::uint32_t u32leField(const ByteReader& reply, std::size_t offset) {
  return ByteReader(reply).u32leAt(offset);
}
inline std::uint16_t u16leField(const ByteReader& reply, std::size_t offset) {
  return ByteReader(reply).u16leAt(offset);
}
inline std::uint8_t u8Field(const ByteReader& reply, std::size_t offset) {
  return ByteReader(reply).u8At(offset);
}

// How many of the `claimed` entries of `entrySize` bytes from `first` lie wholly inside
// the reply.
inline std::uint32_t entriesInside(const ByteReader& reply, std::size_t first,
                                   std::size_t entrySize, std::uint32_t claimed) {
  if (!reply.fits(first, 0)) return 0;
  const std::size_t room = (reply.size() - first) / entrySize;
  return claimed <= room ? claimed : static_cast<std::uint32_t>(room);
}

// The count at offset 4, cut down to the entries that follow it inside the reply.
inline std::uint32_t entryCount(const ByteReader& reply, std::size_t entrySize) {
  return entriesInside(reply, kFirstEntryOffset, entrySize, u32leField(reply, kCountOffset));
}

// A reader whose cursor stands at entry `index` (which entryCount has vouched for).
inline ByteReader entryCursor(const ByteReader& reply, std::size_t entrySize, std::size_t index) {
  ByteReader cursor(reply);
  cursor.seek(kFirstEntryOffset + entrySize * index);
  return cursor;
}

// The NUL-terminated text addressed by `offset`; nothing for 0 and for a text that cannot
// be read whole from the reply.
inline std::optional<IString> textAt(const ByteReader& reply, std::uint32_t offset) {
  if (offset == 0) return std::nullopt;
  auto text = reply.cStringAt(offset);
  if (!text) return std::nullopt;
  return IString(*text);
}

// The text addressed by the 32-bit offset field at `fieldOffset`; nothing when the field
// lies outside the reply, and as textAt otherwise.
inline std::optional<IString> textAtField(const ByteReader& reply, std::size_t fieldOffset) {
  return textAt(reply, u32leField(reply, fieldOffset));
}

}  // namespace zo
