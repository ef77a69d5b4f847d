// The directory-listing decoder: what it takes from a good listing, and that every
// malformed one gives ZOPRM_BAD_LISTING with the caller's record untouched.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include <zoprm/zoprm.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

#include "support/alloc_injector.hpp"

namespace {

using Directory = ZoPrtObj::DEVICEDIRECTORYDATA;

struct File {
  std::string name;
  std::uint32_t size;
};

struct GoodCase {
  const char* name;
  std::string text;
  std::string device;
  std::uint32_t capacity;
  std::uint32_t freeSpace;
  std::vector<File> files;
};

// Test names and failure messages show the case's name.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

// A record that already holds something, to show what the decoder replaces or keeps.
Directory previouslyFilled() {
  Directory d;
  d.deviceName = "OLD";
  d.capacity = 1;
  d.freeSpace = 1;
  d.files.push_back({IString("STALE"), 5});
  return d;
}

class GoodListingTest : public testing::TestWithParam<GoodCase> {};

// Catches lost or reordered files, numbers cut to fewer bits, stale entries kept from the
// record's earlier content, and limits refused that the layout allows.
TEST_P(GoodListingTest, DecodesEveryField) {
  const GoodCase& c = GetParam();
  Directory d = previouslyFilled();
  ASSERT_EQ(parseResMgmtDirectoryData(c.text.c_str(), &d), 0u);
  EXPECT_EQ(d.deviceName.str(), c.device);
  EXPECT_EQ(d.capacity, c.capacity);
  EXPECT_EQ(d.freeSpace, c.freeSpace);
  ASSERT_EQ(d.files.size(), c.files.size());
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(d.files[i].name.str(), c.files[i].name) << i;
    EXPECT_EQ(d.files[i].size, c.files[i].size) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, GoodListingTest,
    testing::ValuesIn(std::vector<GoodCase>{
        {"EmptyDevice", "DEVICE RAM 1048576 1048576\nEND 0\n", "RAM", 1048576, 1048576, {}},
        {"FilesInListingOrder",
         "DEVICE FLASH 4194304 1364992\nFILE 2621440 FORMS.PAK\nFILE 23552 LOGO.PCL\n"
         "FILE 184320 INVOICE.FRM\nEND 3\n",
         "FLASH",
         4194304,
         1364992,
         {{"FORMS.PAK", 2621440}, {"LOGO.PCL", 23552}, {"INVOICE.FRM", 184320}}},
        {"LargestNumbers",
         "DEVICE DISK 4294967295 4294967295\nFILE 4294967295 BIG\nEND 1\n",
         "DISK",
         0xFFFFFFFF,
         0xFFFFFFFF,
         {{"BIG", 0xFFFFFFFF}}},
        {"ZeroSizes", "DEVICE RAM 0 0\nFILE 0 EMPTY\nEND 1\n", "RAM", 0, 0, {{"EMPTY", 0}}},
        {"LeadingZeros", "DEVICE RAM 0000000100 007\nEND 00\n", "RAM", 100, 7, {}},
        {"LongestNames",
         "DEVICE " + std::string(16, 'D') + " 9 9\nFILE 1 " + std::string(64, 'F') + "\nEND 1\n",
         std::string(16, 'D'),
         9,
         9,
         {{std::string(64, 'F'), 1}}},
        {"PunctuationInNames",
         "DEVICE R-1 5 5\nFILE 1 a/b\\c~!{}\nEND 1\n",
         "R-1",
         5,
         5,
         {{"a/b\\c~!{}", 1}}},
    }),
    [](const testing::TestParamInfo<GoodCase>& tested) { return tested.param.name; });

struct BadCase {
  const char* name;
  std::string text;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadListingTest : public testing::TestWithParam<BadCase> {};

// Catches a decoder that accepts a listing cut short (a lost END line, a count that does
// not match, a missing final line feed), that reads a name or number beyond its rules,
// or that leaves a half-decoded record behind.
TEST_P(BadListingTest, IsRefusedAndTheRecordKept) {
  Directory d = previouslyFilled();
  EXPECT_EQ(parseResMgmtDirectoryData(GetParam().text.c_str(), &d), ZOPRM_BAD_LISTING);
  EXPECT_EQ(d.deviceName, "OLD");
  EXPECT_EQ(d.capacity, 1u);
  EXPECT_EQ(d.freeSpace, 1u);
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].name, "STALE");
}

const std::string kHead = "DEVICE RAM 100 50\n";

INSTANTIATE_TEST_SUITE_P(
    Listings, BadListingTest,
    testing::ValuesIn(std::vector<BadCase>{
        {"Empty", ""},
        {"HeaderOnly", kHead},
        {"NoFinalLineFeed", kHead + "END 0"},
        {"TextAfterEnd", kHead + "END 0\nFILE 1 A\n"},
        {"BlankLineAfterEnd", kHead + "END 0\n\n"},
        {"CountTooHigh", kHead + "FILE 1 A\nEND 2\n"},
        {"CountTooLow", kHead + "FILE 1 A\nFILE 2 B\nEND 1\n"},
        {"CountMissing", kHead + "END\n"},
        {"CountNotANumber", kHead + "END x\n"},
        {"CarriageReturns", "DEVICE RAM 100 50\r\nEND 0\r\n"},
        {"CarriageReturnAfterName", kHead + "FILE 1 A\r\nEND 1\n"},
        {"TwoBlanks", "DEVICE RAM  100 50\nEND 0\n"},
        {"LeadingBlank", " DEVICE RAM 100 50\nEND 0\n"},
        {"TrailingBlank", "DEVICE RAM 100 50 \nEND 0\n"},
        {"TabSeparator", "DEVICE\tRAM 100 50\nEND 0\n"},
        {"BlankInFileName", kHead + "FILE 1 A B\nEND 1\n"},
        {"FileNameTooLong", kHead + "FILE 1 " + std::string(65, 'F') + "\nEND 1\n"},
        {"FileNameMissing", kHead + "FILE 1\nEND 1\n"},
        {"DeviceNameTooLong", "DEVICE " + std::string(17, 'D') + " 1 1\nEND 0\n"},
        {"ControlCharacterInName", kHead + "FILE 1 A\x01" + "B\nEND 1\n"},
        {"HighByteInName", kHead + "FILE 1 CAF\xC3\xA9\nEND 1\n"},
        {"DeleteCharacterInName", kHead + "FILE 1 A\x7F\nEND 1\n"},
        {"ElevenDigits", "DEVICE RAM 00000000100 50\nEND 0\n"},
        {"NumberTooLarge", "DEVICE RAM 4294967296 50\nEND 0\n"},
        {"NegativeSize", kHead + "FILE -1 A\nEND 1\n"},
        {"PlusSign", kHead + "FILE +1 A\nEND 1\n"},
        {"HexNumber", kHead + "FILE 0x10 A\nEND 1\n"},
        {"FreeAboveCapacity", "DEVICE RAM 100 101\nEND 0\n"},
        {"MissingFreeSpace", "DEVICE RAM 100\nEND 0\n"},
        {"ExtraHeaderField", "DEVICE RAM 100 50 7\nEND 0\n"},
        {"UnknownLine", kHead + "DIR 1 A\nEND 0\n"},
        {"LowerCaseKeyword", kHead + "file 1 A\nEND 1\n"},
        {"FileBeforeDevice", "FILE 1 A\nDEVICE RAM 100 50\nEND 1\n"},
        {"SecondDevice", kHead + "DEVICE RAM 100 50\nEND 0\n"},
        {"EndWithTwoFields", kHead + "END 0 0\n"},
    }),
    [](const testing::TestParamInfo<BadCase>& tested) { return tested.param.name; });

// The text ends where the caller's block ends, with no NUL: the decoder must stop at its
// limit instead of reading on (the sanitizer build catches a read past the block).
TEST(ListingLimits, AnUnterminatedTextAtTheLimitIsNotReadBeyond) {
  std::vector<char> block(ZOPRM_MAX_ALERT_TEXT + 1, 'A');
  Directory d = previouslyFilled();
  EXPECT_EQ(parseResMgmtDirectoryData(block.data(), &d), ZOPRM_BAD_LISTING);
  EXPECT_EQ(d.deviceName, "OLD");
}

// Catches a limit set lower than documented, and a listing longer than the limit that
// is decoded anyway (its text would not fit the alert buffer).
TEST(ListingLimits, ListingsUpToTheLimitDecodeAndLongerOnesAreRefused) {
  const std::string head = "DEVICE RAM 4294967295 0\n";
  const std::string line = "FILE 1 " + std::string(64, 'N') + "\n";
  auto listing = [&](std::size_t files) {
    std::string text = head;
    for (std::size_t i = 0; i < files; ++i) text += line;
    return text + "END " + std::to_string(files) + "\n";
  };
  std::size_t files = 0;
  while (listing(files + 1).size() <= ZOPRM_MAX_ALERT_TEXT) ++files;
  const std::string longest = listing(files);
  ASSERT_GT(longest.size(), ZOPRM_MAX_ALERT_TEXT - line.size());
  Directory d;
  EXPECT_EQ(parseResMgmtDirectoryData(longest.c_str(), &d), 0u);
  EXPECT_EQ(d.files.size(), files);

  Directory tooLong = previouslyFilled();
  EXPECT_EQ(parseResMgmtDirectoryData(listing(files + 1).c_str(), &tooLong), ZOPRM_BAD_LISTING);
  EXPECT_EQ(tooLong.deviceName, "OLD");
}

TEST(ListingLimits, NullArgumentsAreRefused) {
  Directory d;
  EXPECT_EQ(parseResMgmtDirectoryData(nullptr, &d), ZOPRM_BAD_ARGUMENT);
  EXPECT_EQ(parseResMgmtDirectoryData("DEVICE RAM 1 1\nEND 0\n", nullptr), ZOPRM_BAD_ARGUMENT);
}

// Catches a no-memory failure that escapes as an exception or leaves the record half
// replaced: each allocation of a decode fails in turn.
TEST(ListingLimits, EveryAllocationFailureKeepsTheRecord) {
  const std::string text = "DEVICE FLASH 100 10\nFILE 30 LOGO.PCL\nFILE 60 FORMS.PAK\nEND 2\n";
  for (std::size_t index = 0;; ++index) {
    Directory d = previouslyFilled();
    std::uint32_t result = 0;
    bool fired = false;
    {
      zotest::FailAllocation fail(index);
      result = parseResMgmtDirectoryData(text.c_str(), &d);
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(d.files.size(), 2u);
      break;
    }
    EXPECT_EQ(result, ZOPRM_NO_MEMORY) << "allocation " << index;
    EXPECT_EQ(d.deviceName, "OLD");
    ASSERT_EQ(d.files.size(), 1u);
    ASSERT_LT(index, 100u);
  }
}

}  // namespace
