/*
 * Pins down how ByteReader turns a block of bytes into numbers and text. The tests cover reads
 * that advance an offset, reads at a given offset, and text ended by a NUL. A failed number read
 * returns 0, which is also a valid value, so ok() is what tells the two apart.
 */
#include "transport/byte_reader.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using zo::ByteReader;

TEST(ByteReader, ReadsBothByteOrders) {
  const std::array<std::uint8_t, 6> bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  ByteReader le(bytes.data(), bytes.size());
  EXPECT_EQ(le.u32le(), 0x78563412u);
  EXPECT_EQ(le.u16le(), 0xBC9Au);
  EXPECT_TRUE(le.ok());
  EXPECT_TRUE(le.atEnd());
  ByteReader be(bytes.data(), bytes.size());
  EXPECT_EQ(be.u32be(), 0x12345678u);
  EXPECT_EQ(be.u16be(), 0x9ABCu);
}

TEST(ByteReader, HighBitBigEndianDoesNotSignExtend) {
  const std::array<std::uint8_t, 4> bytes{0x80, 0x00, 0x00, 0x01};
  ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.u32be(), 0x80000001u);
}

TEST(ByteReader, ReadPastEndFailsStickyAndKeepsOffset) {
  const std::array<std::uint8_t, 3> bytes{1, 2, 3};
  ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.u16le(), 0x0201u);
  EXPECT_EQ(r.u32le(), 0u);  // only one byte left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.offset(), 2u);
  EXPECT_EQ(r.u8(), 0u);  // sticky: even a read that would fit fails now
  EXPECT_FALSE(r.ok());
}

TEST(ByteReader, AbsoluteReadsCheckWithoutOverflow) {
  const std::array<std::uint8_t, 8> bytes{0, 1, 2, 3, 4, 5, 6, 7};
  ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.u32leAt(4), 0x07060504u);
  EXPECT_TRUE(r.ok());
  // SIZE_MAX - 1 plus 4 wraps to 2, which a plain comparison with the size 8 would accept.
  EXPECT_EQ(r.u32leAt(SIZE_MAX - 1), 0u);  // offset + width would wrap around
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.fits(5, 4));
  // Zero bytes at the very end still fit, while 5 + 4 = 9 exceeds 8.
  EXPECT_TRUE(r.fits(8, 0));
}

TEST(ByteReader, TextAtOffsetNeedsTerminatorInsideBlock) {
  const std::array<std::uint8_t, 8> bytes{'a', 'b', 0, 'c', 'd', 0, 'e', 'f'};
  ByteReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.cStringAt(0).value(), "ab");
  EXPECT_EQ(r.cStringAt(3).value(), "cd");
  // Offset 2 is itself a NUL, so the text is present but empty, unlike the missing results below.
  EXPECT_EQ(r.cStringAt(2).value(), "");
  EXPECT_FALSE(r.cStringAt(6).has_value());  // runs to the end without a NUL
  EXPECT_FALSE(r.cStringAt(8).has_value());  // outside
  EXPECT_EQ(r.textUpToNulAt(6), "ef");
  EXPECT_EQ(r.textUpToNulAt(100), "");
}

// The stated length of 100 is dropped when the pointer is null, so the read fails instead of
// touching memory.
TEST(ByteReader, NullBlockIsEmpty) {
  ByteReader r(nullptr, 100);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.u8(), 0u);
  EXPECT_FALSE(r.ok());
}

}  // namespace
