// Input sources: the list and summary forms of 0x800F and the classification rules.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <utility>

#include "description/description_support.hpp"
#include "support/alloc_injector.hpp"

namespace zotest {
namespace {

using INPUTBIN = ZoPrtObj::INPUTBIN;
using INPUTCHARS = ZoPrtObj::INPUTCHARS;

// Releases the list the way the library's contract says: array delete. Under the
// sanitizer a list made any other way (one element at a time, a vector's buffer) fails here.
struct InputList {
  unsigned int count = 0;
  INPUTBIN* bins = nullptr;
  ~InputList() { delete[] bins; }
};

// The ten presence words of the summary, by name, for checking that a source filled the
// one slot it belongs to and no other.
enum class Slot { None, ManualPaper, ManualEnvelope, FeederHigh, FeederLow, Tray1, Tray2, Tray3 };

std::vector<std::pair<const char*, std::uint32_t>> presenceWords(const INPUTCHARS& c) {
  return {{"manualPaper", c.manualPaper},
          {"manualEnvelope", c.manualEnvelope},
          {"feederHigh", c.feederHigh},
          {"feederLow", c.feederLow},
          {"twoFeeders", c.twoFeeders},
          {"feeder1", c.feeder1},
          {"feeder2", c.feeder2},
          {"tray1", c.tray1},
          {"tray2", c.tray2},
          {"tray3", c.tray3}};
}

const char* slotWord(Slot slot) {
  switch (slot) {
    case Slot::ManualPaper:
      return "manualPaper";
    case Slot::ManualEnvelope:
      return "manualEnvelope";
    case Slot::FeederHigh:
      return "feederHigh";
    case Slot::FeederLow:
      return "feederLow";
    case Slot::Tray1:
      return "tray1";
    case Slot::Tray2:
      return "tray2";
    case Slot::Tray3:
      return "tray3";
    case Slot::None:
      break;
  }
  return "";
}

// Only the slot's word holds the kind code; every other presence word is 0.
void expectOnlySlot(const INPUTCHARS& c, Slot slot, std::uint32_t kind) {
  for (auto [word, value] : presenceWords(c))
    EXPECT_EQ(value, std::string(word) == slotWord(slot) ? kind : 0u) << word;
}

// A source that no rule recognises and that fills no slot: pads a reply to a given count.
Source filler() { return Source{0, 0, 0, std::nullopt}; }

class InputSources : public OnScriptedPort {
 protected:
  InputList list(const Bytes& replyBytes) {
    port->push(reply(replyBytes));
    InputList out;
    EXPECT_EQ(printer.bidiGetInputChars(&out.count, &out.bins), 0u);
    return out;
  }
  std::unique_ptr<INPUTCHARS> summary(const Bytes& replyBytes) {
    port->push(reply(replyBytes));
    INPUTCHARS* chars = nullptr;
    EXPECT_EQ(printer.bidiGetInputChars(&chars), 0u);
    return std::unique_ptr<INPUTCHARS>(chars);
  }
};

TEST_F(InputSources, BothFormsSendTheSameRequest) {
  port->push({reply(inputSourcesReply({})), reply(inputSourcesReply({}))});
  InputList out;
  INPUTCHARS* chars = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&out.count, &out.bins), 0u);
  ASSERT_EQ(printer.bidiGetInputChars(&chars), 0u);
  delete chars;
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.command, 0x800Fu);
    EXPECT_EQ(r.type, 5u);
    EXPECT_EQ(r.request, Bytes(8, 0xFF));
  }
}

// One source written byte by byte: catches a decoder that reads a field from the wrong
// offset, in the wrong byte order, or mixes up the two attribute bytes.
TEST_F(InputSources, ListCopiesEveryFieldOfTheEntry) {
  const Bytes bytes = {
      0x00, 0x00, 0x00, 0x00,  // not used
      0x01, 0x00, 0x00, 0x00,  // N = 1
      0x99, 0x99, 0x99, 0x99,  // entry +0: not used
      0x07,                    // +4 kind code 7 (no identifier: the name decides nothing)
      0x11,                    // +5 attrA
      0x22,                    // +6 attrB
      0x33,                    // +7 size code
      0x78, 0x56, 0x34, 0x12,  // +8 capacity 0x12345678
      0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
      0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,  // +12 not used
      0x2C, 0x00, 0x00, 0x00,                          // +28 name offset 44
      0x99, 0x99, 0x99, 0x99,                          // +32 not used
      'B',  'y',  'p',  'a',  's',  's',  0x00,        // offset 44: the name
  };
  InputList out = list(bytes);
  ASSERT_EQ(out.count, 1u);
  const INPUTBIN& bin = out.bins[0];
  EXPECT_EQ(bin.binType, 7u);
  EXPECT_EQ(bin.attrA, 0x11u);
  EXPECT_EQ(bin.attrB, 0x22u);
  EXPECT_EQ(bin.sizeCode, 0x33u);
  EXPECT_EQ(bin.capacity, 0x12345678u);
  EXPECT_EQ(str(bin.name), "Bypass");
  EXPECT_EQ(bin.binId, 0u);
}

// The summary carries attrB (never attrA), and the capacity only for trays.
TEST_F(InputSources, SummaryTakesSizeAttrBAndCapacity) {
  auto chars = summary(inputSourcesReply({
      {3, 0x21, 250, "Tray 1", 0xA1, 0xB1},
      {3, 0x22, 500, "Tray 2", 0xA2, 0xB2},
      {3, 0x23, 2000, "Tray 3", 0xA3, 0xB3},
      {1, 0x24, 1, "Manual Paper", 0xA4, 0xB4},
      {2, 0x25, 10, "Manual Envelope", 0xA5, 0xB5},
      {5, 0x26, 100, "Feeder", 0xA6, 0xB6},
  }));
  EXPECT_EQ(chars->tray1Size, 0x21u);
  EXPECT_EQ(chars->tray1Attr, 0xB1u);
  EXPECT_EQ(chars->tray1Capacity, 250u);
  EXPECT_EQ(chars->tray2Size, 0x22u);
  EXPECT_EQ(chars->tray2Attr, 0xB2u);
  EXPECT_EQ(chars->tray2Capacity, 500u);
  EXPECT_EQ(chars->tray3Size, 0x23u);
  EXPECT_EQ(chars->tray3Attr, 0xB3u);
  EXPECT_EQ(chars->tray3Capacity, 2000u);
  EXPECT_EQ(chars->manualPaperSize, 0x24u);
  EXPECT_EQ(chars->manualPaperAttr, 0xB4u);
  EXPECT_EQ(chars->manualEnvelopeSize, 0x25u);
  EXPECT_EQ(chars->manualEnvelopeAttr, 0xB5u);
  EXPECT_EQ(chars->feederSize, 0x26u);
  EXPECT_EQ(chars->feederAttr, 0xB6u);
  EXPECT_EQ(chars->feederLow, 5u);
}

TEST_F(InputSources, EmptyReplyGivesAnEmptyArrayAndAnEmptySummary) {
  InputList out = list(inputSourcesReply({}));
  EXPECT_EQ(out.count, 0u);
  EXPECT_NE(out.bins, nullptr);  // an array of no elements, released like any other
  auto chars = summary(inputSourcesReply({}));
  expectOnlySlot(*chars, Slot::None, 0);
}

// --- Classification, each case run through both forms -------------------------------

struct ClassifyCase {
  const char* name;
  Source source;
  std::size_t sourceCount;  // the reply is padded with fillers to this many sources
  std::uint16_t id;
  Slot slot;
};

class Classification : public OnScriptedPortWithParam<ClassifyCase> {
 protected:
  Bytes replyBytes() const {
    std::vector<Source> sources{GetParam().source};
    while (sources.size() < GetParam().sourceCount) sources.push_back(filler());
    return inputSourcesReply(sources);
  }
};

TEST_P(Classification, ListGivesTheIdentifier) {
  port->push(reply(replyBytes()));
  InputList out;
  ASSERT_EQ(printer.bidiGetInputChars(&out.count, &out.bins), 0u);
  ASSERT_EQ(out.count, GetParam().sourceCount);
  EXPECT_EQ(out.bins[0].binId, GetParam().id);
}

TEST_P(Classification, SummaryFillsTheSlot) {
  port->push(reply(replyBytes()));
  INPUTCHARS* chars = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&chars), 0u);
  std::unique_ptr<INPUTCHARS> owned(chars);
  expectOnlySlot(*chars, GetParam().slot, GetParam().source.kind);
}

// Unnamed sources go by their kind code. The kind-4 cases catch a tray test that uses the
// wrong count, compares the capacity loosely or forgets that a non-tray kind 4 is a feeder.
const ClassifyCase kUnnamedCases[] = {
    {"Kind1ManualPaper", {1, 2, 1, std::nullopt}, 1, 7101, Slot::ManualPaper},
    {"Kind2ManualEnvelope", {2, 0x51, 10, std::nullopt}, 1, 7102, Slot::ManualEnvelope},
    {"Kind3Tray1", {3, 2, 250, std::nullopt}, 1, 7103, Slot::Tray1},
    {"Kind4OfFourIsAFeeder", {4, 2, 250, std::nullopt}, 4, 7107, Slot::FeederLow},
    {"Kind4OfFourHighSizeIsAHighFeeder", {4, 80, 250, std::nullopt}, 4, 7106, Slot::FeederHigh},
    {"Kind4WithCapacity500IsTray2", {4, 2, 500, std::nullopt}, 4, 7104, Slot::Tray2},
    {"Kind4WithCapacity501IsAFeeder", {4, 2, 501, std::nullopt}, 4, 7107, Slot::FeederLow},
    {"Kind4OfFiveIsTray2", {4, 2, 250, std::nullopt}, 5, 7104, Slot::Tray2},
    {"Kind4OfSixIsTray2", {4, 2, 250, std::nullopt}, 6, 7104, Slot::Tray2},
    {"Kind5SizeExactly80IsHigh", {5, 80, 100, std::nullopt}, 1, 7106, Slot::FeederHigh},
    {"Kind5Size79IsLow", {5, 79, 100, std::nullopt}, 1, 7107, Slot::FeederLow},
    {"Kind5Size255IsHigh", {5, 255, 100, std::nullopt}, 1, 7106, Slot::FeederHigh},
    {"Kind5CountOfFiveStaysAFeeder", {5, 2, 500, std::nullopt}, 5, 7107, Slot::FeederLow},
    {"Kind0IsNothing", {0, 2, 500, std::nullopt}, 1, 0, Slot::None},
    {"Kind6IsNothing", {6, 2, 500, std::nullopt}, 1, 0, Slot::None},
};
INSTANTIATE_TEST_SUITE_P(Unnamed, Classification, ::testing::ValuesIn(kUnnamedCases), CaseName());

// Named sources go by their name alone, matched exactly; the kind code (9, known to no
// rule) only fills the presence word. The near misses catch a comparison that ignores
// case, trims, or matches a prefix.
const ClassifyCase kNamedCases[] = {
    {"ManualPaper", {9, 2, 1, "Manual Paper"}, 1, 7101, Slot::ManualPaper},
    {"ManualEnvelope", {9, 2, 1, "Manual Envelope"}, 1, 7102, Slot::ManualEnvelope},
    {"Tray1", {9, 2, 1, "Tray 1"}, 1, 7103, Slot::Tray1},
    {"Tray2", {9, 2, 1, "Tray 2"}, 1, 7104, Slot::Tray2},
    {"Tray3", {9, 2, 1, "Tray 3"}, 1, 7105, Slot::Tray3},
    {"Tray3OfKind3IsStillTray3", {3, 2, 1, "Tray 3"}, 1, 7105, Slot::Tray3},
    {"Tray1OfKind4IsStillTray1", {4, 2, 500, "Tray 1"}, 5, 7103, Slot::Tray1},
    {"FeederSizeExactly80", {9, 80, 1, "Feeder"}, 1, 7106, Slot::FeederHigh},
    {"FeederSize79", {9, 79, 1, "Feeder"}, 1, 7107, Slot::FeederLow},
    {"LowerCase", {9, 2, 1, "tray 1"}, 1, 0, Slot::None},
    {"UpperCase", {9, 2, 1, "TRAY 1"}, 1, 0, Slot::None},
    {"TrailingBlank", {9, 2, 1, "Tray 1 "}, 1, 0, Slot::None},
    {"LeadingBlank", {9, 2, 1, " Tray 1"}, 1, 0, Slot::None},
    {"MissingBlank", {9, 2, 1, "Tray1"}, 1, 0, Slot::None},
    {"LongerName", {9, 2, 1, "Tray 10"}, 1, 0, Slot::None},
    {"UnknownName", {1, 2, 1, "Bypass"}, 1, 0, Slot::None},
    {"EmptyNameIsANameNotAKind", {1, 2, 1, ""}, 1, 0, Slot::None},
};
INSTANTIATE_TEST_SUITE_P(Named, Classification, ::testing::ValuesIn(kNamedCases), CaseName());

// --- Two feeders -------------------------------------------------------------------

TEST_F(InputSources, FeederThenFeeder2AreTheFirstAndSecondOfTwo) {
  InputList out = list(inputSourcesReply({{5, 90, 100, "Feeder"}, {5, 85, 100, "Feeder 2"}}));
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.bins[0].binId, 7108);
  EXPECT_EQ(out.bins[1].binId, 7109);
}

// The source just before "Feeder 2" becomes 7108 whatever it was; anything further back
// keeps its identifier. Catches a rule that looks for "Feeder" by name instead of position.
TEST_F(InputSources, OnlyTheSourceImmediatelyBeforeFeeder2BecomesTheFirstFeeder) {
  InputList out = list(
      inputSourcesReply({{5, 90, 100, "Feeder"}, {3, 2, 250, "Tray 1"}, {5, 85, 100, "Feeder 2"}}));
  ASSERT_EQ(out.count, 3u);
  EXPECT_EQ(out.bins[0].binId, 7106);
  EXPECT_EQ(out.bins[1].binId, 7108);
  EXPECT_EQ(out.bins[2].binId, 7109);
}

TEST_F(InputSources, UnnamedSourceBeforeFeeder2BecomesTheFirstFeeder) {
  InputList out = list(inputSourcesReply({{1, 2, 1, std::nullopt}, {5, 85, 100, "Feeder 2"}}));
  EXPECT_EQ(out.bins[0].binId, 7108);
}

// As the first source, "Feeder 2" has no predecessor to change: catches a write to
// element -1, and a rule that changes the element after it instead.
TEST_F(InputSources, Feeder2FirstChangesNoOtherSource) {
  InputList out = list(inputSourcesReply({{5, 85, 100, "Feeder 2"}, {3, 2, 250, "Tray 1"}}));
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.bins[0].binId, 7109);
  EXPECT_EQ(out.bins[1].binId, 7103);
  auto chars = summary(inputSourcesReply({{5, 85, 100, "Feeder 2"}}));
  EXPECT_EQ(chars->twoFeeders, 1u);
  EXPECT_EQ(chars->feeder1, 0u);  // no single feeder was seen before it
  EXPECT_EQ(chars->feeder2, 5u);
}

// The summary's feeder words for "Feeder" (kind 5) followed by "Feeder 2" (kind 6): the
// single-feeder words are cleared, feeder1 and feeder2 are set only for high size codes,
// and feeder1 takes the kind code of the "Feeder 2" entry.
struct TwoFeederCase {
  const char* name;
  std::uint8_t feederSize;
  std::uint8_t feeder2Size;
  std::uint32_t feeder1;
  std::uint32_t feeder2;
};

class TwoFeeders : public OnScriptedPortWithParam<TwoFeederCase> {};

TEST_P(TwoFeeders, SummaryDescribesBothFeeders) {
  const TwoFeederCase& c = GetParam();
  port->push(reply(inputSourcesReply(
      {{5, c.feederSize, 100, "Feeder", 0, 0x0F}, {6, c.feeder2Size, 100, "Feeder 2", 0, 0x2F}})));
  INPUTCHARS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&raw), 0u);
  std::unique_ptr<INPUTCHARS> chars(raw);
  EXPECT_EQ(chars->twoFeeders, 1u);
  EXPECT_EQ(chars->feederHigh, 0u);
  EXPECT_EQ(chars->feederLow, 0u);
  EXPECT_EQ(chars->feeder1, c.feeder1);
  EXPECT_EQ(chars->feeder2, c.feeder2);
  EXPECT_EQ(chars->feeder1Size, c.feederSize);
  EXPECT_EQ(chars->feeder2Size, c.feeder2Size);
  EXPECT_EQ(chars->feeder1Attr, 0x0Fu);
  EXPECT_EQ(chars->feeder2Attr, 0x2Fu);
}

const TwoFeederCase kTwoFeederCases[] = {
    {"BothHigh", 90, 85, 6, 6},  {"BothExactly80", 80, 80, 6, 6}, {"FirstLow", 79, 85, 0, 6},
    {"SecondLow", 90, 79, 6, 0}, {"BothLow", 10, 20, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Summary, TwoFeeders, ::testing::ValuesIn(kTwoFeederCases), CaseName());

// --- The classification methods are virtual ----------------------------------------

// Recognises "Bypass" as the manual paper source and leaves every other name to the
// library. A query that called the library's own method directly would miss it.
class BypassPrinter : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  void parseInputBinsByName(_PRTINPUTS* entry, const IString& name, unsigned short* id) override {
    if (name == "Bypass")
      *id = 7101;
    else
      ZoPrtObj::parseInputBinsByName(entry, name, id);
  }
  void parseInputCharsByName(_PRTINPUTS* entry, const IString& name, INPUTCHARS* chars) override {
    if (name == "Bypass")
      chars->manualPaper = entry->binType;
    else
      ZoPrtObj::parseInputCharsByName(entry, name, chars);
  }
};

// Records what the kind-code methods are handed: one call per unnamed entry, in reply
// order, with the decoded entry and the number of sources.
class RecordingPrinter : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  struct Call {
    std::uint8_t kind;
    std::uint32_t capacity;
    std::uint32_t count;
  };
  std::vector<Call> binCalls;
  std::vector<Call> charCalls;
  void parseInputBinsByID(_PRTINPUTS* entry, const std::uint32_t count,
                          unsigned short* id) override {
    binCalls.push_back({entry->binType, entry->capacity, count});
    *id = static_cast<unsigned short>(8000 + entry->binType);
  }
  void parseInputCharsByID(_PRTINPUTS* entry, const std::uint32_t count,
                           INPUTCHARS* chars) override {
    charCalls.push_back({entry->binType, entry->capacity, count});
    chars->tray3 = entry->binType;
  }
};

TEST(InputSourcesOverride, BothFormsUseTheOverriddenNameMethod) {
  ScriptedPort port;
  BypassPrinter printer(IString(port.server().c_str()), IString(port.port().c_str()),
                        ZoPrtObj::netAccessNone, 0);
  const Bytes bytes = inputSourcesReply({{7, 2, 1, "Bypass"}, {3, 2, 250, "Tray 1"}});
  port->push({reply(bytes), reply(bytes)});
  InputList out;
  ASSERT_EQ(printer.bidiGetInputChars(&out.count, &out.bins), 0u);
  EXPECT_EQ(out.bins[0].binId, 7101);
  EXPECT_EQ(out.bins[1].binId, 7103);
  INPUTCHARS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&raw), 0u);
  std::unique_ptr<INPUTCHARS> chars(raw);
  EXPECT_EQ(chars->manualPaper, 7u);
  EXPECT_EQ(chars->tray1, 3u);
}

TEST(InputSourcesOverride, BothFormsCallTheKindMethodOncePerUnnamedEntryInOrder) {
  ScriptedPort port;
  RecordingPrinter printer(IString(port.server().c_str()), IString(port.port().c_str()),
                           ZoPrtObj::netAccessNone, 0);
  const Bytes bytes = inputSourcesReply(
      {{4, 2, 111, std::nullopt}, {3, 2, 222, "Tray 1"}, {5, 2, 333, std::nullopt}});
  port->push({reply(bytes), reply(bytes)});
  InputList out;
  ASSERT_EQ(printer.bidiGetInputChars(&out.count, &out.bins), 0u);
  EXPECT_EQ(out.bins[0].binId, 8004);
  EXPECT_EQ(out.bins[1].binId, 7103);
  EXPECT_EQ(out.bins[2].binId, 8005);
  INPUTCHARS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&raw), 0u);
  std::unique_ptr<INPUTCHARS> chars(raw);
  EXPECT_EQ(chars->tray3, 5u);  // the last unnamed entry was handed over last
  for (const auto* calls : {&printer.binCalls, &printer.charCalls}) {
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[0].kind, 4u);
    EXPECT_EQ((*calls)[0].capacity, 111u);
    EXPECT_EQ((*calls)[0].count, 3u);
    EXPECT_EQ((*calls)[1].kind, 5u);
    EXPECT_EQ((*calls)[1].capacity, 333u);
    EXPECT_EQ((*calls)[1].count, 3u);
  }
}

// --- Failures and ownership ---------------------------------------------------------

TEST_F(InputSources, TransportErrorLeavesThePointersAndZeroesTheCount) {
  auto* listSentinel = reinterpret_cast<INPUTBIN*>(0x1234);
  auto* charsSentinel = reinterpret_cast<INPUTCHARS*>(0x5678);
  port->push({failure(5), failure(5)});
  unsigned int count = 99;
  INPUTBIN* bins = listSentinel;
  EXPECT_EQ(printer.bidiGetInputChars(&count, &bins), 5u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bins, listSentinel);
  INPUTCHARS* chars = charsSentinel;
  EXPECT_EQ(printer.bidiGetInputChars(&chars), 5u);
  EXPECT_EQ(chars, charsSentinel);
}

// Every allocation of the decoding failing in turn: the allocator's exception comes
// through with the count 0 and the caller's pointer untouched, and nothing leaks (the
// sanitizer build checks that).
TEST(InputSourcesAllocation, FailureNeverHandsOverAHalfList) {
  CannedReplyPrinter printer;
  const Bytes bytes = inputSourcesReply({{3, 2, 250, "Tray 1"}, {1, 2, 1, std::nullopt}});
  auto* sentinel = reinterpret_cast<INPUTBIN*>(0x1234);
  unsigned int count = 0;
  INPUTBIN* bins = nullptr;
  std::uint32_t result = 0;
  bool threw = false;
  const std::size_t failures = forEachFailingAllocation(
      [&] {
        printer.prepare(bytes);
        count = 99;
        bins = sentinel;
        threw = false;
      },
      [&] {
        try {
          result = printer.bidiGetInputChars(&count, &bins);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      },
      [&](std::size_t index, bool failed) {
        if (failed) {
          EXPECT_TRUE(threw) << "allocation " << index;
          EXPECT_EQ(count, 0u) << "allocation " << index;
          EXPECT_EQ(bins, sentinel) << "allocation " << index;
        } else {
          EXPECT_EQ(result, 0u);
          EXPECT_EQ(count, 2u);
          delete[] bins;
        }
      });
  EXPECT_GE(failures, 1u);
}

TEST(InputSourcesAllocation, SummaryFailureStoresNoRecord) {
  CannedReplyPrinter printer;
  const Bytes bytes = inputSourcesReply({{3, 2, 250, "Tray 1"}});
  auto* sentinel = reinterpret_cast<INPUTCHARS*>(0x5678);
  INPUTCHARS* chars = nullptr;
  bool threw = false;
  forEachFailingAllocation(
      [&] {
        printer.prepare(bytes);
        chars = sentinel;
        threw = false;
      },
      [&] {
        try {
          printer.bidiGetInputChars(&chars);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      },
      [&](std::size_t index, bool failed) {
        if (failed) {
          EXPECT_TRUE(threw) << "allocation " << index;
          EXPECT_EQ(chars, sentinel) << "allocation " << index;
        } else {
          EXPECT_EQ(chars->tray1, 3u);
          delete chars;
        }
      });
}

// --- Malformed replies --------------------------------------------------------------

struct MalformedCase {
  const char* name;
  Bytes bytes;
  std::vector<std::uint16_t> ids;  // the identifiers of the sources that are kept
  std::vector<std::string> names;
  // The summary's ten presence words, in record order (manualPaper ... tray3).
  std::vector<std::uint32_t> words;
};

Bytes withCount(Bytes bytes, std::uint32_t count) {
  patchU32le(bytes, 4, count);
  return bytes;
}

Bytes cutTo(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes withNameOffset(Bytes bytes, std::size_t entry, std::uint32_t offset) {
  patchU32le(bytes, 8 + 36 * entry + 28, offset);
  return bytes;
}

const Bytes kTwoSources = inputSourcesReply({{3, 2, 250, "Tray 1"}, {1, 2, 1, "Manual Paper"}});
const Bytes kTwoUnnamed = inputSourcesReply({{3, 2, 250, std::nullopt}, {4, 2, 250, std::nullopt}});
// The last name runs to the end of the reply without its terminator.
const Bytes kUnterminatedName = cutTo(kTwoSources, kTwoSources.size() - 1);

// The documented behaviour: only whole entries count, and a name that cannot be read
// whole makes its source unnamed (classified by kind code).
const std::vector<std::uint32_t> kNoSlot(10, 0);
const std::vector<std::uint32_t> kTray1AndFeederLow{0, 0, 0, 4, 0, 0, 0, 3, 0, 0};
const std::vector<std::uint32_t> kTray1Only{0, 0, 0, 0, 0, 0, 0, 3, 0, 0};
const std::vector<std::uint32_t> kTray1AndManualPaper{1, 0, 0, 0, 0, 0, 0, 3, 0, 0};

const MalformedCase kMalformedCases[] = {
    {"EmptyReply", {}, {}, {}, kNoSlot},
    {"ShorterThanTheCount", {0, 0, 0, 0, 2, 0}, {}, {}, kNoSlot},
    {"CountWithoutEntries", withCount(inputSourcesReply({}), 3), {}, {}, kNoSlot},
    {"CountPastTheEntries", withCount(kTwoUnnamed, 3), {7103, 7107}, {"", ""}, kTray1AndFeederLow},
    {"HugeCount", withCount(kTwoUnnamed, 0xFFFFFFFF), {7103, 7107}, {"", ""}, kTray1AndFeederLow},
    {"LastEntryCutShort", cutTo(kTwoUnnamed, 8 + 36 + 35), {7103}, {""}, kTray1Only},
    {"NameOffsetPastTheEnd",
     withNameOffset(kTwoSources, 0, 0xFFFFFFF0),
     {7103, 7101},
     {"", "Manual Paper"},
     kTray1AndManualPaper},
    {"NameOffsetAtTheEnd",
     withNameOffset(kTwoSources, 1, static_cast<std::uint32_t>(kTwoSources.size())),
     {7103, 7101},
     {"Tray 1", ""},
     kTray1AndManualPaper},
    {"NameWithoutTerminator",
     kUnterminatedName,
     {7103, 7101},
     {"Tray 1", ""},
     kTray1AndManualPaper},
};

class MalformedInputSources : public OnScriptedPortWithParam<MalformedCase> {};

TEST_P(MalformedInputSources, ListKeepsWhatCanBeDecoded) {
  port->push(reply(GetParam().bytes));
  InputList out;
  ASSERT_EQ(printer.bidiGetInputChars(&out.count, &out.bins), 0u);
  ASSERT_EQ(out.count, GetParam().ids.size());
  ASSERT_NE(out.bins, nullptr);
  for (unsigned int k = 0; k < out.count; ++k) {
    EXPECT_EQ(out.bins[k].binId, GetParam().ids[k]) << k;
    EXPECT_EQ(str(out.bins[k].name), GetParam().names[k]) << k;
  }
}

TEST_P(MalformedInputSources, SummaryKeepsWhatCanBeDecoded) {
  port->push(reply(GetParam().bytes));
  INPUTCHARS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetInputChars(&raw), 0u);
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<INPUTCHARS> chars(raw);
  auto words = presenceWords(*chars);
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(words[i].second, GetParam().words[i]) << words[i].first;
}

INSTANTIATE_TEST_SUITE_P(Replies, MalformedInputSources, ::testing::ValuesIn(kMalformedCases),
                         CaseName());

// A count that claims more sources than there are must not make a kind-4 source a tray:
// the kind-code rules see the sources that are really there.
TEST_F(InputSources, KindRulesCountOnlyTheEntriesPresent) {
  std::vector<Source> four{{4, 2, 250, std::nullopt}, filler(), filler(), filler()};
  const Bytes bytes = withCount(inputSourcesReply(four), 5);
  InputList out = list(bytes);
  ASSERT_EQ(out.count, 4u);
  EXPECT_EQ(out.bins[0].binId, 7107);
  auto chars = summary(bytes);
  expectOnlySlot(*chars, Slot::FeederLow, 4);
}

}  // namespace
}  // namespace zotest
