// Output bins: the list of 0x9013 and the summary of 0x8010.

#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "description/description_support.hpp"

namespace zotest {
namespace {

using OUTPUTBIN = ZoPrtObj::OUTPUTBIN;
using OUTPUTBINS = ZoPrtObj::OUTPUTBINS;

struct OutputList {
  unsigned int count = 0;
  OUTPUTBIN* bins = nullptr;
  ~OutputList() { delete[] bins; }
};

class OutputBins : public OnScriptedPort {
 protected:
  OutputList list(const Bytes& replyBytes) {
    port->push(reply(replyBytes));
    OutputList out;
    EXPECT_EQ(printer.bidiGetOutputChars(&out.count, &out.bins), 0u);
    return out;
  }
  std::unique_ptr<OUTPUTBINS> summary(const Bytes& replyBytes) {
    port->push(reply(replyBytes));
    OUTPUTBINS* record = nullptr;
    EXPECT_EQ(printer.bidiGetOutputChars(&record), 0u);
    return std::unique_ptr<OUTPUTBINS>(record);
  }
};

TEST_F(OutputBins, EachFormSendsItsRequest) {
  port->push({reply({0}), reply(outputSummaryReply({}))});
  OutputList out;
  OUTPUTBINS* record = nullptr;
  ASSERT_EQ(printer.bidiGetOutputChars(&out.count, &out.bins), 0u);
  ASSERT_EQ(printer.bidiGetOutputChars(&record), 0u);
  delete record;
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 0x9013u);
  EXPECT_EQ(requests[0].request, Bytes{0x00});
  EXPECT_EQ(requests[1].command, 0x8010u);
  EXPECT_EQ(requests[1].request, Bytes(8, 0xFF));
}

// Two entries written byte by byte; the first has no name, so the second must start right
// after its length byte. Catches a cursor that skips a name that is not there, a
// little-endian capacity and a name cut at a zero byte.
TEST_F(OutputBins, ListDecodesEntriesBackToBack) {
  const Bytes bytes = {
      0x02,                         // N = 2
      0x05, 0x01,                   // entry 0: bin type 5, bin code 1
      0x00, 0x00, 0x01, 0xF4,       // capacity 500, big-endian
      0x01, 0x00,                   // flags: A0
      0x00,                         // L = 0: no name
      0x06, 0x02,                   // entry 1: bin type 6, bin code 2
      0x80, 0x00, 0x00, 0x01,       // capacity 0x80000001
      0x00, 0x04,                   // flags: B2
      0x04, 'A',  0x00, 'B',  'C',  // L = 4, the name with a zero byte inside
  };
  OutputList out = list(bytes);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.bins[0].binType, 5u);
  EXPECT_EQ(out.bins[0].binCode, 1u);
  EXPECT_EQ(out.bins[0].capacity, 500u);
  EXPECT_TRUE(out.bins[0].name.isEmpty());
  EXPECT_EQ(out.bins[0].binId, 7203);
  EXPECT_EQ(out.bins[1].binType, 6u);
  EXPECT_EQ(out.bins[1].binCode, 2u);
  EXPECT_EQ(out.bins[1].capacity, 0x80000001u);
  EXPECT_EQ(str(out.bins[1].name), std::string("A\0BC", 4));
  EXPECT_EQ(out.bins[1].binId, 7204);
}

TEST_F(OutputBins, EmptyListGivesAnEmptyArray) {
  OutputList out = list({0x00});
  EXPECT_EQ(out.count, 0u);
  EXPECT_NE(out.bins, nullptr);
}

// Each flag bit lands in its own field and nowhere else; the ignored bits set nothing.
struct FlagCase {
  const char* name;
  std::uint8_t flagsA;
  std::uint8_t flagsB;
  std::uint32_t OUTPUTBIN::*field;  // null: no field is set
};

std::uint32_t OUTPUTBIN::*const kFlagFields[] = {
    &OUTPUTBIN::flagA0, &OUTPUTBIN::flagA1, &OUTPUTBIN::flagA2, &OUTPUTBIN::flagA3,
    &OUTPUTBIN::flagA4, &OUTPUTBIN::flagA5, &OUTPUTBIN::flagB0, &OUTPUTBIN::flagB1,
    &OUTPUTBIN::flagB2, &OUTPUTBIN::flagB7};

class OutputFlags : public OnScriptedPortWithParam<FlagCase> {};

TEST_P(OutputFlags, BitSetsOnlyItsField) {
  port->push(reply(outputBinsReply({{1, 9, 100, GetParam().flagsA, GetParam().flagsB, "Bin"}})));
  OutputList out;
  ASSERT_EQ(printer.bidiGetOutputChars(&out.count, &out.bins), 0u);
  ASSERT_EQ(out.count, 1u);
  for (auto field : kFlagFields) EXPECT_EQ(out.bins[0].*field, field == GetParam().field ? 1u : 0u);
}

const FlagCase kFlagCases[] = {
    {"A0", 0x01, 0, &OUTPUTBIN::flagA0}, {"A1", 0x02, 0, &OUTPUTBIN::flagA1},
    {"A2", 0x04, 0, &OUTPUTBIN::flagA2}, {"A3", 0x08, 0, &OUTPUTBIN::flagA3},
    {"A4", 0x10, 0, &OUTPUTBIN::flagA4}, {"A5", 0x20, 0, &OUTPUTBIN::flagA5},
    {"A6A7Ignored", 0xC0, 0, nullptr},   {"B0", 0, 0x01, &OUTPUTBIN::flagB0},
    {"B1", 0, 0x02, &OUTPUTBIN::flagB1}, {"B2", 0, 0x04, &OUTPUTBIN::flagB2},
    {"B3ToB6Ignored", 0, 0x78, nullptr}, {"B7", 0, 0x80, &OUTPUTBIN::flagB7},
};
INSTANTIATE_TEST_SUITE_P(Bits, OutputFlags, ::testing::ValuesIn(kFlagCases), CaseName());

// The identifier rules, first match wins. Catches rules tried in the wrong order, a
// missing bin-code test and a B7 that counts as one of B0 to B2.
struct IdCase {
  const char* name;
  std::uint8_t binCode;
  std::uint8_t flagsA;
  std::uint8_t flagsB;
  std::uint16_t id;
};

class OutputIdentifier : public OnScriptedPortWithParam<IdCase> {};

TEST_P(OutputIdentifier, FlagsAndBinCodeGiveTheIdentifier) {
  const IdCase& c = GetParam();
  port->push(reply(outputBinsReply({{1, c.binCode, 100, c.flagsA, c.flagsB, "Bin"}})));
  OutputList out;
  ASSERT_EQ(printer.bidiGetOutputChars(&out.count, &out.bins), 0u);
  ASSERT_EQ(out.count, 1u);
  EXPECT_EQ(out.bins[0].binId, c.id);
}

const IdCase kIdCases[] = {
    {"A0Code1", 1, 0x01, 0, 7203},
    {"A0AndA5Code1", 1, 0x21, 0, 7203},
    {"A0Code1WinsOverB", 1, 0x01, 0x07, 7203},
    {"A5Code1", 1, 0x20, 0, 7201},
    {"A5Code1WinsOverB", 1, 0x20, 0x01, 7201},
    {"A0Code2FallsThroughToB0", 2, 0x01, 0x01, 7204},
    {"A0Code2WithoutBIsNothing", 2, 0x01, 0, 0},
    {"A5Code0WithB2", 0, 0x20, 0x04, 7204},
    {"B1Alone", 7, 0, 0x02, 7204},
    {"B7AloneIsNothing", 1, 0, 0x80, 0},
    {"NoFlagsIsNothing", 1, 0, 0, 0},
    {"OtherABitsCode1IsNothing", 1, 0x1E, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Rules, OutputIdentifier, ::testing::ValuesIn(kIdCases), CaseName());

// The summary describes the last entry only.
struct SummaryCase {
  const char* name;
  std::vector<std::uint32_t> capacities;
  std::uint32_t capacityIs500;
  std::uint32_t capacity;
};

class OutputSummary : public OnScriptedPortWithParam<SummaryCase> {};

TEST_P(OutputSummary, LastEntryDecides) {
  port->push(reply(outputSummaryReply(GetParam().capacities)));
  OUTPUTBINS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetOutputChars(&raw), 0u);
  std::unique_ptr<OUTPUTBINS> record(raw);
  EXPECT_EQ(record->capacityIs500, GetParam().capacityIs500);
  EXPECT_EQ(record->capacity, GetParam().capacity);
}

const SummaryCase kSummaryCases[] = {
    {"NoEntries", {}, 0, 0},
    {"One500", {500}, 1, 500},
    {"500Then250", {500, 250}, 0, 250},
    {"250Then500", {250, 500}, 1, 500},
    {"ThreeEntries", {500, 500, 0x01F40000}, 0, 0x01F40000},
};
INSTANTIATE_TEST_SUITE_P(Replies, OutputSummary, ::testing::ValuesIn(kSummaryCases), CaseName());

TEST_F(OutputBins, TransportErrorTouchesNeitherCountNorPointers) {
  auto* listSentinel = reinterpret_cast<OUTPUTBIN*>(0x1234);
  auto* summarySentinel = reinterpret_cast<OUTPUTBINS*>(0x5678);
  port->push({failure(5), failure(16)});
  unsigned int count = 77;  // the output list, unlike the input list, leaves the count alone
  OUTPUTBIN* bins = listSentinel;
  EXPECT_EQ(printer.bidiGetOutputChars(&count, &bins), 5u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(bins, listSentinel);
  OUTPUTBINS* record = summarySentinel;
  EXPECT_EQ(printer.bidiGetOutputChars(&record), 16u);
  EXPECT_EQ(record, summarySentinel);
}

TEST(OutputBinsAllocation, FailureStoresNeitherCountNorList) {
  CannedReplyPrinter printer;
  const Bytes bytes = outputBinsReply(
      {{1, 1, 500, 0x01, 0, "A name long enough to be allocated"}, {1, 1, 500, 0x20, 0, "Rear"}});
  auto* sentinel = reinterpret_cast<OUTPUTBIN*>(0x1234);
  unsigned int count = 0;
  OUTPUTBIN* bins = nullptr;
  bool threw = false;
  const std::size_t failures = forEachFailingAllocation(
      [&] {
        printer.prepare(bytes);
        count = 77;
        bins = sentinel;
        threw = false;
      },
      [&] {
        try {
          printer.bidiGetOutputChars(&count, &bins);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      },
      [&](std::size_t index, bool failed) {
        if (failed) {
          EXPECT_TRUE(threw) << "allocation " << index;
          EXPECT_EQ(count, 77u) << "allocation " << index;
          EXPECT_EQ(bins, sentinel) << "allocation " << index;
        } else {
          EXPECT_EQ(count, 2u);
          delete[] bins;
        }
      });
  EXPECT_GE(failures, 2u);
}

// --- Malformed replies --------------------------------------------------------------

Bytes cutTo(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

const Bytes kThreeBins = outputBinsReply(
    {{1, 1, 500, 0x01, 0, "Top"}, {2, 1, 100, 0x20, 0, "Rear"}, {3, 2, 1000, 0, 0x02, "Mail"}});
// Offsets inside kThreeBins: entry 1 starts at 1 + 12 = 13, entry 2 at 13 + 13 = 26.

struct MalformedListCase {
  const char* name;
  Bytes bytes;
  std::vector<std::uint16_t> ids;
};

// The documented behaviour: the list ends before the first entry that is cut short.
const MalformedListCase kMalformedLists[] = {
    {"EmptyReply", {}, {}},
    {"CountWithoutEntries", {0xFF}, {}},
    {"CountPastTheEntries",
     [] {
       Bytes b = kThreeBins;
       b[0] = 5;
       return b;
     }(),
     {7203, 7201, 7204}},
    {"FixedPartCutShort", cutTo(kThreeBins, 26 + 8), {7203, 7201}},
    {"NameCutShort", cutTo(kThreeBins, kThreeBins.size() - 1), {7203, 7201}},
    {"NameLengthPastTheEnd",
     [] {
       Bytes b = kThreeBins;
       b[13 + 8] = 0xFF;  // entry 1 claims a name of 255 bytes
       return b;
     }(),
     {7203}},
    {"TrailingBytesAfterTheCount",
     [] {
       Bytes b = kThreeBins;
       b[0] = 1;
       return b;
     }(),
     {7203}},
};

class MalformedOutputList : public OnScriptedPortWithParam<MalformedListCase> {};

TEST_P(MalformedOutputList, KeepsTheCompleteEntries) {
  port->push(reply(GetParam().bytes));
  OutputList out;
  out.count = 77;
  ASSERT_EQ(printer.bidiGetOutputChars(&out.count, &out.bins), 0u);
  ASSERT_NE(out.bins, nullptr);
  ASSERT_EQ(out.count, GetParam().ids.size());
  for (unsigned int k = 0; k < out.count; ++k) EXPECT_EQ(out.bins[k].binId, GetParam().ids[k]) << k;
}
INSTANTIATE_TEST_SUITE_P(Replies, MalformedOutputList, ::testing::ValuesIn(kMalformedLists),
                         CaseName());

// The summary: only whole entries count, so the last whole one decides.
TEST_F(OutputBins, SummaryOfMalformedRepliesUsesTheLastWholeEntry) {
  Bytes claimsThree = outputSummaryReply({500, 250});
  patchU32le(claimsThree, 4, 3);
  auto record = summary(claimsThree);
  EXPECT_EQ(record->capacity, 250u);
  EXPECT_EQ(record->capacityIs500, 0u);

  // The second entry is cut inside its capacity: the first one is the last whole entry.
  record = summary(cutTo(outputSummaryReply({500, 250}), 8 + 16 + 10));
  EXPECT_EQ(record->capacity, 500u);
  EXPECT_EQ(record->capacityIs500, 1u);

  record = summary({0x00, 0x00, 0x00});
  EXPECT_EQ(record->capacity, 0u);
  EXPECT_EQ(record->capacityIs500, 0u);
}

}  // namespace
}  // namespace zotest
