// The protocol converter's description with its bounded retry, and the interpreters.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "support/scripted_backend.hpp"

namespace {

using zotest::Bytes;
using zotest::ConverterFixture;
using zotest::ScriptedAnswer;
using zotest::TestPrinter;

class Converter : public ::testing::Test {
 protected:
  zotest::ScriptedPort port_;
  zotest::SleepRecorder sleeps_{&port_};
  TestPrinter printer_ = zotest::printerOn(port_);

  // The record as the caller left it before the query.
  static ZoPrtObj::PROTCNVINFO callersRecord() {
    ZoPrtObj::PROTCNVINFO info;
    info.cnvValue = 0xC0FFEE;
    info.cnvLevel = 99;
    info.cnvTextA = IString("callerA");
    info.cnvTextB = IString("callerB");
    info.protocolName = IString("callerName");
    info.cnvTextD = IString("callerD");
    return info;
  }
};

struct RetryCase {
  const char* name;
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
  std::vector<ScriptedAnswer> script;
  std::optional<ScriptedAnswer> repeat;  // answers every query after the script
  std::uint32_t result;
  std::size_t queries;
  std::uint32_t cnvValue;  // 0xC0FFEE: the caller's record untouched
  const char* protocolName;
};

ScriptedAnswer named(const char* name, std::uint32_t value) {
  return zotest::reply(zotest::converterReply(name, 3, value));
}

std::vector<RetryCase> retryCases() {
  using zotest::failure;
  return {
      {"OwnConverterAtOnce", {named("VUDARE", 1)}, std::nullopt, 0, 1, 1, "VUDARE"},
      // Never "VUDARE": 20 queries, the record from the 20th reply (value 20).
      {"NeverOwnConverter", {}, std::nullopt, 0, 20, 20, "RAWBIDI"},
      {"TransientThenOwn",
       {failure(16445), failure(16445), failure(16445), named("VUDARE", 4)},
       std::nullopt,
       0,
       4,
       4,
       "VUDARE"},
      {"EachTransientCode",
       {failure(50), failure(16446), failure(16445), named("VUDARE", 4)},
       std::nullopt,
       0,
       4,
       4,
       "VUDARE"},
      // Transient for ever: 20 queries, the last code, the caller's record untouched.
      {"AlwaysTransient", {}, failure(16446), 16446, 20, 0xC0FFEE, "callerName"},
      // Any other error ends the loop at once.
      {"OtherErrorFirst", {failure(5)}, std::nullopt, 5, 1, 0xC0FFEE, "callerName"},
      // 16447 is next to the transient codes but not one of them.
      {"NeighbourOfTransient", {failure(16447)}, std::nullopt, 16447, 1, 0xC0FFEE, "callerName"},
      // An error after a foreign reply: that reply's values stay.
      {"ForeignThenError", {named("RAWBIDI", 1), failure(5)}, std::nullopt, 5, 2, 1, "RAWBIDI"},
      {"ForeignThenOwn",
       {named("RAWBIDI", 1), named("RAWBIDI", 2), named("VUDARE", 3)},
       std::nullopt,
       0,
       3,
       3,
       "VUDARE"},
  };
}

class ConverterRetry : public Converter, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ConverterRetry, AsksAgainOnlyWhileItShould) {
  const RetryCase& c = GetParam();
  for (const auto& a : c.script) port_->push(a);
  if (c.repeat) {
    port_->setFallback(*c.repeat);
  } else {
    // Without a script the converter answers "RAWBIDI" with the number of the query.
    port_->setResponder([this](const zotest::RecordedRequest&) {
      return named("RAWBIDI", static_cast<std::uint32_t>(port_->requestCount()));
    });
  }
  ZoPrtObj::PROTCNVINFO info = callersRecord();
  EXPECT_EQ(printer_.bidiGetProtCnvInfo(&info), c.result);
  EXPECT_EQ(port_->requestCount(), c.queries);
  EXPECT_EQ(info.cnvValue, c.cnvValue);
  EXPECT_EQ(info.protocolName, IString(c.protocolName));

  // One sleep of 500 ms between each two queries, never before the first.
  const auto sleeps = sleeps_.sleeps();
  ASSERT_EQ(sleeps.size(), c.queries - 1);
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    EXPECT_EQ(sleeps[i].milliseconds, 500u);
    EXPECT_EQ(sleeps[i].requestsBefore, i + 1);
  }
  for (const auto& r : port_->requests()) {
    EXPECT_EQ(r.command, 0x8021u);
    EXPECT_EQ(r.type, 5u);
    EXPECT_TRUE(r.request.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterRetry, ::testing::ValuesIn(retryCases()),
                         zotest::CaseName());

// Answers result 0 without a reply block, which the transport itself never does.
class ReplylessPrinter : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  int queries = 0;
  std::uint32_t bidiQuery(std::uint32_t, void*, std::uint32_t, void** reply,
                          std::uint32_t* length) override {
    ++queries;
    *reply = nullptr;
    *length = 0;
    return 0;
  }
};

TEST_F(Converter, SuccessWithoutReplyEndsTheLoopAndLeavesTheRecord) {
  ReplylessPrinter printer(IString(port_.server().c_str()), IString(port_.port().c_str()),
                           ZoPrtObj::netAccessNone, 0);
  ZoPrtObj::PROTCNVINFO info = callersRecord();
  EXPECT_EQ(printer.bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(printer.queries, 1);
  EXPECT_EQ(info.cnvValue, 0xC0FFEEu);
  EXPECT_EQ(info.cnvTextA, IString("callerA"));
  EXPECT_TRUE(sleeps_.sleeps().empty());
}

struct DecodeCase {
  const char* name;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
  Bytes reply;
  std::uint32_t value;
  std::uint32_t level;
  const char* textA;
  const char* textB;
  const char* protocolName;
  const char* textD;
};

Bytes withField(Bytes b, std::size_t field, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[field + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return b;
}

Bytes firstBytes(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

std::vector<DecodeCase> decodeCases() {
  ConverterFixture all;
  all.value = 0x01020304;
  all.level = 5;
  all.textA = "first";
  all.textB = "second";
  all.protocolName = "VUDARE";
  all.textD = "fourth";
  const Bytes full = zotest::converterReply(all);

  ConverterFixture none = all;
  none.textA.reset();
  none.textB.reset();
  none.textD.reset();

  // The fourth text comes last; dropping its NUL makes it run to the end of the reply.
  Bytes unterminated = full;
  unterminated.pop_back();

  return {
      {"AllFields", full, 0x01020304, 5, "first", "second", "VUDARE", "fourth"},
      {"OffsetZeroIsNoText", zotest::converterReply(none), 0x01020304, 5, "", "", "VUDARE", ""},
      // Defined behaviour for malformed replies: a text outside the reply or without
      // its NUL inside the reply is empty; the other fields are still read.
      {"TextOffsetOutside", withField(full, 4, 0x7FFFFFF0), 0x01020304, 5, "", "second", "VUDARE",
       "fourth"},
      {"TextOffsetAtEnd", withField(full, 8, static_cast<std::uint32_t>(full.size())), 0x01020304,
       5, "first", "", "VUDARE", "fourth"},
      {"TextOffsetHuge", withField(full, 20, 0xFFFFFFFF), 0x01020304, 5, "first", "second",
       "VUDARE", ""},
      {"LastTextWithoutNul", unterminated, 0x01020304, 5, "first", "second", "VUDARE", ""},
      // A header cut short: the whole fields are read, the rest is 0 or empty.
      {"SixteenBytes", firstBytes(full, 16), 0x01020304, 5, "", "", "", ""},
      {"ThirteenBytes", firstBytes(full, 13), 0x01020304, 0, "", "", "", ""},
      {"Empty", Bytes{}, 0, 0, "", "", "", ""},
  };
}

class ConverterDecoding : public Converter, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ConverterDecoding, FillsEveryField) {
  const DecodeCase& c = GetParam();
  port_->push(zotest::reply(c.reply));
  port_->setFallback(zotest::failure(5));  // ends the loop after a non-"VUDARE" reply
  ZoPrtObj::PROTCNVINFO info = callersRecord();
  printer_.bidiGetProtCnvInfo(&info);
  EXPECT_EQ(info.cnvValue, c.value);
  EXPECT_EQ(info.cnvLevel, c.level);
  EXPECT_EQ(info.cnvTextA, IString(c.textA));
  EXPECT_EQ(info.cnvTextB, IString(c.textB));
  EXPECT_EQ(info.protocolName, IString(c.protocolName));
  EXPECT_EQ(info.cnvTextD, IString(c.textD));
}

INSTANTIATE_TEST_SUITE_P(Replies, ConverterDecoding, ::testing::ValuesIn(decodeCases()),
                         zotest::CaseName());

TEST_F(Converter, TextsOfAnEarlierAttemptDoNotSurvive) {
  ConverterFixture first;
  first.protocolName = "RAWBIDI";
  first.textA = "from the first reply";
  ConverterFixture second;
  second.textA.reset();
  port_->push(zotest::reply(zotest::converterReply(first)));
  port_->push(zotest::reply(zotest::converterReply(second)));
  ZoPrtObj::PROTCNVINFO info;
  EXPECT_EQ(printer_.bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(port_->requestCount(), 2u);
  EXPECT_TRUE(info.cnvTextA.isEmpty());
}

// --- Interpreters ---

using Names = std::vector<std::optional<std::string>>;

struct InterpreterCase {
  const char* name;
  friend void PrintTo(const InterpreterCase& c, std::ostream* os) { *os << c.name; }
  Bytes reply;
  std::uint8_t emulations;
};

Bytes withCount(Bytes b, std::uint32_t count) { return withField(std::move(b), 4, count); }

std::vector<InterpreterCase> interpreterCases() {
  using zotest::interpretersReply;
  const Bytes two = interpretersReply({"PCL 5 Emulation", "PostScript Emulation"});
  Bytes lastUnterminated = interpretersReply({"GL 1 Emulation", "PPDS"});
  lastUnterminated.pop_back();  // "PPDS" now runs to the end of the reply
  Bytes nameOutside = interpretersReply({"PPDS"});
  nameOutside = withField(nameOutside, 28, 0xFFFFFF00);
  return {
      {"TwoKnown", two, 0x48},
      {"AllFive",
       interpretersReply(
           {"PPDS", "PCL 5 Emulation", "GL 1 Emulation", "PostScript Emulation", "WinImage"}),
       0xD9},
      {"OnlyUnknown", interpretersReply({"Line Text", "Hex Dump"}), 0x00},
      {"NoEntries", interpretersReply({}), 0x00},
      {"LetterCaseCounts", interpretersReply({"ppds", "Ppds", "PPDS "}), 0x00},
      {"NoPrefixMatch", interpretersReply({"PPD", "PCL 5", "WinImage2"}), 0x00},
      {"NameOffsetZero", interpretersReply({std::nullopt, "WinImage"}), 0x80},
      {"Repeated", interpretersReply({"WinImage", "WinImage"}), 0x80},
      // Defined behaviour for malformed replies.
      {"NameWithoutNul", lastUnterminated, 0x10},
      {"NameOffsetOutside", nameOutside, 0x00},
      // A count larger than the entries present: only whole entries are read.
      {"CountTooLarge", withCount(two, 0xFFFFFFFF), 0x48},
      // The count limits the entries even where more follow.
      {"CountSmaller", withCount(two, 1), 0x08},
      {"ShorterThanCount", firstBytes(two, 6), 0x00},
      {"Empty", Bytes{}, 0x00},
  };
}

class Interpreters : public Converter, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(Interpreters, BecomeEmulationBits) {
  const InterpreterCase& c = GetParam();
  port_->push(zotest::reply(c.reply));
  printer_.setPrtQueryType(3);
  ZoPrtObj::AVAILEMULS* emuls = nullptr;
  EXPECT_EQ(printer_.bidiGetInterpreters(&emuls), 0u);
  ASSERT_NE(emuls, nullptr);
  EXPECT_EQ(emuls->emulations, c.emulations);
  delete emuls;
  ASSERT_EQ(port_->requestCount(), 1u);
  const auto sent = port_->requests()[0];
  EXPECT_EQ(sent.command, 0x800Eu);
  EXPECT_EQ(sent.type, 3u);
  EXPECT_EQ(sent.request, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(Replies, Interpreters, ::testing::ValuesIn(interpreterCases()),
                         zotest::CaseName());

TEST_F(Converter, FailedInterpreterQueryCreatesNothing) {
  port_->push(zotest::failure(5));
  auto* sentinel = reinterpret_cast<ZoPrtObj::AVAILEMULS*>(0x10);
  ZoPrtObj::AVAILEMULS* emuls = sentinel;
  EXPECT_EQ(printer_.bidiGetInterpreters(&emuls), 5u);
  EXPECT_EQ(emuls, sentinel);
}

}  // namespace
