// The alert records and the translation of raw alert entries: every exact row of each
// category's table, the category rules and defaults, the codes without a record, the
// entry layout (trailing bytes, the category-9 value byte) and the growth of the list.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "status/reply_bound.hpp"
#include "status_test_support.hpp"
#include "support/alloc_injector.hpp"

namespace {

using namespace zostatus_test;
using zostatus_test::PrintTo;

struct TranslationCase {
  unsigned category;
  std::uint8_t c0, c1, c2;
  std::optional<AlertValue> expected;  // nothing: the entry gives no record
};

std::string caseName(const testing::TestParamInfo<TranslationCase>& param) {
  char name[32];
  std::snprintf(name, sizeof name, "Cat%u_%02X%02X%02X", param.param.category, param.param.c0,
                param.param.c1, param.param.c2);
  return name;
}

void PrintTo(const TranslationCase& c, std::ostream* out) {
  char text[32];
  std::snprintf(text, sizeof text, "category %u, code %02X %02X %02X", c.category, c.c0, c.c1,
                c.c2);
  *out << text;
}

constexpr std::nullopt_t none = std::nullopt;

// The tables written out from the product's alert catalogue. A wrong number, a row that
// falls through to a rule, or a rule that catches an exact row fails its own case.
const TranslationCase kTranslationCases[] = {
    // Paper jams: parameter 0 everywhere, 6108 for any other code.
    {3, 0x01, 0xFF, 0x01, AlertValue{6104, 0}},
    {3, 0x01, 0xFF, 0x02, AlertValue{6190, 0}},
    {3, 0x01, 0xFF, 0xFF, AlertValue{6104, 0}},
    {3, 0x02, 0xFF, 0xFF, AlertValue{6106, 0}},
    {3, 0x03, 0x01, 0x01, AlertValue{6182, 0}},
    {3, 0x03, 0x01, 0x02, AlertValue{6105, 0}},
    {3, 0x03, 0x01, 0xFF, AlertValue{6105, 0}},
    {3, 0x03, 0xFF, 0xFF, AlertValue{6105, 0}},
    {3, 0x04, 0xFF, 0xFF, AlertValue{6107, 0}},
    {3, 0x07, 0xFF, 0xFF, AlertValue{6187, 0}},
    {3, 0x08, 0x01, 0x01, AlertValue{6183, 0}},
    {3, 0x08, 0x01, 0x02, AlertValue{6184, 0}},
    {3, 0x08, 0x01, 0x03, AlertValue{6188, 0}},
    {3, 0x08, 0x01, 0x04, AlertValue{6108, 0}},
    {3, 0x00, 0x00, 0x00, AlertValue{6108, 0}},
    {3, 0x01, 0xFF, 0x03, AlertValue{6108, 0}},
    // Operator interventions: parameter 0 everywhere, 6118 for any other code.
    {4, 0x01, 0x01, 0xFF, AlertValue{6137, 0}},
    {4, 0x01, 0x02, 0x01, AlertValue{6156, 0}},
    {4, 0x01, 0x02, 0xFF, AlertValue{6133, 0}},
    {4, 0x01, 0x03, 0xFF, AlertValue{6127, 0}},
    {4, 0x01, 0x04, 0xFF, AlertValue{6121, 0}},
    {4, 0x01, 0x05, 0x01, AlertValue{6228, 0}},
    {4, 0x01, 0x05, 0xFF, AlertValue{6122, 0}},
    {4, 0x03, 0x01, 0x01, AlertValue{6102, 0}},
    {4, 0x03, 0x01, 0xFF, AlertValue{6134, 0}},
    {4, 0x03, 0x02, 0xFF, AlertValue{6124, 0}},
    {4, 0x03, 0x03, 0xFF, AlertValue{6130, 0}},
    {4, 0x03, 0x04, 0xFF, AlertValue{6120, 0}},
    {4, 0x03, 0x05, 0xFF, AlertValue{6131, 0}},
    {4, 0x03, 0x06, 0xFF, AlertValue{6119, 0}},
    {4, 0x03, 0x07, 0xFF, AlertValue{6129, 0}},
    {4, 0x03, 0x08, 0xFF, AlertValue{6139, 0}},
    {4, 0x03, 0x09, 0xFF, AlertValue{6136, 0}},
    {4, 0x03, 0x0A, 0xFF, AlertValue{6126, 0}},
    {4, 0x03, 0x0B, 0xFF, AlertValue{6138, 0}},
    {4, 0x03, 0x0C, 0xFF, AlertValue{6125, 0}},
    {4, 0x03, 0x0D, 0xFF, AlertValue{6132, 0}},
    {4, 0x03, 0x0F, 0xFF, AlertValue{6219, 0}},
    {4, 0x03, 0x10, 0xFF, AlertValue{6175, 0}},
    {4, 0x03, 0x11, 0xFF, AlertValue{6176, 0}},
    {4, 0x03, 0x12, 0xFF, AlertValue{6177, 0}},
    {4, 0x03, 0x13, 0xFF, AlertValue{6178, 0}},
    {4, 0x03, 0x16, 0xFF, AlertValue{6135, 0}},
    {4, 0x03, 0xFF, 0x01, AlertValue{6102, 0}},
    {4, 0x04, 0x01, 0xFF, AlertValue{6123, 0}},
    {4, 0x04, 0x02, 0xFF, AlertValue{6128, 0}},
    {4, 0x04, 0xFF, 0x01, AlertValue{6103, 0}},
    {4, 0x04, 0xFF, 0x02, AlertValue{6171, 0}},
    {4, 0x04, 0xFF, 0x03, AlertValue{6172, 0}},
    {4, 0x04, 0xFF, 0x04, AlertValue{6173, 0}},
    {4, 0x08, 0x01, 0xFF, AlertValue{6174, 0}},
    {4, 0x08, 0x04, 0xFF, AlertValue{6166, 0}},
    {4, 0x08, 0x05, 0xFF, AlertValue{6167, 0}},
    {4, 0x08, 0x06, 0xFF, AlertValue{6168, 0}},
    {4, 0x08, 0x07, 0xFF, AlertValue{6169, 0}},
    {4, 0x09, 0x01, 0xFF, AlertValue{6141, 0}},
    {4, 0x09, 0x02, 0xFF, AlertValue{6140, 0}},
    // Gaps between rows of the operator-intervention table take the default.
    {4, 0x03, 0x0E, 0xFF, AlertValue{6118, 0}},
    {4, 0x03, 0x14, 0xFF, AlertValue{6118, 0}},
    {4, 0x03, 0x15, 0xFF, AlertValue{6118, 0}},
    {4, 0x08, 0x02, 0xFF, AlertValue{6118, 0}},
    {4, 0x08, 0x03, 0xFF, AlertValue{6118, 0}},
    {4, 0xAB, 0xCD, 0xEF, AlertValue{6118, 0}},
    // Warnings: exact rows, then the C0 = 01 rule (parameter C1), then 6208.
    {5, 0x03, 0x16, 0xFF, AlertValue{6135, 0}},
    {5, 0x08, 0x01, 0x01, AlertValue{6223, 0x01}},
    {5, 0x08, 0x01, 0x02, AlertValue{6223, 0x01}},
    {5, 0x08, 0x01, 0xFF, AlertValue{6226, 0}},
    {5, 0x08, 0x02, 0x01, AlertValue{6223, 0x02}},
    {5, 0x08, 0x02, 0x02, AlertValue{6223, 0x02}},
    {5, 0x08, 0x03, 0x01, AlertValue{6223, 0x03}},
    {5, 0x08, 0x03, 0x02, AlertValue{6223, 0x03}},
    {5, 0x08, 0x04, 0x01, AlertValue{6223, 0x04}},
    {5, 0x08, 0x04, 0x02, AlertValue{6223, 0x04}},
    {5, 0x08, 0x05, 0x06, AlertValue{6223, 0x05}},
    {5, 0x08, 0x06, 0x06, AlertValue{6168, 0}},
    {5, 0x08, 0xFF, 0x01, AlertValue{6223, 0xFF}},
    {5, 0x01, 0x23, 0x45, AlertValue{6203, 0x23}},
    {5, 0x01, 0xFF, 0xFF, AlertValue{6203, 0xFF}},
    {5, 0x08, 0x02, 0x00, AlertValue{6208, 0}},
    {5, 0x08, 0x05, 0x01, AlertValue{6208, 0}},
    {5, 0x08, 0x02, 0xFF, AlertValue{6208, 0}},
    {5, 0x03, 0x16, 0x01, AlertValue{6208, 0}},
    // Service requests: two rows, nothing else gives a record.
    {6, 0x03, 0xFF, 0x01, AlertValue{6115, 0}},
    {6, 0x03, 0xFF, 0x02, AlertValue{6115, 0}},
    {6, 0x03, 0xFF, 0x03, none},
    {6, 0x01, 0xFF, 0x01, none},
    {6, 0x00, 0x00, 0x00, none},
    // Configuration changes: exact rows first, then the C0 = 01 rules, then 6201.
    {7, 0x01, 0xFF, 0x09, AlertValue{6198, 0}},
    {7, 0x01, 0xFF, 0x0A, AlertValue{6199, 0}},
    {7, 0x03, 0xFF, 0x05, AlertValue{6194, 0}},
    {7, 0x03, 0xFF, 0x06, AlertValue{6195, 0}},
    {7, 0x03, 0xFF, 0x07, AlertValue{6196, 0}},
    {7, 0x03, 0xFF, 0x08, AlertValue{6197, 0}},
    {7, 0x04, 0xFF, 0x0A, AlertValue{6200, 0}},
    {7, 0x09, 0xFF, 0x01, AlertValue{6191, 0}},
    {7, 0x09, 0xFF, 0x02, AlertValue{6192, 0}},
    {7, 0x01, 0x07, 0x04, AlertValue{6193, 0x07}},
    {7, 0x01, 0xFF, 0x04, AlertValue{6193, 0xFF}},
    {7, 0x01, 0x07, 0xFF, AlertValue{6202, 0x07}},
    {7, 0x01, 0x07, 0x05, none},
    {7, 0x01, 0xFF, 0x0B, none},
    {7, 0x02, 0x00, 0x00, AlertValue{6201, 0}},
    {7, 0x09, 0xFF, 0x03, AlertValue{6201, 0}},
    {7, 0x03, 0xFF, 0x04, AlertValue{6201, 0}},
    // Supplies: 08 nn 01/02 and 08 nn FF for nn 1 to 4, 08 FF 01, then the C2 rules.
    {8, 0x08, 0x01, 0x01, AlertValue{6221, 0x01}},
    {8, 0x08, 0x01, 0x02, AlertValue{6221, 0x01}},
    {8, 0x08, 0x02, 0x01, AlertValue{6221, 0x02}},
    {8, 0x08, 0x02, 0x02, AlertValue{6221, 0x02}},
    {8, 0x08, 0x03, 0x01, AlertValue{6221, 0x03}},
    {8, 0x08, 0x03, 0x02, AlertValue{6221, 0x03}},
    {8, 0x08, 0x04, 0x01, AlertValue{6221, 0x04}},
    {8, 0x08, 0x04, 0x02, AlertValue{6221, 0x04}},
    {8, 0x08, 0x01, 0xFF, AlertValue{6227, 0x01}},
    {8, 0x08, 0x02, 0xFF, AlertValue{6227, 0x02}},
    {8, 0x08, 0x03, 0xFF, AlertValue{6227, 0x03}},
    {8, 0x08, 0x04, 0xFF, AlertValue{6227, 0x04}},
    {8, 0x08, 0xFF, 0x01, AlertValue{6223, 0xFF}},
    {8, 0x08, 0x05, 0x01, none},
    {8, 0x08, 0x05, 0xFF, none},
    {8, 0x08, 0x00, 0xFF, none},
    {8, 0x08, 0xFF, 0x02, none},
    {8, 0x12, 0x34, 0x04, AlertValue{6222, 0x34}},
    {8, 0x12, 0x34, 0x05, AlertValue{6221, 0x34}},
    {8, 0x12, 0x34, 0x06, AlertValue{6220, 0x34}},
    {8, 0x08, 0x05, 0x04, AlertValue{6222, 0x05}},
    {8, 0x12, 0x34, 0x01, none},
    {8, 0x12, 0x34, 0x07, none},
    // Supplies status: every code gives 6224 with C1 * 256 + the value byte (0x5A below).
    {9, 0x00, 0x00, 0x00, AlertValue{6224, 0x005A}},
    {9, 0x08, 0x01, 0x01, AlertValue{6224, 0x015A}},
    {9, 0xFF, 0xFF, 0xFF, AlertValue{6224, 0xFF5A}},
    // Other categories give nothing.
    {0, 0x03, 0xFF, 0x01, none},
    {1, 0x03, 0xFF, 0x01, none},
    {2, 0x03, 0xFF, 0x01, none},
    {10, 0x03, 0xFF, 0x01, none},
    {0xFFFFFFFF, 0x03, 0xFF, 0x01, none},
};

class AlertTranslation : public testing::TestWithParam<TranslationCase> {};

TEST_P(AlertTranslation, OneEntryGivesTheTablesRecord) {
  const TranslationCase& c = GetParam();
  TestPrinter printer;
  unsigned char entry[] = {c.c0, c.c1, c.c2, 0x5A};
  if (c.category != 9) entry[3] = 0;  // the trailing-byte count in categories 3 to 8
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  EXPECT_EQ(printer.parseAlertData(entry, 1, c.category, &list, &count), 0);
  AlertValues got = takeList(list, count);
  if (c.expected) {
    EXPECT_EQ(got, AlertValues{*c.expected});
  } else {
    EXPECT_TRUE(got.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, AlertTranslation, testing::ValuesIn(kTranslationCases),
                         caseName);

// The walk over several entries: layout and order.
class AlertWalk : public testing::Test {
 protected:
  AlertValues walk(Bytes entries, unsigned entryCount, unsigned category) {
    ZoPrtObj::ZOPALERTDATA* list = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(printer.parseAlertData(entries.data(), entryCount, category, &list, &count), 0);
    return takeList(list, count);
  }
  TestPrinter printer;
};

// Reading the fourth byte of a category-9 entry as a length would skip the second entry.
TEST_F(AlertWalk, SuppliesStatusFourthByteIsAValue) {
  EXPECT_EQ(walk({0x03, 0x01, 0x01, 0x07, 0x05, 0x06, 0x07, 0x08}, 2, 9),
            (AlertValues{{6224, 0x0107}, {6224, 0x0608}}));
}

// Not skipping the trailing bytes would read AA BB as the next entry's code.
TEST_F(AlertWalk, TrailingBytesAreSkipped) {
  EXPECT_EQ(walk({0x08, 0x01, 0x01, 0x02, 0xAA, 0xBB, 0x08, 0x01, 0xFF, 0x00}, 2, 8),
            (AlertValues{{6221, 1}, {6227, 1}}));
}

// Entries without a record leave no gap and do not stop the walk.
TEST_F(AlertWalk, EntriesWithoutRecordAreSkippedSilently) {
  EXPECT_EQ(
      walk({0x01, 0x07, 0x05, 0x00, 0x01, 0xFF, 0x09, 0x01, 0x33, 0x01, 0x07, 0x04, 0x00}, 3, 7),
      (AlertValues{{6198, 0}, {6193, 7}}));
}

TEST_F(AlertWalk, EntryCountZeroLeavesTheListUntouched) {
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  printer.addActiveAlertData(&list, 1, 2, &count);
  ZoPrtObj::ZOPALERTDATA* before = list;
  unsigned char entry[] = {0x03, 0xFF, 0x01, 0x00};
  EXPECT_EQ(printer.parseAlertData(entry, 0, 6, &list, &count), 0);
  EXPECT_EQ(list, before);
  EXPECT_EQ(takeList(list, count), (AlertValues{{1, 2}}));
}

// The walk appends to the list it is given instead of starting a new one.
TEST_F(AlertWalk, AppendsToTheGivenList) {
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  printer.addActiveAlertData(&list, 6000, 1, &count);
  unsigned char entries[] = {0x03, 0xFF, 0x01, 0x00, 0x03, 0xFF, 0x02, 0x00};
  printer.parseAlertData(entries, 2, 6, &list, &count);
  EXPECT_EQ(takeList(list, count), (AlertValues{{6000, 1}, {6115, 0}, {6115, 0}}));
}

// With the reply's end recorded, an entry count larger than the reply and a last entry
// whose trailing bytes run past the end give the whole entries only (ASan checks that
// nothing beyond the block is read).
struct BoundedWalkCase {
  const char* name;
  Bytes entries;
  unsigned entryCount;
  unsigned category;
  AlertValues expected;
};

const BoundedWalkCase kBoundedWalkCases[] = {
    {"CountLargerThanReply", {0x03, 0xFF, 0x01, 0x00}, 200, 6, {{6115, 0}}},
    {"CountLargerThanReplyValueBytes",
     {0x00, 0x02, 0x00, 0x10, 0x00, 0x03},
     255,
     9,
     {{6224, 0x0210}}},
    {"TrailingBytesRunPastEnd",
     {0x03, 0xFF, 0x01, 0x00, 0x03, 0xFF, 0x02, 0x09, 0xAA},
     2,
     6,
     {{6115, 0}}},
    {"EntryCutInsideCode", {0x03, 0xFF, 0x01, 0x00, 0x03, 0xFF}, 2, 6, {{6115, 0}}},
    {"TrailingBytesEndExactlyAtEnd", {0x03, 0xFF, 0x01, 0x02, 0xAA, 0xBB}, 1, 6, {{6115, 0}}},
    {"EmptyReply", {}, 3, 3, {}},
};

class BoundedAlertWalk : public testing::TestWithParam<BoundedWalkCase> {};

TEST_P(BoundedAlertWalk, StopsAtTheFirstEntryThatDoesNotFitWhole) {
  const BoundedWalkCase& c = GetParam();
  TestPrinter printer;
  // An exact-size heap block so that ASan sees any read past its end.
  auto* block = static_cast<unsigned char*>(::operator new(c.entries.size() + 1));
  block[0] = 0;
  if (!c.entries.empty()) std::memcpy(block + 1, c.entries.data(), c.entries.size());
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  {
    zo::ScopedReplyBound bound(block, c.entries.size() + 1);
    EXPECT_EQ(printer.parseAlertData(block + 1, c.entryCount, c.category, &list, &count), 0);
  }
  ::operator delete(block);
  EXPECT_EQ(takeList(list, count), c.expected);
}

INSTANTIATE_TEST_SUITE_P(MalformedEntries, BoundedAlertWalk, testing::ValuesIn(kBoundedWalkCases),
                         ByName());

// A bound recorded by another thread must not limit (or widen) this thread's walk.
TEST(ReplyBound, IsPerThreadAndNested) {
  unsigned char outer[8] = {};
  unsigned char inner[4] = {};
  EXPECT_FALSE(zo::ScopedReplyBound::boundedBytesFrom(outer).has_value());
  zo::ScopedReplyBound a(outer, sizeof outer);
  EXPECT_EQ(zo::ScopedReplyBound::boundedBytesFrom(outer + 3), 5u);
  EXPECT_EQ(zo::ScopedReplyBound::boundedBytesFrom(outer + 8), 0u);
  {
    zo::ScopedReplyBound b(inner, sizeof inner);
    EXPECT_EQ(zo::ScopedReplyBound::boundedBytesFrom(inner + 1), 3u);
    EXPECT_EQ(zo::ScopedReplyBound::boundedBytesFrom(outer + 1), 7u);
  }
  EXPECT_FALSE(zo::ScopedReplyBound::boundedBytesFrom(inner + 1).has_value());
  std::optional<std::size_t> seenElsewhere{42};
  std::thread other([&] { seenElsewhere = zo::ScopedReplyBound::boundedBytesFrom(outer); });
  other.join();
  EXPECT_FALSE(seenElsewhere.has_value());
}

// Growth of the list one record at a time.
TEST(AddActiveAlertData, GrowsByOneKeepingOrderAndReleasesTheOldBlock) {
  TestPrinter printer;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  EXPECT_EQ(printer.addActiveAlertData(&list, 6102, 1, &count), 1);
  printer.addActiveAlertData(&list, 6103, 2, &count);
  printer.addActiveAlertData(&list, 6102, 1, &count);  // duplicates are kept
  ZoPrtObj::ZOPALERTDATA* three = list;
  {
    zotest::CountAllocations allocations;
    printer.addActiveAlertData(&list, 6104, 3, &count);
    EXPECT_EQ(allocations.count(), 1u);  // one new block; the old one is released (ASan: no leak)
  }
  EXPECT_NE(list, three);
  EXPECT_EQ(takeList(list, count), (AlertValues{{6102, 1}, {6103, 2}, {6102, 1}, {6104, 3}}));
}

// A failed growth must leave the old block and the count as they were, so that the
// caller can still release a consistent list.
TEST(AddActiveAlertData, FailedGrowthLeavesTheListAsItWas) {
  TestPrinter printer;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  printer.addActiveAlertData(&list, 6102, 1, &count);
  printer.addActiveAlertData(&list, 6103, 2, &count);
  ZoPrtObj::ZOPALERTDATA* before = list;
  {
    zotest::FailAllocation fail(0);
    EXPECT_THROW(printer.addActiveAlertData(&list, 6104, 3, &count), std::bad_alloc);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(list, before);
  EXPECT_EQ(takeList(list, count), (AlertValues{{6102, 1}, {6103, 2}}));

  {
    zotest::FailAllocation fail(0);
    EXPECT_THROW(printer.addActiveAlertData(&list, 6104, 3, &count), std::bad_alloc);
  }
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

// A failure in the middle of a walk keeps the records appended before it.
TEST(AddActiveAlertData, FailedGrowthInsideAWalkKeepsEarlierRecords) {
  TestPrinter printer;
  unsigned char entries[] = {0x03, 0xFF, 0x01, 0x00, 0x03, 0xFF, 0x02, 0x00};
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  unsigned int count = 0;
  {
    zotest::FailAllocation fail(1);
    EXPECT_THROW(printer.parseAlertData(entries, 2, 6, &list, &count), std::bad_alloc);
  }
  EXPECT_EQ(takeList(list, count), (AlertValues{{6115, 0}}));
}

}  // namespace
