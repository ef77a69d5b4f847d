// Device characteristics (0x800D), storage options (0x8023) and SizeToString.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "description/description_support.hpp"

namespace zotest {
namespace {

using DEVICECHARS = ZoPrtObj::DEVICECHARS;
using STORAGEOPTIONS = ZoPrtObj::STORAGEOPTIONS;

// Fixture for the 0x800D query. The tests drive it through the port and printer inherited from
// OnScriptedPort.
class DeviceCharacteristics : public OnScriptedPort {
 protected:
  // The reply is queued before the call because the query consumes it. The call allocates the
  // record and the caller owns it, so it goes straight into a unique_ptr. EXPECT is used because
  // ASSERT cannot return from a non-void function; if the query stored nothing, the result is
  // null.
  std::unique_ptr<DEVICECHARS> query(const Bytes& replyBytes) {
    port->push(reply(replyBytes));
    DEVICECHARS* record = nullptr;
    EXPECT_EQ(printer.bidiGetDeviceChars(&record), 0u);
    return std::unique_ptr<DEVICECHARS>(record);
  }
};

TEST_F(DeviceCharacteristics, SendsNoRequestData) {
  auto record = query(deviceCharsReply({}));
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 0x800Du);
  EXPECT_TRUE(requests[0].request.empty());
}

// The reply written byte by byte. Catches fields read from neighbouring offsets, the
// 16-bit value read as 32 bits, and the three text offsets mixed up.
TEST_F(DeviceCharacteristics, DecodesEveryField) {
  // The fixed part is 60 bytes. The 0xEE filler makes a read from a wrong offset give a visibly
  // wrong value instead of a plausible 0.
  Bytes bytes(60, 0xEE);
  bytes[20] = 0x42;                    // byteValue
  bytes[26] = 0x34, bytes[27] = 0x12;  // shortValue 0x1234 (28, 29 stay 0xEE)
  patchU32le(bytes, 44, 0x89ABCDEF);   // longValue
  patchU32le(bytes, 48, 60);           // first text at 60
  // Each offset is the previous one plus the text and its NUL: 60 + 6 for "Model" gives 66, and 66
  // + 7 for "3.10.0" gives 73.
  patchU32le(bytes, 52, 66);           // code level at 66
  patchU32le(bytes, 56, 73);           // third text at 73
  // The length 18 (6 + 7 + 5) is passed because the string would otherwise stop at the first NUL.
  // The literal is split after each \0 so that a following digit is not taken into the octal
  // escape, as "\03" would be.
  for (char c : std::string("Model\0"
                            "3.10.0\0"
                            "SN-1\0",
                            18))
    bytes.push_back(static_cast<std::uint8_t>(c));
  auto record = query(bytes);
  EXPECT_EQ(record->byteValue, 0x42u);
  EXPECT_EQ(record->shortValue, 0x1234u);
  EXPECT_EQ(record->longValue, 0x89ABCDEFu);
  EXPECT_EQ(str(record->firstText), "Model");
  EXPECT_EQ(str(record->codeLevel), "3.10.0");
  EXPECT_EQ(str(record->thirdText), "SN-1");
  // A successful query also copies the code level into the printer, apart from the record the
  // caller receives.
  EXPECT_EQ(str(printer.deviceCodeLevel), "3.10.0");
}

// All three queries run on the same printer, so each step sees the cache left by the one before
// it.
TEST_F(DeviceCharacteristics, ReplyWithoutCodeLevelKeepsTheCachedOne) {
  auto first = query(deviceCharsReply({1, 2, 3, "Model", "3.02.1", "SN"}));
  EXPECT_EQ(str(printer.deviceCodeLevel), "3.02.1");
  // The record reports what this reply held, an empty code level, while the printer keeps the last
  // one it read.
  auto second = query(deviceCharsReply({1, 2, 3, "Model", std::nullopt, "SN"}));
  EXPECT_TRUE(second->codeLevel.isEmpty());
  EXPECT_EQ(str(printer.deviceCodeLevel), "3.02.1");
  auto third = query(deviceCharsReply({1, 2, 3, std::nullopt, "3.10.0", std::nullopt}));
  EXPECT_EQ(str(printer.deviceCodeLevel), "3.10.0");
  EXPECT_TRUE(third->firstText.isEmpty());
  EXPECT_TRUE(third->thirdText.isEmpty());
}

TEST_F(DeviceCharacteristics, TransportErrorTouchesNeitherPointerNorCache) {
  printer.deviceCodeLevel = IString("3.02.1");
  // A made-up non-null address that is only compared and not dereferenced. Starting from null
  // would hide a call that resets the pointer to null on failure.
  auto* sentinel = reinterpret_cast<DEVICECHARS*>(0x1234);
  DEVICECHARS* record = sentinel;
  port->push(failure(5));
  EXPECT_EQ(printer.bidiGetDeviceChars(&record), 5u);
  EXPECT_EQ(record, sentinel);
  EXPECT_EQ(str(printer.deviceCodeLevel), "3.02.1");
}

// Malformed replies: each fixed field that lies inside the reply is kept, the others stay
// 0 or empty; a text that cannot be read whole is absent and does not replace the cache.
struct MalformedCharsCase {
  const char* name;
  Bytes bytes;
  std::uint8_t byteValue;
  std::uint32_t shortValue;
  std::uint32_t longValue;
  std::string firstText;
  std::string codeLevel;
  // Expected printer.deviceCodeLevel after the query; the test seeds it with "old" first.
  std::string cached;
};

// Takes the bytes by value, so the shared constant passed in stays intact for the other rows.
Bytes cutTo(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes withU32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  patchU32le(bytes, offset, value);
  return bytes;
}

// Must stay above the table: namespace-scope objects in one source file are initialised in order
// of definition, and the rows copy from this one. 600 needs both bytes of the 16-bit field, so
// losing half of it is noticeable.
const Bytes kFullChars = deviceCharsReply({7, 600, 24, "Model", "3.10.0", "SN"});

// The cuts follow the field offsets: 21 bytes end just after the byte at 20, 27 split the 16-bit
// value at 26, 48 end after the 32-bit value at 44, and 56 leave out the third offset word. In the
// last row, 4 bytes go: "SN" with its NUL, then the NUL of the code level.
const MalformedCharsCase kMalformedChars[] = {
    {"Empty", {}, 0, 0, 0, "", "", "old"},
    {"OnlyTheByte", cutTo(kFullChars, 21), 7, 0, 0, "", "", "old"},
    {"ShortCutInHalf", cutTo(kFullChars, 27), 7, 0, 0, "", "", "old"},
    {"UpToTheLongValue", cutTo(kFullChars, 48), 7, 600, 24, "", "", "old"},
    {"WithoutTheThirdOffset", cutTo(kFullChars, 56), 7, 600, 24, "", "", "old"},
    {"OffsetsPastTheEnd", withU32(withU32(kFullChars, 48, 0xFFFFFFFF), 52, 5000), 7, 600, 24, "",
     "", "old"},
    {"CodeLevelWithoutTerminator", cutTo(withU32(kFullChars, 56, 0), kFullChars.size() - 4), 7, 600,
     24, "Model", "", "old"},
};

class MalformedDeviceChars : public OnScriptedPortWithParam<MalformedCharsCase> {};

TEST_P(MalformedDeviceChars, KeepsTheFieldsInside) {
  const MalformedCharsCase& c = GetParam();
  printer.deviceCodeLevel = IString("old");
  port->push(reply(c.bytes));
  DEVICECHARS* raw = nullptr;
  // ASSERT stops the test here on an error, since the record is dereferenced below.
  ASSERT_EQ(printer.bidiGetDeviceChars(&raw), 0u);
  std::unique_ptr<DEVICECHARS> record(raw);
  EXPECT_EQ(record->byteValue, c.byteValue);
  EXPECT_EQ(record->shortValue, c.shortValue);
  EXPECT_EQ(record->longValue, c.longValue);
  EXPECT_EQ(str(record->firstText), c.firstText);
  EXPECT_EQ(str(record->codeLevel), c.codeLevel);
  EXPECT_EQ(str(printer.deviceCodeLevel), c.cached);
}
INSTANTIATE_TEST_SUITE_P(Replies, MalformedDeviceChars, ::testing::ValuesIn(kMalformedChars),
                         CaseName());

// --- Storage options ---------------------------------------------------------------

class StorageOptions : public OnScriptedPort {
 protected:
  // Same contract as the device characteristics query: queue the reply, call, then take ownership
  // of the record.
  std::unique_ptr<STORAGEOPTIONS> query(const Bytes& replyBytes) {
    port->push(reply(replyBytes));
    STORAGEOPTIONS* record = nullptr;
    EXPECT_EQ(printer.bidiGetStorageOptions(&record), 0u);
    return std::unique_ptr<STORAGEOPTIONS>(record);
  }
};

TEST_F(StorageOptions, SendsNoRequestData) {
  auto record = query(storageOptionsReply({}));
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 0x8023u);
  EXPECT_TRUE(requests[0].request.empty());
}

// One entry of each known type written byte by byte. Catches values and texts read from
// the wrong entry offsets and types 2 and 4 mixed up.
TEST_F(StorageOptions, DecodesEachKnownType) {
  // Layout: an unused word, the entry count, then 24-byte entries of six words: type, unused,
  // value A, value B, offset of text A, offset of text B. The 0x99 words are ones the entry's type
  // must ignore.
  Bytes bytes;
  appendU32le(bytes, 0);
  appendU32le(bytes, 3);
  for (std::uint32_t v : {4u, 0x99u, 16777216u, 4194304u, 0x99u, 0x99u}) appendU32le(bytes, v);
  for (std::uint32_t v : {2u, 0x99u, 8388608u, 0xFFFFFFFFu, 0x99u, 0x99u}) appendU32le(bytes, v);
  for (std::uint32_t v : {1u, 0x99u, 0x99u, 0x99u, 80u, 85u}) appendU32le(bytes, v);
  for (char c : std::string("DISK\0"
                            "2 GB\0",
                            10))
    bytes.push_back(static_cast<std::uint8_t>(c));
  // Guards the hand-computed text offsets: 8 + 3 * 24 = 80 for "DISK", 80 + 5 = 85 for "2 GB", and
  // 90 for the end.
  ASSERT_EQ(bytes.size(), 90u);
  auto record = query(bytes);
  EXPECT_EQ(record->option4ValueA, 16777216u);
  EXPECT_EQ(record->option4ValueB, 4194304u);
  EXPECT_EQ(record->option2ValueA, 8388608u);
  EXPECT_EQ(record->option2ValueB, 0u);  // 0xFFFFFFFF: no value
  EXPECT_EQ(record->option1Present, 1u);
  EXPECT_EQ(str(record->option1TextA), "DISK");
  EXPECT_EQ(str(record->option1TextB), "2 GB");
}

struct StorageCase {
  const char* name;
  std::vector<StorageEntry> entries;
  STORAGEOPTIONS expected;
};

// Builds an expected record and sets every field that StorageRules compares. The arguments are
// positional, with the type 4 values ahead of the type 2 values.
STORAGEOPTIONS options(std::uint32_t present, const char* textA, const char* textB,
                       std::uint32_t v4a, std::uint32_t v4b, std::uint32_t v2a, std::uint32_t v2b) {
  STORAGEOPTIONS o;
  o.option1Present = present;
  o.option1TextA = IString(textA);
  o.option1TextB = IString(textB);
  o.option4ValueA = v4a;
  o.option4ValueB = v4b;
  o.option2ValueA = v2a;
  o.option2ValueB = v2b;
  return o;
}

// 0xFFFFFFFF means "no value" only in value B, where it is stored as 0; in value A it is kept as
// it is. Type 0x102 catches a comparison of the low byte alone, which would see 2. Repeated
// entries differ by field: a missing value B resets 11 to 0, while a missing text keeps "first".
const StorageCase kStorageCases[] = {
    {"NoEntries", {}, options(0, "", "", 0, 0, 0, 0)},
    {"NoValueOnlyInTheSecondField",
     {{2, 0xFFFFFFFF, 0xFFFFFFFF}, {4, 0xFFFFFFFF, 0xFFFFFFFF}},
     options(0, "", "", 0xFFFFFFFF, 0, 0xFFFFFFFF, 0)},
    {"UnknownTypesChangeNothing",
     {{0, 1, 2, "a", "b"}, {3, 1, 2, "a", "b"}, {5, 1, 2, "a", "b"}, {0x102, 1, 2, "a", "b"}},
     options(0, "", "", 0, 0, 0, 0)},
    {"Type1WithoutTexts", {{1, 5, 6}}, options(1, "", "", 0, 0, 0, 0)},
    {"LaterEntryOverwritesValues",
     {{2, 10, 11}, {2, 20, 0xFFFFFFFF}},
     options(0, "", "", 0, 0, 20, 0)},
    {"LaterEntryOverwritesOnlyItsTexts",
     {{1, 0, 0, "first", "second"}, {1, 0, 0, std::nullopt, "new"}},
     options(1, "first", "new", 0, 0, 0, 0)},
};

class StorageRules : public OnScriptedPortWithParam<StorageCase> {};

TEST_P(StorageRules, GiveTheRecord) {
  port->push(reply(storageOptionsReply(GetParam().entries)));
  STORAGEOPTIONS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetStorageOptions(&raw), 0u);
  std::unique_ptr<STORAGEOPTIONS> record(raw);
  const STORAGEOPTIONS& e = GetParam().expected;
  EXPECT_EQ(record->option1Present, e.option1Present);
  EXPECT_EQ(str(record->option1TextA), str(e.option1TextA));
  EXPECT_EQ(str(record->option1TextB), str(e.option1TextB));
  EXPECT_EQ(record->option4ValueA, e.option4ValueA);
  EXPECT_EQ(record->option4ValueB, e.option4ValueB);
  EXPECT_EQ(record->option2ValueA, e.option2ValueA);
  EXPECT_EQ(record->option2ValueB, e.option2ValueB);
}
INSTANTIATE_TEST_SUITE_P(Entries, StorageRules, ::testing::ValuesIn(kStorageCases), CaseName());

TEST_F(StorageOptions, TransportErrorLeavesThePointer) {
  auto* sentinel = reinterpret_cast<STORAGEOPTIONS*>(0x1234);
  STORAGEOPTIONS* record = sentinel;
  port->push(failure(5));
  EXPECT_EQ(printer.bidiGetStorageOptions(&record), 5u);
  EXPECT_EQ(record, sentinel);
}

// Malformed replies: only the entries wholly inside count; unreadable texts are absent.
TEST_F(StorageOptions, MalformedRepliesKeepTheWholeEntries) {
  const Bytes good = storageOptionsReply({{2, 10, 11}, {4, 20, 21}});
  Bytes claimsMore = good;
  // The count sits at offset 4. Decoding has to be bounded by the reply's length, not by this
  // claim.
  patchU32le(claimsMore, 4, 0xFFFFFFFF);
  auto record = query(claimsMore);
  EXPECT_EQ(record->option2ValueA, 10u);
  EXPECT_EQ(record->option4ValueA, 20u);

  // The entries start at 8 and 32, so the whole reply is 56 bytes and this cut keeps 55. Assigning
  // to record also frees the previous one.
  record = query(cutTo(good, 8 + 24 + 23));  // the type-4 entry lacks its last byte
  EXPECT_EQ(record->option2ValueA, 10u);
  EXPECT_EQ(record->option4ValueA, 0u);

  record = query({0x00, 0x00, 0x00, 0x00, 0x02});  // too short for its count
  EXPECT_EQ(record->option1Present, 0u);

  Bytes badTexts = storageOptionsReply({{1, 0, 0, "A", "B"}});
  // 8 skips the header and 16 reaches the text A offset inside the first entry.
  patchU32le(badTexts, 8 + 16, 0x7FFFFFFF);  // the first text's offset lies outside
  record = query(badTexts);
  EXPECT_EQ(record->option1Present, 1u);
  EXPECT_TRUE(record->option1TextA.isEmpty());
  EXPECT_EQ(str(record->option1TextB), "B");

  // The bad offset of the first text is still in place; only the second text changes from readable
  // to absent.
  badTexts.pop_back();  // "B" now runs to the end of the reply without its NUL
  record = query(badTexts);
  EXPECT_EQ(record->option1Present, 1u);
  EXPECT_TRUE(record->option1TextB.isEmpty());
}

// Allocation failure of a record: the allocator's exception passes, nothing is stored.
TEST(DescriptionRecordsAllocation, FailureStoresNoRecord) {
  CannedReplyPrinter printer;
  const Bytes chars = deviceCharsReply({1, 2, 3, "A model name longer than a short string",
                                        "3.10.0 and a long tail to allocate", "SN"});
  auto* sentinel = reinterpret_cast<DEVICECHARS*>(0x1234);
  DEVICECHARS* record = nullptr;
  bool threw = false;
  // The first callback restores the state before each run, the second makes the call, and the
  // third checks the outcome for that allocation index.
  forEachFailingAllocation(
      [&] {
        printer.prepare(chars);
        printer.deviceCodeLevel = IString("old");
        // Reset for each run, so a pointer stored by an earlier one cannot pass for the untouched
        // value.
        record = sentinel;
        threw = false;
      },
      [&] {
        try {
          printer.bidiGetDeviceChars(&record);
        } catch (const std::bad_alloc&) {
          // Only noted here; the check below decides whether an exception was expected in this
          // run.
          threw = true;
        }
      },
      [&](std::size_t index, bool failed) {
        if (failed) {
          EXPECT_TRUE(threw) << index;
          EXPECT_EQ(record, sentinel) << index;
        } else {
          EXPECT_EQ(str(record->codeLevel), "3.10.0 and a long tail to allocate");
          // Deleted only on success. After a failure the pointer still holds the sentinel, which
          // is not an object.
          delete record;
        }
      });
}

// --- SizeToString --------------------------------------------------------------------

struct SizeCase {
  const char* name;
  std::int32_t size;
  const char* text;
};

class SizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, Formats) {
  // Room for the longest result, 12 characters and the NUL. The 'X' fill exposes a missing
  // terminator, because leftover X's would follow the text.
  char buffer[13];
  std::memset(buffer, 'X', sizeof buffer);
  SizeToString(GetParam().size, buffer);
  EXPECT_STREQ(buffer, GetParam().text);
}

// Padding to three characters applies to 5 and 42 but not to 0 or negative sizes, which give a
// bare "0". INT32_MIN has its own row because it cannot be negated within 32 bits. At most two
// commas appear, so 2147483647 keeps 2147 as its leading group, while 1001 shows the lower group
// written as 001.
const SizeCase kSizeCases[] = {
    {"Zero", 0, "0"},
    {"Negative", -5, "0"},
    {"MostNegative", INT32_MIN, "0"},
    {"OneDigitPadded", 5, "  5"},
    {"TwoDigitsPadded", 42, " 42"},
    {"ThreeDigits", 999, "999"},
    {"OneThousand", 1000, "1,000"},
    {"InnerGroupsKeepZeros", 1001, "1,001"},
    {"Thousands", 65536, "65,536"},
    {"OneMillion", 1000000, "1,000,000"},
    {"MillionsWithZeroGroups", 10000001, "10,000,001"},
    {"LargestPositive", INT32_MAX, "2147,483,647"},  // 12 characters, a four-digit lead
};
INSTANTIATE_TEST_SUITE_P(Values, SizeText, ::testing::ValuesIn(kSizeCases), CaseName());

}  // namespace
}  // namespace zotest
