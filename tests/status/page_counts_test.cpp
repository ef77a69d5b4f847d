// Page counts: the item walk, the counters' byte order, the temporary query type, and the
// host page-count reset.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "status_test_support.hpp"

namespace {

using namespace zostatus_test;
using zostatus_test::PrintTo;
using zotest::failure;
using zotest::reply;

Bytes pageSection(std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> items,
                  int declared = -1) {
  Bytes section{
      static_cast<std::uint8_t>(declared >= 0 ? declared : static_cast<int>(items.size()))};
  for (auto [kind, value] : items) {
    section.push_back(kind);
    zotest::appendU32le(section, value);
  }
  return deviceStatusReply(12, section);
}

struct PageCase {
  const char* name;
  Bytes reply;
  std::array<std::uint32_t, 4> expected;
};

const PageCase kPageCases[] = {
    {"KindsOneAndThreeOtherIgnored", pageSection({{1, 1000}, {3, 7}, {9, 5}}), {1000, 0, 7, 0}},
    {"EveryKind", pageSection({{4, 4}, {3, 3}, {2, 2}, {1, 1}}), {1, 2, 3, 4}},
    {"LaterItemOverwrites", pageSection({{2, 10}, {2, 20}}), {0, 20, 0, 0}},
    {"KindZeroIgnored", pageSection({{0, 77}}), {0, 0, 0, 0}},
    {"EmptySection", pageSection({}), {0, 0, 0, 0}},
    // Least significant byte first: E8 03 00 00 is 1000; a big-endian reading gives
    // 0xE8030000.
    {"LittleEndianCounter", deviceStatusReply(12, {1, 1, 0xE8, 0x03, 0x00, 0x00}), {1000, 0, 0, 0}},
    {"HighBitCounter",
     deviceStatusReply(12, {1, 2, 0x01, 0x00, 0x00, 0x80}),
     {0, 0x80000001, 0, 0}},
    // A count larger than the reply gives the items that fit whole (ASan: nothing more is read).
    {"CountLargerThanReply", pageSection({{1, 5}, {2, 6}}, 40), {5, 6, 0, 0}},
    {"LastItemCut", deviceStatusReply(12, {2, 1, 9, 0, 0, 0, 2, 8, 0}), {9, 0, 0, 0}},
};

class PageCounts : public testing::TestWithParam<PageCase> {};

TEST_P(PageCounts, CopiesEachCounterToItsField) {
  const PageCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(reply(c.reply));
  TestPrinter printer(port);
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  ASSERT_EQ(printer.bidiGetPageCounts(&counts), 0);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ((std::array<std::uint32_t, 4>{counts->pageCount1, counts->pageCount2,
                                          counts->pageCount3, counts->pageCount4}),
            c.expected);
  ::operator delete(counts);
}

INSTANTIATE_TEST_SUITE_P(Replies, PageCounts, testing::ValuesIn(kPageCases), ByName());

// No record is made, and the caller's pointer stays, when the exchange fails or the reply
// does not hold the page-count section.
struct NoRecordCase {
  const char* name;
  zotest::ScriptedAnswer answer;
  int result;
};

const NoRecordCase kNoRecordCases[] = {
    {"TransportFailure", failure(5), 5},
    {"EmptyReply", reply({}), 0},
    {"ReplyEndsBeforeSection", reply(Bytes(12, 0)), 0},
};

class PageCountsWithoutRecord : public testing::TestWithParam<NoRecordCase> {};

TEST_P(PageCountsWithoutRecord, LeaveTheCallersPointer) {
  const NoRecordCase& c = GetParam();
  zotest::ScriptedPort port;
  port->push(c.answer);
  TestPrinter printer(port);
  ZoPrtObj::PAGECOUNTDATA sentinel;
  ZoPrtObj::PAGECOUNTDATA* counts = &sentinel;
  EXPECT_EQ(printer.bidiGetPageCounts(&counts), c.result);
  EXPECT_EQ(counts, &sentinel);
}

INSTANTIATE_TEST_SUITE_P(Replies, PageCountsWithoutRecord, testing::ValuesIn(kNoRecordCases),
                         ByName());

// The query goes out under type 2 and the object's own type is back afterwards, also
// after a failure.
TEST(PageCountsQueryType, IsTwoForTheExchangeAndRestored) {
  for (std::uint32_t result : {0u, 5u, 234u}) {
    zotest::ScriptedPort port;
    port->push(result == 0 ? reply(pageSection({{1, 1}})) : failure(result));
    TestPrinter printer(port);
    ASSERT_EQ(printer.getPrtQueryType(), 5u);
    ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
    printer.bidiGetPageCounts(&counts);
    ::operator delete(counts);
    EXPECT_EQ(port->requests().at(0).type, 2u);
    EXPECT_EQ(printer.getPrtQueryType(), 5u);
  }
}

// The save and restore go through the object's accessors.
TEST(PageCountsQueryType, UsesTheVirtualAccessors) {
  struct Recording : TestPrinter {
    using TestPrinter::TestPrinter;
    void setPrtQueryType(const std::uint32_t type) override {
      sets.push_back(type);
      TestPrinter::setPrtQueryType(type);
    }
    std::vector<std::uint32_t> sets;
  };
  zotest::ScriptedPort port;
  port->push(failure(5));
  Recording printer(port);
  printer.setPrtQueryType(9);
  printer.sets.clear();
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  printer.bidiGetPageCounts(&counts);
  EXPECT_EQ(printer.sets, (std::vector<std::uint32_t>{2, 9}));
}

TEST(PageCountsNull, NullPointerSendsNothing) {
  zotest::ScriptedPort port;
  TestPrinter printer(port);
  EXPECT_EQ(printer.bidiGetPageCounts(nullptr), -1);
  EXPECT_EQ(port->requestCount(), 0u);
}

// The reset is a query whose reply is released unread; its code is passed on.
TEST(ResetHostPageCount, IgnoresTheReplyAndPassesTheCode) {
  zotest::ScriptedPort port;
  port->push(reply({0xDE, 0xAD, 0xBE, 0xEF}));
  port->push(failure(50));
  TestPrinter printer(port);
  EXPECT_EQ(printer.bidiResetHostPageCount(), 0);
  EXPECT_EQ(printer.bidiResetHostPageCount(), 50);
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].isSet);
  EXPECT_TRUE(requests[0].request.empty());
}

}  // namespace
