// The exported variable lists, entry by entry. The expected tables are written here on
// their own, not derived from the library's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>
#include <zoprtobj/zo_prt_obj.hpp>

namespace {

const std::vector<std::uint16_t> kExpectedCol = {
    0x0030, 0x0031, 0x0032, 0x0033, 0x003C, 0x003D, 0x0037, 0x000B, 0x000E, 0x0007,  //  1-10
    0x003B, 0x0141, 0x0142, 0x0143, 0x0055, 0x0034, 0x0035, 0x0036, 0x003F, 0x0138,  // 11-20
    0x0049, 0x0003, 0x0016, 0x0050, 0x0051, 0x0054, 0x006A, 0x0052, 0x0102, 0x0001,  // 21-30
    0x0101, 0x0053, 0x0017, 0x0085, 0x0005, 0x007D, 0x007B, 0x007C, 0x00DD, 0x00DC,  // 31-40
    0x0131, 0x0139, 0x00D6, 0x00D5, 0x0132, 0x00E4, 0x00E3, 0x0130, 0x004E, 0x0004,  // 41-50
    0x0081, 0x0082, 0x011B, 0x0008, 0x0009, 0x0040, 0x0046, 0x0083, 0x0010, 0x0006,  // 51-60
    0x0018, 0x0019, 0x0020, 0x0021, 0x0023, 0x0022, 0x000C, 0x0060, 0x0061, 0x000F,  // 61-70
};

const std::vector<std::uint16_t> kExpectedAug = {
    0x0030, 0x0031, 0x0032, 0x0033, 0x003C, 0x003D, 0x0037, 0x000B, 0x000E, 0x0007,  //  1-10
    0x003B, 0x0141, 0x0142, 0x0143, 0x0055, 0x0034, 0x0035, 0x0036, 0x003F, 0x0138,  // 11-20
    0x0049, 0x0003, 0x014E, 0x014F, 0x0150, 0x0016, 0x0050, 0x0051, 0x0054, 0x006A,  // 21-30
    0x0052, 0x0001, 0x0081, 0x0082, 0x0008, 0x0101, 0x0102, 0x0005, 0x0009, 0x0004,  // 31-40
    0x011B, 0x0053, 0x0085, 0x0017, 0x004E, 0x000F, 0x00DD, 0x00DC, 0x0131, 0x0139,  // 41-50
    0x0010, 0x0006, 0x014C, 0x014D, 0x00D6, 0x00D5, 0x0132, 0x0018, 0x0019, 0x0020,  // 51-60
    0x0021, 0x0023, 0x0022, 0x000C, 0x0060, 0x0061, 0x0040, 0x0046, 0x0151, 0x0152,  // 61-70
    0x007D, 0x007B, 0x007C, 0x0083,                                                  // 71-74
};

struct ListCase {
  const char* name;
  std::span<const ZoPrtObj::OMVARIABLE> list;
  const std::vector<std::uint16_t>* expected;
};
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

class VariableList : public ::testing::TestWithParam<ListCase> {};

// Each entry holds its identifier high byte first: catches a swapped, missing, extra or
// misplaced entry, with the entry number in the message.
TEST_P(VariableList, MatchesEntryByEntry) {
  const ListCase& c = GetParam();
  ASSERT_EQ(c.list.size(), c.expected->size());
  for (std::size_t i = 0; i < c.list.size(); ++i) {
    const unsigned actual = (unsigned{c.list[i].id[0]} << 8) | c.list[i].id[1];
    EXPECT_EQ(hex(actual), hex((*c.expected)[i])) << "entry " << i + 1;
  }
}

// The setup file relies on these: an identifier byte 0x3A would end a record inside its
// identifier, and a repeated identifier would be read and written twice.
TEST_P(VariableList, HasNoRepeatsAndNoTerminatorByte) {
  const ListCase& c = GetParam();
  std::set<unsigned> seen;
  for (const auto& entry : c.list) {
    EXPECT_NE(entry.id[0], 0x3A);
    EXPECT_NE(entry.id[1], 0x3A);
    EXPECT_TRUE(seen.insert((unsigned{entry.id[0]} << 8) | entry.id[1]).second);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, VariableList,
                         ::testing::Values(ListCase{"ColOMVars", ColOMVars, &kExpectedCol},
                                           ListCase{"AugOMVars", AugOMVars, &kExpectedAug}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(VariableLists, AreTwoBytesPerEntry) {
  static_assert(sizeof(ZoPrtObj::OMVARIABLE) == 2);
  EXPECT_EQ(sizeof ColOMVars, 140u);
  EXPECT_EQ(sizeof AugOMVars, 148u);
}

}  // namespace
