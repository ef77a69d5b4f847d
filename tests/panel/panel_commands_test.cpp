// The operator panel and printer-variable commands: what goes on the wire, how each
// reply is judged, and the panel text.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "panel_test_support.hpp"
#include "support/alloc_injector.hpp"

namespace {

using namespace paneltest;
using zotest::failure;
using zotest::reply;

using Action = std::function<std::uint32_t(PanelPrinter&)>;

std::uint32_t queryData(PanelPrinter& p) {
  ZoPrtObj::OPPANELDATA panel;
  return p.bidiROPQueryData(&panel);
}
std::uint32_t queryAlert(PanelPrinter& p) {
  ZoPrtObj::OPPANELDATA panel;
  return p.bidiROPQueryAlert(0x12345678, &panel);
}
std::uint32_t queryLock(PanelPrinter& p) {
  int locked = 0;
  return p.bidiROPQueryLock(&locked);
}

// ---------------------------------------------------------------------------------------
// Request bytes: each command goes out through the query path (never bidiSet) with the
// object's query type and exactly these bytes.

struct RequestCase {
  const char* name;
  Action action;
  std::uint32_t command;
  Bytes request;
};
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

const std::vector<RequestCase> kRequestCases = {
    {"Continue", [](PanelPrinter& p) { return p.bidiROPContinue(); }, 0x9057, {0x00, 0xB0}},
    {"Reset", [](PanelPrinter& p) { return p.bidiROPReset(); }, 0x9057, {0x00, 0xB1}},
    {"Button5", [](PanelPrinter& p) { return p.bidiROPPushButton(5); }, 0x9040, {0x00, 0x00, 0x05}},
    // Only the low eight bits of the button go out: catches a code sent whole or clamped.
    {"ButtonAbove255",
     [](PanelPrinter& p) { return p.bidiROPPushButton(0x134); },
     0x9040,
     {0x00, 0x00, 0x34}},
    {"ButtonHighBitsOnly",
     [](PanelPrinter& p) { return p.bidiROPPushButton(0xFFFFFF00u); },
     0x9040,
     {0x00, 0x00, 0x00}},
    {"DisplayText", queryData, 0x9043, {}},
    // The alert number goes out least significant byte first.
    {"PanelAlert", queryAlert, 0x801D, {0x78, 0x56, 0x34, 0x12}},
    // Any non-zero lock argument sends the value byte 1.
    {"Lock1", [](PanelPrinter& p) { return p.bidiROPSetLock(1); }, 0x904F, {0x00, 0x4D, 0x01}},
    {"Lock5", [](PanelPrinter& p) { return p.bidiROPSetLock(5); }, 0x904F, {0x00, 0x4D, 0x01}},
    {"LockMinus1",
     [](PanelPrinter& p) { return p.bidiROPSetLock(-1); },
     0x904F,
     {0x00, 0x4D, 0x01}},
    {"LockBit8",
     [](PanelPrinter& p) { return p.bidiROPSetLock(0x100); },
     0x904F,
     {0x00, 0x4D, 0x01}},
    {"Unlock", [](PanelPrinter& p) { return p.bidiROPSetLock(0); }, 0x904F, {0x00, 0x4D, 0x00}},
    {"QueryLock", queryLock, 0x904E, {0x00, 0x4D}},
    // Identifiers go out high byte first, unswapped.
    {"ReadVariable",
     [](PanelPrinter& p) { return readAndRelease(p, 0x0030); },
     0x904E,
     {0x00, 0x30}},
    {"ReadVariableHighByte",
     [](PanelPrinter& p) { return readAndRelease(p, 0x0141); },
     0x904E,
     {0x01, 0x41}},
    {"SetVariable",
     [](PanelPrinter& p) {
       return setBytes(p, 0x0030, {0x01, 0x02});
     },
     0x904F,
     {0x00, 0x30, 0x01, 0x02}},
    // A zero-length set is the identifier alone.
    {"SetVariableEmpty",
     [](PanelPrinter& p) { return setBytes(p, 0x0142, {}); },
     0x904F,
     {0x01, 0x42}},
};

class RequestBytes : public ScriptedPrinterTest,
                     public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, AreSentExactlyOnceAsAQuery) {
  const RequestCase& c = GetParam();
  printer.setPrtQueryType(7);
  c.action(printer);
  const auto requests = port->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].isSet);
  EXPECT_EQ(requests[0].type, 7u);
  EXPECT_EQ(requests[0].command, c.command);
  EXPECT_EQ(requests[0].request, c.request);
}

INSTANTIATE_TEST_SUITE_P(Panel, RequestBytes, ::testing::ValuesIn(kRequestCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------
// Reply checks: the echo (or 00 00) that each command expects.

struct ReplyCase {
  const char* name;
  Action action;
  Bytes reply;
  std::uint32_t expected;
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

const Action continueAction = [](PanelPrinter& p) { return p.bidiROPContinue(); };
const Action resetAction = [](PanelPrinter& p) { return p.bidiROPReset(); };
const Action buttonAction = [](PanelPrinter& p) { return p.bidiROPPushButton(3); };
const Action lockAction = [](PanelPrinter& p) { return p.bidiROPSetLock(1); };
const Action readAction = [](PanelPrinter& p) { return readAndRelease(p, 0x0031); };
const Action setAction = [](PanelPrinter& p) { return setBytes(p, 0x0031, {0x07}); };

const std::vector<ReplyCase> kReplyCases = {
    {"ContinueEchoed", continueAction, {0x00, 0xB0}, 0},
    {"ContinueEchoedWithMore", continueAction, {0x00, 0xB0, 0x55}, 0},
    // Continue answered with Reset's echo: catches a check of the first byte only.
    {"ContinueAnsweredAsReset", continueAction, {0x00, 0xB1}, 1},
    {"ContinueFirstByteWrong", continueAction, {0x01, 0xB0}, 1},
    {"ContinueOneByte", continueAction, {0x00}, 1},
    {"ContinueEmpty", continueAction, {}, 1},
    {"ResetEchoed", resetAction, {0x00, 0xB1}, 0},
    {"ResetAnsweredAsContinue", resetAction, {0x00, 0xB0}, 1},
    {"ResetOneByte", resetAction, {0x00}, 1},
    {"ButtonAccepted", buttonAction, {0x00, 0x00}, 0},
    // The button reply is not an echo: 00 00 03 is accepted, 00 03 is not.
    {"ButtonAcceptedWithMore", buttonAction, {0x00, 0x00, 0x03}, 0},
    {"ButtonSecondByteSet", buttonAction, {0x00, 0x03}, 1},
    {"ButtonFirstByteSet", buttonAction, {0x01, 0x00}, 1},
    {"ButtonOneByte", buttonAction, {0x00}, 1},
    {"ButtonEmpty", buttonAction, {}, 1},
    {"LockEchoed", lockAction, {0x00, 0x4D}, 0},
    {"LockOtherIdentifier", lockAction, {0x00, 0x4E}, 1},
    {"LockOneByte", lockAction, {0x00}, 1},
    {"ReadEchoed", readAction, {0x00, 0x31, 0x01}, 0},
    {"ReadEchoedEmptyValue", readAction, {0x00, 0x31}, 0},
    // Swapped identifier bytes: catches an echo compared after a byte swap.
    {"ReadSwappedEcho", readAction, {0x31, 0x00, 0x01}, 1},
    {"ReadOtherIdentifier", readAction, {0x00, 0x30, 0x01}, 1},
    {"ReadOneByte", readAction, {0x00}, 1},
    {"ReadEmpty", readAction, {}, 1},
    {"SetEchoed", setAction, {0x00, 0x31}, 0},
    {"SetEchoedWithMore", setAction, {0x00, 0x31, 0xEE, 0xEE}, 0},
    {"SetOtherIdentifier", setAction, {0x01, 0x31}, 1},
    {"SetOneByte", setAction, {0x00}, 1},
    {"SetEmpty", setAction, {}, 1},
};

class ReplyCheck : public ScriptedPrinterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyCheck, GivesTheResult) {
  const ReplyCase& c = GetParam();
  port->push(reply(c.reply));
  EXPECT_EQ(c.action(printer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Panel, ReplyCheck, ::testing::ValuesIn(kReplyCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------
// Transport failures: the panel commands pass the transport's code on, the variable
// operations (and the lock, which goes through them) turn every one into 1.

struct FailureOp {
  const char* name;
  Action action;
  bool passesCodeOn;
  // Which allocation of the operation is the transport's scratch block.
  std::size_t scratchAllocation;
};
void PrintTo(const FailureOp& c, std::ostream* out) { *out << c.name; }

const std::vector<FailureOp> kFailureOps = {
    {"Continue", continueAction, true, 0}, {"Reset", resetAction, true, 0},
    {"Button", buttonAction, true, 0},     {"DisplayText", queryData, true, 0},
    {"PanelAlert", queryAlert, true, 0},   {"SetLock", lockAction, false, 1},
    {"QueryLock", queryLock, false, 0},    {"ReadVariable", readAction, false, 0},
    {"SetVariable", setAction, false, 1},
};

// 8 is the transport's own code for no memory, reached by failing its scratch block.
const std::vector<std::uint32_t> kTransportCodes = {5, 50, 8, 16445, 0x12345678};

class TransportFailure
    : public ScriptedPrinterTest,
      public ::testing::WithParamInterface<std::tuple<FailureOp, std::uint32_t>> {};

TEST_P(TransportFailure, IsPassedOnOrBecomesOne) {
  const auto& [op, code] = GetParam();
  std::uint32_t result = 0;
  if (code == 8) {
    zotest::FailAllocation fail(op.scratchAllocation);
    result = op.action(printer);
    EXPECT_TRUE(fail.fired());
  } else {
    port->push(failure(code));
    result = op.action(printer);
  }
  EXPECT_EQ(result, op.passesCodeOn ? code : 1u);
}

INSTANTIATE_TEST_SUITE_P(Panel, TransportFailure,
                         ::testing::Combine(::testing::ValuesIn(kFailureOps),
                                            ::testing::ValuesIn(kTransportCodes)),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).name) + "_" +
                                  std::to_string(std::get<1>(testInfo.param));
                         });

// A failed repeated request (the reply was too big for the first buffer) is a transport
// failure like any other.
TEST_F(ScriptedPrinterTest, FailedRepeatedRequestBecomesOneForAVariable) {
  zotest::ScriptedAnswer tooSmall = failure(234);
  tooSmall.reportedSize = 5000;
  port->push({tooSmall, failure(31)});
  void* value = nullptr;
  std::uint32_t length = 99;
  unsigned char id[2] = {0x00, 0x30};
  EXPECT_EQ(printer.bidiReadOMVar(id, &value, &length), 1u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(length, 0u);
}

// ---------------------------------------------------------------------------------------
// Reading a variable hands the reply over, also when it fails the echo check.

TEST_F(ScriptedPrinterTest, ReadHandsOverTheWholeReply) {
  port->push(reply({0x00, 0x30, 0x01, 0x02}));
  unsigned char id[2] = {0x00, 0x30};
  void* value = nullptr;
  std::uint32_t length = 0;
  ASSERT_EQ(printer.bidiReadOMVar(id, &value, &length), 0u);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(value), static_cast<std::uint8_t*>(value) + length),
            (Bytes{0x00, 0x30, 0x01, 0x02}));
  ::operator delete(value);
}

TEST_F(ScriptedPrinterTest, ReadHandsOverAReplyThatFailsTheEcho) {
  // Catches a refused reply that is released (or leaked) instead of handed over.
  port->push(reply({0x00, 0x99, 0xAB}));
  unsigned char id[2] = {0x00, 0x30};
  void* value = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(printer.bidiReadOMVar(id, &value, &length), 1u);
  ASSERT_NE(value, nullptr);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(static_cast<std::uint8_t*>(value)[2], 0xAB);
  ::operator delete(value);
}

TEST_F(ScriptedPrinterTest, ReadHandsOverAOneByteReply) {
  port->push(reply({0x00}));
  unsigned char id[2] = {0x00, 0x30};
  void* value = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(printer.bidiReadOMVar(id, &value, &length), 1u);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(length, 1u);
  ::operator delete(value);
}

TEST_F(ScriptedPrinterTest, ReadAfterTransportFailureLeavesNoReply) {
  port->push(failure(5));
  unsigned char id[2] = {0x00, 0x30};
  void* value = reinterpret_cast<void*>(0x1);
  std::uint32_t length = 77;
  EXPECT_EQ(printer.bidiReadOMVar(id, &value, &length), 1u);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(length, 0u);
}

// ---------------------------------------------------------------------------------------
// No memory for the set request block: -1, and nothing is sent.

TEST_F(ScriptedPrinterTest, SetWithoutMemoryForTheRequestSendsNothing) {
  std::uint32_t result = 0;
  {
    zotest::FailAllocation fail(0);
    result = setBytes(printer, 0x0030, {0x01, 0x02});
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(result, 0xFFFFFFFFu);
  EXPECT_EQ(port->requestCount(), 0u);
}

TEST_F(ScriptedPrinterTest, LockWithoutMemoryForTheRequestSendsNothing) {
  std::uint32_t result = 0;
  {
    zotest::FailAllocation fail(0);
    result = printer.bidiROPSetLock(1);
  }
  EXPECT_EQ(result, 0xFFFFFFFFu);
  EXPECT_EQ(port->requestCount(), 0u);
}

// A value length whose request block length would wrap around is no memory, not a
// two-byte request.
TEST_F(ScriptedPrinterTest, SetWithAWrappingLengthSendsNothing) {
  unsigned char id[2] = {0x00, 0x30};
  unsigned char value = 0;
  EXPECT_EQ(printer.bidiSetOMVar(id, &value, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(port->requestCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// The lock as read back.

struct LockCase {
  const char* name;
  zotest::ScriptedAnswer answer;
  std::uint32_t expected;
  int locked;  // kUntouched: *locked keeps its value
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

constexpr int kUntouched = -7;

const std::vector<LockCase> kLockCases = {
    {"Locked", reply({0x00, 0x4D, 0x01}), 0, 1},
    {"Unlocked", reply({0x00, 0x4D, 0x00}), 0, 0},
    // Any non-zero value byte is locked: catches a comparison with 1.
    {"OtherNonZero", reply({0x00, 0x4D, 0x80}), 0, 1},
    {"MoreBytes", reply({0x00, 0x4D, 0x00, 0x01}), 0, 0},
    // An echo without a value byte does not tell the lock: catches a read of byte 2
    // outside the reply.
    {"NoValueByte", reply({0x00, 0x4D}), 1, kUntouched},
    {"OtherIdentifier", reply({0x00, 0x4E, 0x01}), 1, kUntouched},
    {"Empty", reply({}), 1, kUntouched},
    {"TransportFailure", failure(5), 1, kUntouched},
};

class LockRead : public ScriptedPrinterTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockRead, ReportsTheValueByte) {
  const LockCase& c = GetParam();
  port->push(c.answer);
  int locked = kUntouched;
  EXPECT_EQ(printer.bidiROPQueryLock(&locked), c.expected);
  EXPECT_EQ(locked, c.locked);
}

INSTANTIATE_TEST_SUITE_P(Panel, LockRead, ::testing::ValuesIn(kLockCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---------------------------------------------------------------------------------------
// The panel text, through the display query and through a panel alert.

Bytes panelAlert(const Bytes& text) {
  Bytes bytes;
  zotest::appendU32le(bytes, 0xD001);
  zotest::appendU32le(bytes, 0);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// 80 bytes with blanks and NUL bytes among the characters.
Bytes eightyBytes() {
  Bytes text;
  for (int i = 0; i < 80; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>('A' + i % 26);
    if (i % 7 == 3) c = 0x00;
    if (i % 11 == 5) c = ' ';
    text.push_back(c);
  }
  text[79] = 0x00;  // a NUL last: catches a text ended at a terminator
  return text;
}

Bytes blanks(std::size_t n) { return Bytes(n, ' '); }

Bytes firstBytes(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TextCase {
  const char* name;
  std::uint32_t columns;
  std::uint32_t rows;
  Bytes reply;
  Bytes expected;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

const std::vector<TextCase> kTextCases = {
    // Every byte kept as sent: catches a text cut at the first NUL or stripped of blanks.
    {"FullPanel", 20, 4, eightyBytes(), eightyBytes()},
    {"LongerReplyIsCut", 20, 4, concat(eightyBytes(), bytesOf("EXTRA")), eightyBytes()},
    // A short reply is padded with blanks: the decode must not read past the reply.
    {"ShortReply", 20, 4, bytesOf("READY"), concat(bytesOf("READY"), blanks(75))},
    {"OneByteShort", 20, 4, firstBytes(eightyBytes(), 79),
     concat(firstBytes(eightyBytes(), 79), blanks(1))},
    {"EmptyReply", 20, 4, {}, blanks(80)},
    {"ZeroGeometry", 0, 0, eightyBytes(), {}},
    {"ZeroRows", 20, 0, eightyBytes(), {}},
    {"ZeroColumns", 0, 4, eightyBytes(), {}},
    {"OtherGeometry", 16, 2, eightyBytes(), firstBytes(eightyBytes(), 32)},
};

class PanelText : public ScriptedPrinterTest,
                  public ::testing::WithParamInterface<std::tuple<TextCase, bool>> {};

TEST_P(PanelText, HoldsColumnsTimesRowsBytes) {
  const auto& [c, viaAlert] = GetParam();
  printer.panelData.columns = c.columns;
  printer.panelData.rows = c.rows;
  port->push(reply(viaAlert ? panelAlert(c.reply) : c.reply));
  ZoPrtObj::OPPANELDATA panel;
  panel.columns = 99;
  panel.text = IString("old");
  const std::uint32_t result =
      viaAlert ? printer.bidiROPQueryAlert(1, &panel) : printer.bidiROPQueryData(&panel);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(panel.columns, c.columns);
  EXPECT_EQ(panel.rows, c.rows);
  EXPECT_EQ(Bytes(panel.text.data(), panel.text.data() + panel.text.length()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelText,
                         ::testing::Combine(::testing::ValuesIn(kTextCases), ::testing::Bool()),
                         [](const auto& testInfo) {
                           return std::string(std::get<0>(testInfo.param).name) +
                                  (std::get<1>(testInfo.param) ? "_Alert" : "_Display");
                         });

// initToZero leaves a 0 x 0 panel, whose text is empty.
TEST_F(ScriptedPrinterTest, PanelTextIsEmptyAfterInitToZero) {
  printer.initToZero();
  port->push(reply(eightyBytes()));
  ZoPrtObj::OPPANELDATA panel;
  panel.text = IString("old");
  ASSERT_EQ(printer.bidiROPQueryData(&panel), 0u);
  EXPECT_TRUE(panel.text.isEmpty());
}

TEST_F(ScriptedPrinterTest, DisplayRecordUntouchedOnTransportFailure) {
  port->push(failure(5));
  ZoPrtObj::OPPANELDATA panel;
  panel.columns = 3;
  panel.text = IString("old");
  EXPECT_EQ(printer.bidiROPQueryData(&panel), 5u);
  EXPECT_EQ(panel.columns, 3u);
  EXPECT_EQ(panel.text, "old");
}

// ---------------------------------------------------------------------------------------
// Panel alerts of another kind, and null records.

struct AlertCase {
  const char* name;
  Bytes reply;
  std::uint32_t expected;
};
void PrintTo(const AlertCase& c, std::ostream* out) { *out << c.name; }

Bytes header(std::uint32_t kind, std::uint32_t second) {
  Bytes bytes;
  zotest::appendU32le(bytes, kind);
  zotest::appendU32le(bytes, second);
  return bytes;
}

const std::vector<AlertCase> kAlertCases = {
    {"PanelAlert", concat(header(0xD001, 0), bytesOf("TEXT")), 0},
    // A job-statistics alert.
    {"JobStatisticsAlert", concat(header(0xD002, 0), bytesOf("TEXT")), 211},
    {"SecondWordNotZero", concat(header(0xD001, 1), bytesOf("TEXT")), 211},
    {"SecondWordHighByte", concat(header(0xD001, 0x01000000), bytesOf("TEXT")), 211},
    // The kind read big-endian would be 0x01D00000: catches the wrong byte order.
    {"KindBigEndian", concat(Bytes{0x00, 0x00, 0xD0, 0x01}, Bytes(4, 0)), 211},
    {"KindHighBitsSet", concat(header(0x1D001, 0), bytesOf("TEXT")), 211},
    // Too short to hold the header: catches a header read past the reply.
    {"SevenBytes", Bytes{0x01, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00}, 211},
    {"Empty", {}, 211},
    {"HeaderOnly", header(0xD001, 0), 0},
};

class AlertKind : public ScriptedPrinterTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertKind, IsCheckedBeforeAnythingIsDecoded) {
  const AlertCase& c = GetParam();
  port->push(reply(c.reply));
  ZoPrtObj::OPPANELDATA panel;
  panel.columns = 99;
  panel.text = IString("old");
  EXPECT_EQ(printer.bidiROPQueryAlert(7, &panel), c.expected);
  if (c.expected != 0) {
    EXPECT_EQ(panel.columns, 99u);
    EXPECT_EQ(panel.text, "old");
  } else {
    EXPECT_EQ(panel.text.length(), 80u);
  }
}

INSTANTIATE_TEST_SUITE_P(Panel, AlertKind, ::testing::ValuesIn(kAlertCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ScriptedPrinterTest, NullRecordIsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(printer.bidiROPQueryData(nullptr), 234u);
  EXPECT_EQ(printer.bidiROPQueryAlert(1, nullptr), 234u);
  EXPECT_EQ(port->requestCount(), 0u);
}

// ---------------------------------------------------------------------------------------
// The operations reach the object's own lock, variable and decode operations through
// virtual dispatch, so that a derived class can replace them.

class OverridingPrinter : public PanelPrinter {
 public:
  using PanelPrinter::PanelPrinter;

  std::uint32_t bidiSetOMVar(unsigned char* id, void* data, const std::uint32_t length) override {
    setId = Bytes(id, id + 2);
    setValue = Bytes(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + length);
    return 0;
  }
  std::uint32_t bidiReadOMVar(unsigned char* id, void** value, std::uint32_t* length) override {
    readId = Bytes(id, id + 2);
    auto* block = static_cast<std::uint8_t*>(zoPrtObjNew(3));
    block[0] = id[0];
    block[1] = id[1];
    block[2] = 1;
    *value = block;
    *length = 3;
    return 0;
  }
  void parseROPData(void* data, OPPANELDATA* panel) override {
    ++decodes;
    PanelPrinter::parseROPData(data, panel);
  }

  Bytes setId, setValue, readId;
  int decodes = 0;
};

TEST(PanelDispatch, LockAndTextGoThroughTheObjectsOwnOperations) {
  zotest::ScriptedPort port;
  OverridingPrinter printer(IString(port.server().c_str()), IString(port.port().c_str()),
                            ZoPrtObj::netAccessNone, 0);
  EXPECT_EQ(printer.bidiROPSetLock(9), 0u);
  EXPECT_EQ(printer.setId, (Bytes{0x00, 0x4D}));
  EXPECT_EQ(printer.setValue, (Bytes{0x01}));

  int locked = 0;
  EXPECT_EQ(printer.bidiROPQueryLock(&locked), 0u);
  EXPECT_EQ(printer.readId, (Bytes{0x00, 0x4D}));
  EXPECT_EQ(locked, 1);

  port->push({reply(bytesOf("PANEL")), reply(panelAlert(bytesOf("ALERT")))});
  ZoPrtObj::OPPANELDATA panel;
  EXPECT_EQ(printer.bidiROPQueryData(&panel), 0u);
  EXPECT_EQ(printer.bidiROPQueryAlert(1, &panel), 0u);
  EXPECT_EQ(printer.decodes, 2);
  EXPECT_EQ(port->requestCount(), 2u);
}

}  // namespace
