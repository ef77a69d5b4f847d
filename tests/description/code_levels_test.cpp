// Firmware code levels (0x9056) and StrCodeLevelToLong.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "description/description_support.hpp"

namespace zotest {
namespace {

using CODELEVELS = ZoPrtObj::CODELEVELS;

class CodeLevels : public OnScriptedPort {
 protected:
  std::unique_ptr<CODELEVELS> query(const Bytes& replyBytes, std::uint32_t expected = 0) {
    port->push(reply(replyBytes));
    CODELEVELS* record = nullptr;
    EXPECT_EQ(printer.bidiGetCodeLevels(&record), expected);
    return std::unique_ptr<CODELEVELS>(record);
  }
};

TEST_F(CodeLevels, WithACachedLevelSendsOnlyTheCodeLevelQuery) {
  printer.deviceCodeLevel = IString("3.10.0");
  auto record = query(codeLevelsReply("ENG: 1.2"));
  EXPECT_EQ(str(record->deviceLevel), "3.10.0");
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 0x9056u);
  EXPECT_EQ(requests[0].request, (Bytes{0x00, 0xA6}));
}

// Without a cached level the device characteristics are asked for after the code-level
// text; their level fills deviceLevel and is cached for the next call.
TEST_F(CodeLevels, WithoutACachedLevelAsksTheDeviceCharacteristicsOnce) {
  port->push(reply(codeLevelsReply("ENG: 1.2")));
  port->push(reply(deviceCharsReply({1, 2, 3, "Model", "3.02.1", "SN"})));
  CODELEVELS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetCodeLevels(&raw), 0u);
  std::unique_ptr<CODELEVELS> record(raw);
  EXPECT_EQ(str(record->deviceLevel), "3.02.1");
  EXPECT_EQ(str(record->engLevel), "1.2");
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 0x9056u);
  EXPECT_EQ(requests[1].command, 0x800Du);
  EXPECT_TRUE(requests[1].request.empty());

  port->clearRecord();
  record = query(codeLevelsReply("ENG: 1.2"));
  EXPECT_EQ(str(record->deviceLevel), "3.02.1");
  EXPECT_EQ(port->requestCount(), 1u);
}

// A device-characteristics reply without a level leaves deviceLevel empty, and the next
// call asks again.
TEST_F(CodeLevels, DeviceCharacteristicsWithoutALevelLeaveItEmpty) {
  port->push(reply(codeLevelsReply("ENG: 1.2")));
  port->push(reply(deviceCharsReply({1, 2, 3, "Model", std::nullopt, "SN"})));
  CODELEVELS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetCodeLevels(&raw), 0u);
  std::unique_ptr<CODELEVELS> record(raw);
  EXPECT_TRUE(record->deviceLevel.isEmpty());
  EXPECT_EQ(port->requestCount(), 2u);
}

// The failure of the device-characteristics query becomes the result, and the component
// levels are filled all the same.
TEST_F(CodeLevels, FailedDeviceCharacteristicsGiveTheirResult) {
  port->push(reply(codeLevelsReply("ENG: 1.2 PNL: 2.0")));
  port->push(failure(16445));
  CODELEVELS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetCodeLevels(&raw), 16445u);
  std::unique_ptr<CODELEVELS> record(raw);
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(record->deviceLevel.isEmpty());
  EXPECT_EQ(str(record->engLevel), "1.2");
  EXPECT_EQ(str(record->pnlLevel), "2.0");
}

TEST_F(CodeLevels, TransportErrorCreatesNothing) {
  auto* sentinel = reinterpret_cast<CODELEVELS*>(0x1234);
  CODELEVELS* record = sentinel;
  port->push(failure(5));
  EXPECT_EQ(printer.bidiGetCodeLevels(&record), 5u);
  EXPECT_EQ(record, sentinel);
  EXPECT_EQ(port->requestCount(), 1u);
}

// One text with every label, written with the three kinds of white space. Catches a label
// that matches a longer one (ENG: in ENGB:, INA: in INA1:) and fields swapped in a record
// whose order differs from the search order.
TEST_F(CodeLevels, EveryLabelFillsItsField) {
  printer.deviceCodeLevel = IString("dev");
  auto record = query(codeLevelsReply(
      "ENGB: b1\tENGF: f1\r\nINA1: i1 INA2: i2\nENG: e1 INA: i0 PNL: p1 DPX: d1 CONT: c1 "
      "FLKER: k1"));
  EXPECT_EQ(str(record->deviceLevel), "dev");
  EXPECT_EQ(str(record->engLevel), "e1");
  EXPECT_EQ(str(record->engbLevel), "b1");
  EXPECT_EQ(str(record->engfLevel), "f1");
  EXPECT_EQ(str(record->inaLevel), "i0");
  EXPECT_EQ(str(record->ina1Level), "i1");
  EXPECT_EQ(str(record->ina2Level), "i2");
  EXPECT_EQ(str(record->pnlLevel), "p1");
  EXPECT_EQ(str(record->dpxLevel), "d1");
  EXPECT_EQ(str(record->contLevel), "c1");
  EXPECT_EQ(str(record->flkerLevel), "k1");
}

// The whole-word search, on the engine level.
struct LabelCase {
  const char* name;
  Bytes reply;
  std::string engLevel;
};

Bytes rawReply(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }
// A reply that is all text, its three leading bytes included.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

const LabelCase kLabelCases[] = {
    {"Plain", codeLevelsReply("ENG: 1.23.45 PNL: 2.0"), "1.23.45"},
    {"FirstOccurrenceCounts", codeLevelsReply("ENG: 1.0 PNL: 2.0 ENG: 9.9"), "1.0"},
    {"LastWordHasNoLevel", codeLevelsReply("PNL: 2.0 ENG:"), ""},
    {"LastWordWithTrailingBlanks", codeLevelsReply("PNL: 2.0 ENG:   \r\n"), ""},
    {"LowerCaseIsNotFound", codeLevelsReply("eng: 1.0"), ""},
    {"GluedToItsValueIsNotFound", codeLevelsReply("ENG:1.2 PNL: 2.0"), ""},
    {"WithoutColonIsNotFound", codeLevelsReply("ENG 1.2"), ""},
    {"NextLabelIsTakenAsTheLevel", codeLevelsReply("ENG: PNL: 2.0"), "PNL:"},
    {"LongerLabelDoesNotMatch", codeLevelsReply("ENGB: 1.0 ENGF: 2.0"), ""},
    {"TextEndsAtTheFirstNul", codeLevelsReply(std::string("PNL: 2.0\0ENG: 1.0", 17)), ""},
    {"TextWithoutNulRunsToTheEnd", codeLevelsReply("ENG: 1.0"), "1.0"},
    {"LevelEndsAtANul", codeLevelsReply(std::string("ENG: 1.0\0junk", 13)), "1.0"},
    // The three leading bytes are never text, whatever they hold.
    {"LeadingBytesAreSkipped", bytesOf("ENG: 7"), ""},
    {"LeadingLabelIsSkipped", bytesOf("ENG: 1 ENG: 2"), "2"},
    {"ReplyOfThreeBytes", rawReply({0x00, 0xA6, 0x00}), ""},
    {"ReplyOfOneByte", rawReply({0x00}), ""},
    {"EmptyReply", {}, ""},
};

class CodeLevelLabels : public OnScriptedPortWithParam<LabelCase> {};

TEST_P(CodeLevelLabels, FindTheEngineLevel) {
  printer.deviceCodeLevel = IString("dev");
  port->push(reply(GetParam().reply));
  CODELEVELS* raw = nullptr;
  ASSERT_EQ(printer.bidiGetCodeLevels(&raw), 0u);
  std::unique_ptr<CODELEVELS> record(raw);
  EXPECT_EQ(str(record->engLevel), GetParam().engLevel);
}
INSTANTIATE_TEST_SUITE_P(Texts, CodeLevelLabels, ::testing::ValuesIn(kLabelCases), CaseName());

// Every field against its definition written with the platform's own word operations,
// over texts that mix the labels, levels, repeated labels, labels as levels and every
// kind of white space.
TEST_F(CodeLevels, EveryFieldMatchesTheWholeWordSearchOverMixedTexts) {
  const char* const labels[] = {
      "ENG:", "ENGB:", "ENGF:", "PNL:", "DPX:", "INA:", "INA1:", "INA2:", "CONT:", "FLKER:"};
  const char* const others[] = {"1.0", "2.3.4", "eng:", "ENG:1", "x", "INA12:", ":"};
  const char* const spaces[] = {" ", "  ", "\t", "\r\n", "\v", "\f"};
  auto levelAfter = [](const IString& text, const char* label) {
    const std::size_t at = text.indexOfWord(IString(label), 1);
    return at == 0 ? std::string() : str(text.words(at, 2).word(2));
  };
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  printer.deviceCodeLevel = IString("dev");
  for (int round = 0; round < 300; ++round) {
    std::string text = next(2) == 0 ? "" : spaces[next(6)];
    const std::uint32_t words = next(14);
    for (std::uint32_t w = 0; w < words; ++w) {
      if (w != 0) text += spaces[next(6)];
      text += next(2) == 0 ? labels[next(10)] : others[next(7)];
    }
    if (next(2) == 0) text += spaces[next(6)];
    auto record = query(codeLevelsReply(text));
    const IString whole(text.c_str());
    const IString* fields[] = {&record->engLevel,  &record->engbLevel, &record->engfLevel,
                               &record->pnlLevel,  &record->dpxLevel,  &record->inaLevel,
                               &record->ina1Level, &record->ina2Level, &record->contLevel,
                               &record->flkerLevel};
    for (std::size_t i = 0; i < std::size(labels); ++i)
      EXPECT_EQ(str(*fields[i]), levelAfter(whole, labels[i]))
          << labels[i] << " in '" << text << "'";
  }
}

// A three-byte reply with a cached level: every component level empty, result 0.
TEST_F(CodeLevels, ReplyOfThreeBytesGivesEmptyLevels) {
  printer.deviceCodeLevel = IString("3.10.0");
  auto record = query({0x00, 0xA6, 0x00});
  for (const IString* level :
       {&record->engLevel, &record->engbLevel, &record->engfLevel, &record->inaLevel,
        &record->ina1Level, &record->ina2Level, &record->pnlLevel, &record->dpxLevel,
        &record->contLevel, &record->flkerLevel})
    EXPECT_TRUE(level->isEmpty());
  EXPECT_EQ(str(record->deviceLevel), "3.10.0");
}

// When the working copy of the reply cannot be made the result is 0xFFFFFFFF and the
// record, already handed over, holds only empty texts. Every other allocation failure
// lets the allocator's exception through; nothing leaks either way.
TEST(CodeLevelsAllocation, NoMemoryForTheWorkingCopyGivesMinusOne) {
  CannedReplyPrinter printer;
  const Bytes bytes = codeLevelsReply("ENG: 1.23.45.6789.with.a.long.tail PNL: 2.0");
  CODELEVELS* record = nullptr;
  std::uint32_t result = 0;
  bool threw = false;
  std::size_t minusOnes = 0;
  forEachFailingAllocation(
      [&] {
        printer.prepare(bytes);
        printer.deviceCodeLevel = IString("3.10.0");
        record = nullptr;
        result = 0;
        threw = false;
      },
      [&] {
        try {
          result = printer.bidiGetCodeLevels(&record);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      },
      [&](std::size_t index, bool failed) {
        if (failed && !threw) {
          EXPECT_EQ(result, 0xFFFFFFFFu) << index;
          ASSERT_NE(record, nullptr) << index;
          EXPECT_TRUE(record->deviceLevel.isEmpty());
          EXPECT_TRUE(record->engLevel.isEmpty());
          ++minusOnes;
        }
        if (!failed) {
          EXPECT_EQ(result, 0u);
          EXPECT_EQ(str(record->engLevel), "1.23.45.6789.with.a.long.tail");
        }
        delete record;
      });
  EXPECT_EQ(minusOnes, 1u);
}

// --- StrCodeLevelToLong --------------------------------------------------------------

struct NumberCase {
  const char* name;
  const char* text;
  std::int32_t number;
};

class CodeLevelNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CodeLevelNumber, IsTheDigitsInOrder) {
  IString text(GetParam().text);
  EXPECT_EQ(StrCodeLevelToLong(text), GetParam().number);
}

const NumberCase kNumberCases[] = {
    {"Empty", "", 0},
    {"Zero", "0", 0},
    {"DottedPair", "30.29", 3029},
    {"ThreeGroups", "3.1.00", 3100},
    {"TwoDigitMiddle", "3.10.0", 3100},
    {"LetterSkipped", "2.9c", 29},
    {"LettersBetweenDigits", "a1b2c3", 123},
    {"NoDigits", "abc", 0},
    {"LeadingZeros", "0.0.7", 7},
    {"NineDigits", "999999999", 999999999},
    // More than nine digits: the number wraps around in 32 bits (9999999999 mod 2^32).
    {"TenDigitsWrap", "9999999999", 1410065407},
};
INSTANTIATE_TEST_SUITE_P(Texts, CodeLevelNumber, ::testing::ValuesIn(kNumberCases), CaseName());

TEST(CodeLevelNumberBytes, DigitsAfterAZeroByteCount) {
  // IString is a counted text: a zero byte inside it is skipped like any non-digit.
  IString text(
      std::string_view("1\0"
                       "2",
                       3));
  EXPECT_EQ(StrCodeLevelToLong(text), 12);
}

}  // namespace
}  // namespace zotest
