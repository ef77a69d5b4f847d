// Capability discovery and initialisation: the capabilities words, the converter check,
// the requests of bidiInitialize in order, and the small queries it makes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "support/scripted_backend.hpp"

namespace {

using zotest::Bytes;
using zotest::Sent;
using zotest::TestPrinter;

constexpr std::uint32_t kCaps = 0x800B;
constexpr std::uint32_t kConverter = 0x8021;
constexpr std::uint32_t kType = 0x9800;
constexpr std::uint32_t kDescr = 0xA009;

class Capabilities : public ::testing::Test {
 protected:
  zotest::ScriptedPort port_;
  zotest::SleepRecorder sleeps_{&port_};
  TestPrinter printer_ = zotest::printerOn(port_);
};

TEST_F(Capabilities, NullRecordChangesNothing) {
  printer_.caps.bidiEnabled = 1;
  EXPECT_EQ(printer_.bidiQueryCaps(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(printer_.bidiQueryCaps(nullptr, 1), 0xFFFFFFFFu);
  EXPECT_EQ(port_->requestCount(), 0u);
  EXPECT_EQ(printer_.caps.bidiEnabled, 1u);
}

TEST_F(Capabilities, AssumedCapabilitiesAskOnlyTheConverter) {
  port_->push(zotest::reply(zotest::converterReply("VUDARE")));
  ZoPrtObj::BIDICAPABILITIES record;
  EXPECT_EQ(printer_.bidiQueryCaps(&record, 1), 0u);
  EXPECT_EQ(zotest::sentOf(port_), (std::vector<Sent>{{kConverter, 5}}));
  EXPECT_EQ(record.bidiEnabled, 1u);
  EXPECT_EQ(record.bidiLevel, 3);
  EXPECT_EQ(record.protCnvPresent, 1);
  EXPECT_EQ(record.ownProtCnv, 1);
  EXPECT_EQ(record.capBit0, 0);
  EXPECT_EQ(record.protCnvInfo.protocolName, IString("VUDARE"));
}

struct WordsCase {
  const char* name;
  friend void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }
  Bytes reply;
  std::uint32_t bidiEnabled;
  std::uint8_t bidiLevel;  // the level before the request is 0x55
  std::uint8_t bits;       // capBit0 | protCnvPresent << 1 | capBit2 << 3 | capBit3 << 4
  bool converterAsked;
};

Bytes firstBytes(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

std::vector<WordsCase> wordsCases() {
  const Bytes full = zotest::capabilitiesReply(3, 0x0F, 0x0104);
  return {
      // Bit 0 set, bit 1 clear: the bits count, bidiEnabled stays 0; the converter is
      // asked because its bit is set.
      {"ValidNotEnabled", zotest::capabilitiesReply(1, 0x0F, 2), 0, 2, 0x1B, true},
      // Bit 0 clear: only the level is taken.
      {"NotValid", zotest::capabilitiesReply(2, 0x0F, 4), 0, 4, 0x00, false},
      // Only the low byte of the level word counts.
      {"LevelLowByteOnly", full, 1, 0x04, 0x1B, true},
      // Bits above 3 of the second word give nothing.
      {"HighBitsIgnored", zotest::capabilitiesReply(3, 0xF0, 3), 1, 3, 0x00, false},
      // bidiEnabled comes from bit 1 of the first word alone.
      {"EnabledWithoutConverter", zotest::capabilitiesReply(3, 0x01, 1), 1, 1, 0x01, false},
      // A short reply is read word by word: the missing level keeps its old value.
      {"EightBytes", firstBytes(full, 8), 1, 0x55, 0x1B, true},
      {"ElevenBytes", firstBytes(full, 11), 1, 0x55, 0x1B, true},
      {"FourBytes", firstBytes(full, 4), 1, 0x55, 0x00, false},
      {"ThreeBytes", firstBytes(full, 3), 0, 0x55, 0x00, false},
      {"Empty", Bytes{}, 0, 0x55, 0x00, false},
  };
}

std::uint8_t bitsOf(const ZoPrtObj::BIDICAPABILITIES& c) {
  return static_cast<std::uint8_t>(c.capBit0 | c.protCnvPresent << 1 | c.ownProtCnv << 2 |
                                   c.capBit2 << 3 | c.capBit3 << 4);
}

class CapabilityWords : public Capabilities, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(CapabilityWords, AreDecoded) {
  const WordsCase& c = GetParam();
  printer_.caps.bidiLevel = 0x55;
  printer_.caps.bidiEnabled = 1;  // must be cleared before the reply is read
  printer_.caps.capBit3 = 1;
  port_->push(zotest::reply(c.reply));
  // A converter that is not the library's own, so ownProtCnv stays out of the bits.
  port_->push(zotest::reply(zotest::converterReply("VUDARE", 2)));

  ZoPrtObj::BIDICAPABILITIES record;
  EXPECT_EQ(printer_.bidiQueryCaps(&record, 0), 0u);
  EXPECT_EQ(record.bidiEnabled, c.bidiEnabled);
  EXPECT_EQ(record.bidiLevel, c.bidiLevel);
  EXPECT_EQ(bitsOf(record), c.bits);
  EXPECT_EQ(bitsOf(printer_.caps), c.bits);  // the object's own caps hold the same
  std::vector<Sent> expected{{kCaps, 2}};
  if (c.converterAsked) expected.push_back({kConverter, 5});
  EXPECT_EQ(zotest::sentOf(port_), expected);
}

INSTANTIATE_TEST_SUITE_P(Words, CapabilityWords, ::testing::ValuesIn(wordsCases()),
                         zotest::CaseName());

TEST_F(Capabilities, FailedRequestKeepsOnlyTheLevel) {
  port_->push(zotest::reply(zotest::capabilitiesReply(3, 0x0D, 4)));
  ZoPrtObj::BIDICAPABILITIES record;
  ASSERT_EQ(printer_.bidiQueryCaps(&record, 0), 0u);
  ASSERT_EQ(record.bidiLevel, 4);
  ASSERT_EQ(record.capBit0, 1);

  port_->push(zotest::failure(5));
  EXPECT_EQ(printer_.bidiQueryCaps(&record, 0), 5u);
  EXPECT_EQ(record.bidiLevel, 4);
  EXPECT_EQ(record.bidiEnabled, 0u);
  EXPECT_EQ(bitsOf(record), 0);
  EXPECT_EQ(printer_.getPrtQueryType(), 5u);  // restored after a failure too
}

// Records the query-type switches, to show that bidiQueryCaps makes them through
// virtual dispatch and puts the object's own type back.
class TypeSwitchRecorder : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  std::vector<std::uint32_t> setTypes;
  int typeReads = 0;
  void setPrtQueryType(const std::uint32_t type) override {
    setTypes.push_back(type);
    TestPrinter::setPrtQueryType(type);
  }
  std::uint32_t getPrtQueryType() const override {
    ++const_cast<TypeSwitchRecorder*>(this)->typeReads;
    return TestPrinter::getPrtQueryType();
  }
};

TEST_F(Capabilities, CapabilitiesGoUnderTypeTwoThroughTheVirtualAccessors) {
  TypeSwitchRecorder printer(IString(port_.server().c_str()), IString(port_.port().c_str()),
                             ZoPrtObj::netAccessNone, 0);
  printer.setPrtQueryType(11);
  printer.setTypes.clear();
  port_->push(zotest::reply(zotest::capabilitiesReply(3, 0, 3)));
  ZoPrtObj::BIDICAPABILITIES record;
  EXPECT_EQ(printer.bidiQueryCaps(&record, 0), 0u);
  EXPECT_EQ(printer.setTypes, (std::vector<std::uint32_t>{2, 11}));
  EXPECT_EQ(printer.typeReads, 1);
  EXPECT_EQ(zotest::sentOf(port_), (std::vector<Sent>{{kCaps, 2}}));
}

struct ConverterCase {
  const char* name;
  friend void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }
  std::vector<zotest::ScriptedAnswer> converter;  // the last answer repeats
  std::uint32_t result;
  std::uint8_t ownProtCnv;
};

std::vector<ConverterCase> converterCases() {
  return {
      {"OwnConverter", {zotest::reply(zotest::converterReply("VUDARE", 3))}, 0, 1},
      {"HigherLevel", {zotest::reply(zotest::converterReply("VUDARE", 4))}, 0, 1},
      // The level is compared unsigned: a signed comparison would take this as negative.
      {"TopLevel", {zotest::reply(zotest::converterReply("VUDARE", 0x80000000))}, 0, 1},
      {"LevelTwo", {zotest::reply(zotest::converterReply("VUDARE", 2))}, 0, 0},
      // The name must match exactly: letter case, length, no prefix match.
      {"OtherCase", {zotest::reply(zotest::converterReply("vudare", 3))}, 0, 0},
      {"LongerName", {zotest::reply(zotest::converterReply("VUDARE2", 3))}, 0, 0},
      {"OtherName", {zotest::reply(zotest::converterReply("RAWBIDI", 3))}, 0, 0},
      // A failed converter request clears ownProtCnv and becomes the result.
      {"ConverterFails", {zotest::failure(77)}, 77, 0},
  };
}

class ConverterCheck : public Capabilities, public ::testing::WithParamInterface<ConverterCase> {};

TEST_P(ConverterCheck, DecidesWhetherTheConverterIsOurOwn) {
  const ConverterCase& c = GetParam();
  printer_.caps.ownProtCnv = 1;  // from an earlier discovery; must not survive
  port_->push(zotest::reply(zotest::capabilitiesReply(3, 0x02, 3)));
  for (const auto& a : c.converter) port_->push(a);
  port_->setFallback(c.converter.back());
  ZoPrtObj::BIDICAPABILITIES record;
  EXPECT_EQ(printer_.bidiQueryCaps(&record, 0), c.result);
  EXPECT_EQ(record.ownProtCnv, c.ownProtCnv);
  EXPECT_EQ(printer_.caps.ownProtCnv, c.ownProtCnv);
  EXPECT_EQ(record.protCnvPresent, 1);
}

INSTANTIATE_TEST_SUITE_P(Converters, ConverterCheck, ::testing::ValuesIn(converterCases()),
                         zotest::CaseName());

TEST_F(Capabilities, GetBidiCapsOnlyAfterInitialisation) {
  ZoPrtObj::BIDICAPABILITIES record;
  record.bidiLevel = 0x42;
  EXPECT_EQ(printer_.getBidiCaps(&record), 0);
  EXPECT_EQ(record.bidiLevel, 0x42);  // left alone

  port_->push(zotest::failure(5));
  EXPECT_EQ(printer_.bidiInitialize(0), 5u);
  EXPECT_EQ(printer_.getBidiCaps(&record), 1);
  EXPECT_EQ(record.bidiLevel, 0);
}

// --- Initialisation ---

// Answers per command; the last answer of each list repeats, a command without a list
// is refused.
using AnswersByCommand = std::map<std::uint32_t, std::vector<zotest::ScriptedAnswer>>;

void answerByCommand(zotest::ScriptedPort& port, AnswersByCommand answers) {
  auto state = std::make_shared<AnswersByCommand>(std::move(answers));
  port->setResponder([state](const zotest::RecordedRequest& r) {
    auto it = state->find(r.command);
    if (it == state->end() || it->second.empty()) return zotest::failure(50001);
    zotest::ScriptedAnswer a = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return a;
  });
}

struct InitCase {
  const char* name;
  friend void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }
  int assumeCapable;
  AnswersByCommand answers;
  std::uint32_t result;
  std::vector<Sent> sent;  // in order
  std::uint32_t type;
  std::uint32_t subtype;
  const char* protocol;
  std::uint8_t kind;
  const char* portDescr;  // "old" is the text held before
  std::size_t sleeps;
};

std::vector<Sent> withConverterRequests(std::size_t n) {
  std::vector<Sent> sent{{kCaps, 2}};
  for (std::size_t i = 0; i < n; ++i) sent.push_back({kConverter, 5});
  sent.push_back({kDescr, 5});
  return sent;
}

std::vector<InitCase> initCases() {
  using zotest::failure;
  using zotest::reply;
  const auto caps = reply(zotest::capabilitiesReply(3, 0x03, 3));
  const auto own = reply(zotest::converterReply("VUDARE", 3));
  const auto descr = reply(zotest::textReply("D"));
  const std::vector<Sent> all{{kCaps, 2}, {kConverter, 5}, {kType, 5}, {kDescr, 5}};
  const std::vector<Sent> noType{{kCaps, 2}, {kConverter, 5}, {kDescr, 5}};
  const auto undetermined = 0xFFFFFFFFu;
  return {
      {"QualifyingAugBidi",
       0,
       {{kCaps, {caps}},
        {kConverter, {own}},
        {kType, {reply(zotest::typeReply(1, 7))}},
        {kDescr, {reply(zotest::textReply("LPT"))}}},
       0,
       all,
       1,
       7,
       "AUGBIDI",
       2,
       "LPT",
       0},
      {"QualifyingBidi",
       0,
       {{kCaps, {caps}},
        {kConverter, {own}},
        {kType, {reply(zotest::typeReply(0, 4))}},
        {kDescr, {descr}}},
       0,
       all,
       0,
       4,
       "BIDI",
       1,
       "D",
       0},
      // A converter that never names "VUDARE": 20 converter requests 500 ms apart, no
      // printer type, and the type becomes undetermined whatever the object held.
      {"ForeignConverter",
       0,
       {{kCaps, {caps}},
        {kConverter, {reply(zotest::converterReply("RAWBIDI", 3))}},
        {kDescr, {descr}}},
       0,
       withConverterRequests(20),
       undetermined,
       undetermined,
       "",
       0,
       "D",
       19},
      // "VUDARE" at level 2 is not the library's own converter.
      {"LowLevelConverter",
       0,
       {{kCaps, {caps}},
        {kConverter, {reply(zotest::converterReply("VUDARE", 2))}},
        {kDescr, {descr}}},
       0,
       noType,
       undetermined,
       undetermined,
       "",
       0,
       "D",
       0},
      // Bit 1 of the first word clear: the converter is asked, the printer type is not.
      {"NotEnabled",
       0,
       {{kCaps, {reply(zotest::capabilitiesReply(1, 0x0F, 2))}},
        {kConverter, {own}},
        {kDescr, {descr}}},
       0,
       noType,
       undetermined,
       undetermined,
       "",
       0,
       "D",
       0},
      // No converter: neither the converter nor the printer type is asked.
      {"NoConverter",
       0,
       {{kCaps, {reply(zotest::capabilitiesReply(3, 0x01, 2))}}, {kDescr, {descr}}},
       0,
       {{kCaps, 2}, {kDescr, 5}},
       undetermined,
       undetermined,
       "",
       0,
       "D",
       0},
      // A failed capabilities request stops everything; the description keeps its text.
      {"CapabilitiesFail",
       0,
       {{kCaps, {failure(5)}}},
       5,
       {{kCaps, 2}},
       undetermined,
       undetermined,
       "",
       0,
       "old",
       0},
      // A failed converter request is the result; no description is asked.
      {"ConverterFails",
       0,
       {{kCaps, {caps}}, {kConverter, {failure(77)}}},
       77,
       {{kCaps, 2}, {kConverter, 5}},
       undetermined,
       undetermined,
       "",
       0,
       "old",
       0},
      // A failed printer type request only leaves the type undetermined.
      {"PrinterTypeFails",
       0,
       {{kCaps, {caps}}, {kConverter, {own}}, {kType, {failure(31)}}, {kDescr, {descr}}},
       0,
       all,
       undetermined,
       undetermined,
       "",
       0,
       "D",
       0},
      // A failed description is the result and empties the description.
      {"PortDescriptionFails",
       0,
       {{kCaps, {caps}},
        {kConverter, {own}},
        {kType, {reply(zotest::typeReply(0, 2))}},
        {kDescr, {failure(5)}}},
       5,
       all,
       0,
       2,
       "BIDI",
       1,
       "",
       0},
      // An empty description with result 0 is an empty text.
      {"EmptyPortDescription",
       0,
       {{kCaps, {caps}},
        {kConverter, {own}},
        {kType, {reply(zotest::typeReply(0, 2))}},
        {kDescr, {reply({})}}},
       0,
       all,
       0,
       2,
       "BIDI",
       1,
       "",
       0},
      // Assumed capabilities: no capabilities request.
      {"AssumedCapable",
       1,
       {{kConverter, {own}}, {kType, {reply(zotest::typeReply(1, 3))}}, {kDescr, {descr}}},
       0,
       {{kConverter, 5}, {kType, 5}, {kDescr, 5}},
       1,
       3,
       "AUGBIDI",
       2,
       "D",
       0},
  };
}

class Initialisation : public Capabilities, public ::testing::WithParamInterface<InitCase> {};

TEST_P(Initialisation, SendsItsRequestsInOrder) {
  const InitCase& c = GetParam();
  answerByCommand(port_, c.answers);
  printer_.setPrinterType(0, 9);  // a type held before must not survive
  printer_.portDescr = IString("old");

  EXPECT_EQ(printer_.bidiInitialize(c.assumeCapable), c.result);
  EXPECT_EQ(zotest::sentOf(port_), c.sent);
  EXPECT_EQ(printer_.printerType, c.type);
  EXPECT_EQ(printer_.printerSubtype, c.subtype);
  EXPECT_EQ(printer_.protocolName, IString(c.protocol));
  EXPECT_EQ(printer_.protocolKind, c.kind);
  EXPECT_EQ(printer_.getPortDescr(), IString(c.portDescr));
  EXPECT_EQ(printer_.bidiInitialized, 1u);
  EXPECT_EQ(printer_.getPrtQueryType(), 5u);
  EXPECT_EQ(sleeps_.sleeps().size(), c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(Ports, Initialisation, ::testing::ValuesIn(initCases()),
                         zotest::CaseName());

// Records which of its own operations bidiInitialize reached, to show that it calls
// them through virtual dispatch; each override answers without the printer.
class StepRecorder : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  std::vector<std::string> steps;
  std::uint32_t bidiQueryCaps(BIDICAPABILITIES* record, const int assume) override {
    steps.push_back("bidiQueryCaps" + std::to_string(assume));
    caps.bidiEnabled = 1;
    caps.protCnvPresent = 1;
    caps.ownProtCnv = 1;
    *record = caps;
    return 0;
  }
  std::uint32_t bidiGetPrinterType(std::uint32_t* type, std::uint32_t* subtype) override {
    steps.push_back("bidiGetPrinterType");
    *type = 1;
    *subtype = 6;
    return 0;
  }
  void setPrinterType(const std::uint32_t type, const std::uint32_t subtype) override {
    steps.push_back("setPrinterType" + std::to_string(type) + "/" + std::to_string(subtype));
    TestPrinter::setPrinterType(type, subtype);
  }
  std::uint32_t bidiGetPortDescr(IString* descr) override {
    steps.push_back("bidiGetPortDescr");
    *descr = IString("from override");
    return 0;
  }
};

TEST_F(Capabilities, InitialisationCallsEachStepThroughVirtualDispatch) {
  StepRecorder printer(IString(port_.server().c_str()), IString(port_.port().c_str()),
                       ZoPrtObj::netAccessNone, 0);
  EXPECT_EQ(printer.bidiInitialize(1), 0u);
  EXPECT_EQ(printer.steps, (std::vector<std::string>{"bidiQueryCaps1", "bidiGetPrinterType",
                                                     "setPrinterType1/6", "bidiGetPortDescr"}));
  EXPECT_EQ(printer.getPortDescr(), IString("from override"));
  EXPECT_EQ(port_->requestCount(), 0u);
}

// bidiQueryCaps asks the converter through virtual dispatch too.
class ConverterOverride : public TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  int calls = 0;
  std::uint32_t bidiGetProtCnvInfo(PROTCNVINFO* info) override {
    ++calls;
    info->cnvLevel = 3;
    info->protocolName = IString("VUDARE");
    return 0;
  }
};

TEST_F(Capabilities, ConverterIsAskedThroughVirtualDispatch) {
  ConverterOverride printer(IString(port_.server().c_str()), IString(port_.port().c_str()),
                            ZoPrtObj::netAccessNone, 0);
  ZoPrtObj::BIDICAPABILITIES record;
  EXPECT_EQ(printer.bidiQueryCaps(&record, 1), 0u);
  EXPECT_EQ(printer.calls, 1);
  EXPECT_EQ(record.ownProtCnv, 1);
  EXPECT_EQ(port_->requestCount(), 0u);
}

// --- Printer type, port description, reset ---

struct TypeCase {
  const char* name;
  friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
  zotest::ScriptedAnswer answer;
  std::uint32_t result;
  std::uint32_t type;
  std::uint32_t subtype;
};

class PrinterTypeQuery : public Capabilities, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PrinterTypeQuery, ReadsTwoNumbers) {
  const TypeCase& c = GetParam();
  port_->push(c.answer);
  printer_.setPrtQueryType(6);
  printer_.setPrinterType(0, 0);
  std::uint32_t type = 0x1234;
  std::uint32_t subtype = 0x1234;
  EXPECT_EQ(printer_.bidiGetPrinterType(&type, &subtype), c.result);
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(subtype, c.subtype);
  EXPECT_EQ(zotest::sentOf(port_), (std::vector<Sent>{{kType, 6}}));
  EXPECT_TRUE(port_->requests()[0].request.empty());
  EXPECT_EQ(printer_.printerType, 0u);  // the object's own type is not changed
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PrinterTypeQuery,
    ::testing::ValuesIn(std::vector<TypeCase>{
        {"TypeAndSubtype", zotest::reply(zotest::typeReply(1, 7)), 0, 1, 7},
        {"LittleEndian", zotest::reply({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88}), 0,
         0x04030201, 0x88070605},
        {"LongerReply", zotest::reply({0, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0}), 0, 0, 4},
        // Only whole numbers are read; a missing one is undetermined.
        {"OnlyType", zotest::reply(zotest::u32le(1)), 0, 1, 0xFFFFFFFF},
        {"SevenBytes", zotest::reply({1, 0, 0, 0, 7, 0, 0}), 0, 1, 0xFFFFFFFF},
        {"Empty", zotest::reply({}), 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {"Fails", zotest::failure(5), 5, 0xFFFFFFFF, 0xFFFFFFFF},
    }),
    zotest::CaseName());

struct DescrCase {
  const char* name;
  friend void PrintTo(const DescrCase& c, std::ostream* os) { *os << c.name; }
  zotest::ScriptedAnswer answer;
  std::uint32_t result;
  std::string descr;
};

class PortDescription : public Capabilities, public ::testing::WithParamInterface<DescrCase> {};

TEST_P(PortDescription, IsTheTextUpToTheFirstZero) {
  const DescrCase& c = GetParam();
  port_->push(c.answer);
  IString descr("previous");
  EXPECT_EQ(printer_.bidiGetPortDescr(&descr), c.result);
  EXPECT_EQ(descr, IString(std::string_view(c.descr)));
  EXPECT_EQ(zotest::sentOf(port_), (std::vector<Sent>{{kDescr, 5}}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PortDescription,
    ::testing::ValuesIn(std::vector<DescrCase>{
        {"Terminated", zotest::reply(zotest::textReply("Network port 7")), 0, "Network port 7"},
        {"StopsAtFirstZero", zotest::reply({'a', 'b', 0, 'c', 0}), 0, "ab"},
        // No zero inside the reply: the text ends with the reply, never beyond it.
        {"Unterminated", zotest::reply(zotest::textReply("abc", false)), 0, "abc"},
        {"ZeroLength", zotest::reply({}), 0, ""},
        {"LeadingZero", zotest::reply({0, 'x'}), 0, ""},
        {"Fails", zotest::failure(5), 5, ""},
    }),
    zotest::CaseName());

TEST_F(Capabilities, PowerOnResetSendsOneByteAndPassesTheResult) {
  port_->push(zotest::reply({9, 9}));
  port_->push(zotest::failure(33));
  printer_.setPrtQueryType(4);
  EXPECT_EQ(printer_.bidiPORPrinter(), 0u);
  EXPECT_EQ(printer_.bidiPORPrinter(), 33u);
  const auto sent = port_->requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.command, 0x9031u);
    EXPECT_EQ(r.type, 4u);
    EXPECT_FALSE(r.isSet);  // a query, not a set
    EXPECT_EQ(r.request, (Bytes{0x01}));
  }
}

TEST_F(Capabilities, QueryThreadFunctionDoesNothing) {
  printer_.bidiQueryThreadFunc(IWindowHandle());
  EXPECT_EQ(port_->requestCount(), 0u);
}

}  // namespace
