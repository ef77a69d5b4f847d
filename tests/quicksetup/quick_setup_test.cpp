// Quick-setup transfers end to end on a scripted printer: the events and their order,
// the files they leave, and the faults they must not turn into lost settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <zoprtobj/zoprtobj.hpp>

#include "quicksetup/setup_file.hpp"
#include "support/alloc_injector.hpp"
#include "transfer_support.hpp"

namespace {

// Test cases print as their names, in test output and in ctest's test names.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

using namespace std::chrono_literals;
using zoqs::Bytes;
using zoqs::Event;
using zoqs::Events;
using zoqs::kEnd;

constexpr std::uint32_t kBidi = 0;     // protocolKind 1, ColOMVars
constexpr std::uint32_t kAugbidi = 1;  // protocolKind 2, AugOMVars

struct ListOf {
  const ZoPrtObj::OMVARIABLE* list;
  unsigned count;
  const char* protocol;
};
ListOf listOf(std::uint32_t type) {
  if (type == kBidi) return {ColOMVars, 70, "BIDI"};
  return {AugOMVars, 74, "AUGBIDI"};
}

// A receive trace of `count` variables with a progress event after each 1-based
// variable number in `progressAfter`, ended by (10, 0).
Events receiveTrace(unsigned count, const std::vector<unsigned>& progressAfter) {
  Events trace;
  unsigned n = 1;
  for (unsigned i = 0; i < count; ++i) {
    trace.push_back(zoqs::read(i));
    if (std::find(progressAfter.begin(), progressAfter.end(), i + 1) != progressAfter.end())
      trace.push_back(zoqs::progress(n++));
  }
  trace.push_back(kEnd);
  return trace;
}

std::vector<unsigned> every(unsigned first, unsigned stride, unsigned last) {
  std::vector<unsigned> out;
  for (unsigned v = first; v <= last; v += stride) out.push_back(v);
  return out;
}

struct Outcome {
  std::uint32_t result = 0;
  std::uint32_t progressCount = 0xDEADBEEF;
  Events trace;
  std::vector<std::uint32_t> details;  // the extra values of the error events
};

class TransferTest : public ::testing::Test {
 protected:
  std::unique_ptr<zoqs::TestPrinter> makePrinter(std::uint32_t type) {
    auto printer = std::make_unique<zoqs::TestPrinter>(port, type);
    printer->traceTo(window.handle());
    return printer;
  }

  // Runs a transfer on its worker and collects its whole trace.
  Outcome run(zoqs::TestPrinter& printer, bool receive, const std::string& file, unsigned step,
              ZoThreadControl* control = nullptr) {
    Outcome out;
    const IString name(file.c_str());
    out.result = receive ? printer.bidiQuickSetupReceive(name, window.handle(), &out.progressCount,
                                                         control, step)
                         : printer.bidiQuickSetupSend(name, window.handle(), &out.progressCount,
                                                      control, step);
    if (out.result == 0) {
      bool badEvent = false;
      std::optional<Events> trace =
          zoqs::collectTrace(window, &printer, 60s, &badEvent, &out.details);
      EXPECT_TRUE(trace.has_value()) << "the transfer did not end in time";
      EXPECT_FALSE(badEvent) << "an event without the printer object as data, or extra != 0";
      if (trace) out.trace = *trace;
    }
    return out;
  }
  Outcome receive(zoqs::TestPrinter& printer, const std::string& file, unsigned step = 1,
                  ZoThreadControl* control = nullptr) {
    return run(printer, true, file, step, control);
  }
  Outcome send(zoqs::TestPrinter& printer, const std::string& file, unsigned step = 1,
               ZoThreadControl* control = nullptr) {
    return run(printer, false, file, step, control);
  }

  // No event at all reaches the window within a short time (the worker was not started).
  bool windowStaysQuiet() { return !window.waitEvent(200ms).has_value(); }

  zotest::ScriptedPort port;
  zoqs::VariableTable table{port.backend()};
  zoqs::TempFolder folder;
  IWindow window;
};

// --- Progress of a receive ------------------------------------------------------------

struct ReceiveProgressCase {
  const char* name;
  std::uint32_t type;
  unsigned step;
  std::uint32_t progressCount;
  std::vector<unsigned> progressAfter;  // 1-based variable numbers
};

class ReceiveProgressTest : public TransferTest,
                            public ::testing::WithParamInterface<ReceiveProgressCase> {};

// Catches progress posted at the wrong variables, a wrong announced count, and a
// missing or misplaced end event.
TEST_P(ReceiveProgressTest, PostsProgressAfterTheRightVariables) {
  const ReceiveProgressCase& c = GetParam();
  const ListOf list = listOf(c.type);
  table.fill(list.list, list.count);
  auto printer = makePrinter(c.type);
  const std::string file = folder.file("setup.dat");

  Outcome out = receive(*printer, file, c.step);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.progressCount, c.progressCount);
  EXPECT_EQ(out.trace, receiveTrace(list.count, c.progressAfter));
  EXPECT_EQ(zoqs::readFile(file),
            zoqs::setupFile(list.protocol, list.list, list.count, table.snapshot()));
}

const ReceiveProgressCase kReceiveProgressCases[] = {
    {"Step1", kBidi, 1, 70, every(1, 1, 70)},
    {"Step10", kBidi, 10, 7, {1, 11, 21, 31, 41, 51, 61}},
    // 70 / 3 rounds down to 23, but progress follows variables 1, 4, ..., 70: 24 events.
    {"Step3PostsOneMoreThanAnnounced", kBidi, 3, 23, every(1, 3, 70)},
    {"Step70", kBidi, 70, 1, {1}},
    {"StepLargerThanTheList", kBidi, 100, 0, {1}},
    {"AugbidiStep10", kAugbidi, 10, 7, {1, 11, 21, 31, 41, 51, 61, 71}},
    // A step of 0 counts as 1: no division by zero, one event per variable.
    {"Step0CountsAsOne", kBidi, 0, 70, every(1, 1, 70)},
    {"AugbidiStep0", kAugbidi, 0, 74, every(1, 1, 74)},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveProgressTest, ::testing::ValuesIn(kReceiveProgressCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(ReceiveProgressTable, Step3PostsTwentyFourEvents) { EXPECT_EQ(every(1, 3, 70).size(), 24u); }

// --- Progress of a send ---------------------------------------------------------------

struct SendProgressCase {
  const char* name;
  unsigned step;
  std::uint32_t progressCount;
  std::vector<unsigned> progressAfter;  // 1-based record numbers
};

class SendProgressTest : public TransferTest,
                         public ::testing::WithParamInterface<SendProgressCase> {};

TEST_P(SendProgressTest, PostsProgressAfterEveryStepRecordsSet) {
  const SendProgressCase& c = GetParam();
  table.fill(ColOMVars, 70);
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
  auto printer = makePrinter(kBidi);

  Outcome out = send(*printer, file, c.step);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.progressCount, c.progressCount);
  Events expected;
  unsigned n = 1;
  for (unsigned i = 0; i < 70; ++i) {
    expected.push_back(zoqs::set(i));
    if (std::find(c.progressAfter.begin(), c.progressAfter.end(), i + 1) != c.progressAfter.end())
      expected.push_back(zoqs::progress(n++));
  }
  expected.push_back(kEnd);
  EXPECT_EQ(out.trace, expected);
}

const SendProgressCase kSendProgressCases[] = {
    {"Step10", 10, 7, {10, 20, 30, 40, 50, 60, 70}},
    {"Step3", 3, 23, every(3, 3, 70)},
    {"Step1", 1, 70, every(1, 1, 70)},
    {"Step0CountsAsOne", 0, 70, every(1, 1, 70)},
};

INSTANTIATE_TEST_SUITE_P(Cases, SendProgressTest, ::testing::ValuesIn(kSendProgressCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- Round trip -----------------------------------------------------------------------

class RoundTripTest : public TransferTest, public ::testing::WithParamInterface<std::uint32_t> {};

// Every variable of the list comes back exactly, values that end in ':', empty ones and
// ones longer than 37 bytes included. Catches a writer that cuts or mangles values and a
// reader that splits records wrongly.
TEST_P(RoundTripTest, ReceiveThenSendRestoresEveryVariable) {
  const ListOf list = listOf(GetParam());
  table.fill(list.list, list.count);
  const auto original = table.snapshot();
  auto printer = makePrinter(GetParam());
  const std::string file = folder.file("setup.dat");

  Outcome received = receive(*printer, file, 10);
  ASSERT_EQ(received.result, 0u);
  ASSERT_EQ(zoqs::transferEvents(received.trace).back(), kEnd);

  for (unsigned i = 0; i < list.count; ++i) table.put(zoqs::idOf(list.list[i]), Bytes{0x99});
  Outcome sent = send(*printer, file, 10);
  ASSERT_EQ(sent.result, 0u);
  for (const Event& e : zoqs::transferEvents(sent.trace)) EXPECT_NE(e.kind, 0x8001) << e;
  std::string difference;
  EXPECT_TRUE(zoqs::sameTable(table.snapshot(), original, &difference)) << difference;

  // The sets went out in list order with the wire layout identifier + value.
  std::vector<zotest::RecordedRequest> sets;
  for (const auto& r : port->requests())
    if (r.command == 0x904F) sets.push_back(r);
  ASSERT_EQ(sets.size(), list.count);
  for (unsigned i = 0; i < list.count; ++i) {
    Bytes expected = {list.list[i].id[0], list.list[i].id[1]};
    const Bytes& value = original.at(zoqs::idOf(list.list[i]));
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(sets[i].request, expected) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RoundTripTest, ::testing::Values(kBidi, kAugbidi),
                         [](const auto& tc) {
                           return std::string(tc.param == kBidi ? "Bidi" : "Augbidi");
                         });

TEST_F(TransferTest, StandardValuesCoverTheHardCases) {
  bool endsInColon = false;
  bool longerThan37 = false;
  bool empty = false;
  for (unsigned i = 0; i < 70; ++i) {
    Bytes v = zoqs::standardValue(i, zoqs::idOf(ColOMVars[i]));
    endsInColon |= !v.empty() && v.back() == ':';
    longerThan37 |= v.size() > 37;
    empty |= v.empty();
  }
  EXPECT_TRUE(endsInColon && longerThan37 && empty);
}

// --- The bytes of a written file ------------------------------------------------------

TEST_F(TransferTest, ReceiveWritesTheHeaderAndTheExampleRecord) {
  table.put(0x0030, {0x01, 0x02});
  auto printer = makePrinter(kBidi);
  const std::string file = folder.file("one.dat");
  ZoPrtObj::OMVARIABLE one[] = {{{0x00, 0x30}}};
  ASSERT_EQ(
      printer->bidiQuickSetupStart(IString(file.c_str()), one, 1, window.handle(), nullptr, 1, 0),
      0u);
  auto trace = zoqs::collectTrace(window, printer.get());
  ASSERT_TRUE(trace);
  EXPECT_EQ(*trace, (Events{zoqs::read(0), zoqs::progress(1), kEnd}));
  EXPECT_EQ(zoqs::readFile(file), (Bytes{'B', 'I', 'D', 'I', 0x00, 0x30, 0x01, 0x02, 0x3A}));
  // The read went out as the identifier, high byte first.
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 0x904Eu);
  EXPECT_EQ(requests[0].request, (Bytes{0x00, 0x30}));
}

TEST_F(TransferTest, AugbidiFileBeginsWithItsProtocolName) {
  table.fill(AugOMVars, 74);
  auto printer = makePrinter(kAugbidi);
  const std::string file = folder.file("setup.dat");
  ASSERT_EQ(receive(*printer, file).result, 0u);
  Bytes bytes = zoqs::readFile(file);
  ASSERT_GE(bytes.size(), 9u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9),
            (Bytes{'A', 'U', 'G', 'B', 'I', 'D', 'I', AugOMVars[0].id[0], AugOMVars[0].id[1]}));
}

// --- Values the reader could not read back --------------------------------------------

struct ColonValueCase {
  const char* name;
  Bytes value;
  bool kept;
};

class ColonValueTest : public TransferTest, public ::testing::WithParamInterface<ColonValueCase> {};

// A value with ':' before its last byte would come back as another value and stray
// variables; the receive must fail at it with (0x8001, 0x18), naming the variable, and
// keep no such file.
TEST_P(ColonValueTest, OnlyValuesThatReadBackAreKept) {
  const ColonValueCase& c = GetParam();
  table.fill(ColOMVars, 70);
  table.put(zoqs::idOf(ColOMVars[5]), c.value);
  const std::string file = folder.file("setup.dat");
  const Bytes earlier = zoqs::bytesOf("BIDI-earlier-file");
  zoqs::writeFile(file, earlier);
  auto printer = makePrinter(kBidi);

  Outcome out = receive(*printer, file);
  ASSERT_EQ(out.result, 0u);
  if (c.kept) {
    EXPECT_EQ(out.trace, receiveTrace(70, every(1, 1, 70)));
    EXPECT_EQ(zoqs::readFile(file), zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
  } else {
    Events expected = receiveTrace(5, every(1, 1, 5));
    expected.pop_back();
    expected.insert(expected.end(), {zoqs::read(5), zoqs::error(0x18), kEnd});
    EXPECT_EQ(out.trace, expected);
    EXPECT_EQ(out.details, std::vector<std::uint32_t>{zoqs::idOf(ColOMVars[5])});
    EXPECT_EQ(zoqs::readFile(file), earlier);
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

const ColonValueCase kColonValueCases[] = {
    {"EndsInOneColon", {'A', ':'}, true},        {"OnlyAColon", {':'}, true},
    {"ColonInside", {'A', ':', 'B'}, false},     {"ColonFirst", {':', 'A'}, false},
    {"EndsInTwoColons", {'A', ':', ':'}, false}, {"TwoColons", {':', ':'}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ColonValueTest, ::testing::ValuesIn(kColonValueCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// An identifier with a ':' byte cannot be read back either (the lists hold none, but
// bidiQuickSetupStart takes any list).
TEST_F(TransferTest, IdentifierWithAColonIsNotKept) {
  table.put(0x0030, {0x01});
  table.put(0x003A, {0x02});
  auto printer = makePrinter(kBidi);
  const std::string file = folder.file("setup.dat");
  ZoPrtObj::OMVARIABLE list[] = {{{0x00, 0x30}}, {{0x00, 0x3A}}};
  ASSERT_EQ(
      printer->bidiQuickSetupStart(IString(file.c_str()), list, 2, window.handle(), nullptr, 1, 0),
      0u);
  std::vector<std::uint32_t> details;
  auto trace = zoqs::collectTrace(window, printer.get(), 60s, nullptr, &details);
  ASSERT_TRUE(trace);
  EXPECT_EQ(*trace,
            (Events{zoqs::read(0), zoqs::progress(1), zoqs::read(1), zoqs::error(0x18), kEnd}));
  EXPECT_EQ(details, std::vector<std::uint32_t>{0x003A});
  EXPECT_TRUE(folder.names().empty());
}

// --- Failed and cancelled receives: the fault sweep -----------------------------------

enum class Fault { failRead, cancel };

struct SweepCase {
  const char* name;
  std::uint32_t type;
  Fault fault;
  bool earlierFile;
};

class ReceiveSweepTest : public TransferTest, public ::testing::WithParamInterface<SweepCase> {};

// At every variable index: a read that fails, or a cancel seen at the check after that
// variable (the last one included, when the file was complete). Each must end with the
// events so far and (10, 0), leave an earlier file byte for byte and mode as it was, and
// leave no file where there was none and no temporary anywhere.
TEST_P(ReceiveSweepTest, LeavesTheEarlierFileAsItWas) {
  const SweepCase& c = GetParam();
  const ListOf list = listOf(c.type);
  table.fill(list.list, list.count);
  auto printer = makePrinter(c.type);
  const std::string file = folder.file("setup.dat");
  // A good file from another printer state, with a mode of its own.
  const Bytes earlier = zoqs::setupFile(list.protocol, list.list, list.count, [&] {
    auto other = table.snapshot();
    for (auto& [id, value] : other) value.push_back(0x42);
    return other;
  }());
  if (c.earlierFile) {
    zoqs::writeFile(file, earlier);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  }

  for (unsigned index = 0; index < list.count; ++index) {
    SCOPED_TRACE("variable index " + std::to_string(index));
    table.resetCounters();
    auto* control = new ZoThreadControl;
    ZoThreadControl::Link link = control->link();
    if (c.fault == Fault::failRead) {
      table.failRead(index);
    } else {
      table.failRead(~0u);
      // Asked on the worker while it reads variable `index`; seen at the check after it.
      table.onRead([&link, index](unsigned read) {
        if (read == index) link.setAction(ZoThreadControl::cancel);
      });
    }

    Outcome out = receive(*printer, file, 1, control);
    ASSERT_EQ(out.result, 0u);
    Events expected;
    for (unsigned i = 0; i < index; ++i)
      expected.insert(expected.end(), {zoqs::read(i), zoqs::progress(i + 1)});
    expected.push_back(zoqs::read(index));
    if (c.fault == Fault::failRead)
      expected.push_back(zoqs::error(0x21));
    else
      expected.push_back(zoqs::progress(index + 1));
    expected.push_back(kEnd);
    ASSERT_EQ(out.trace, expected);
    EXPECT_TRUE(link.waitDestroyed(10s));

    if (c.earlierFile) {
      ASSERT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
      ASSERT_EQ(zoqs::readFile(file), earlier);
      struct stat info {};
      ASSERT_EQ(stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    } else {
      ASSERT_TRUE(folder.names().empty());
    }
    table.onRead(nullptr);
  }
}

const SweepCase kSweepCases[] = {
    {"BidiFailedReadOverEarlierFile", kBidi, Fault::failRead, true},
    {"BidiCancelOverEarlierFile", kBidi, Fault::cancel, true},
    {"AugbidiFailedReadOverEarlierFile", kAugbidi, Fault::failRead, true},
    {"AugbidiCancelOverEarlierFile", kAugbidi, Fault::cancel, true},
    {"BidiFailedReadNoEarlierFile", kBidi, Fault::failRead, false},
    {"BidiCancelNoEarlierFile", kBidi, Fault::cancel, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveSweepTest, ::testing::ValuesIn(kSweepCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A successful receive over an earlier file replaces it and keeps its mode.
TEST_F(TransferTest, CompleteReceiveReplacesTheEarlierFileKeepingItsMode) {
  table.fill(ColOMVars, 70);
  auto printer = makePrinter(kBidi);
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, zoqs::bytesOf("BIDI-earlier-file"));
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  ASSERT_EQ(receive(*printer, file).result, 0u);
  EXPECT_EQ(zoqs::readFile(file), zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

TEST_F(TransferTest, NewFileGetsWhatTheUmaskAllows) {
  table.fill(ColOMVars, 70);
  auto printer = makePrinter(kBidi);
  const std::string file = folder.file("setup.dat");
  const mode_t previous = umask(027);
  Outcome out = receive(*printer, file);
  umask(previous);
  ASSERT_EQ(out.result, 0u);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// --- Variable results -----------------------------------------------------------------

struct VariableResultCase {
  const char* name;
  bool receive;
  std::uint32_t result;
  std::uint16_t code;
};

class VariableResultTest : public TransferTest,
                           public ::testing::WithParamInterface<VariableResultCase> {};

// 640 has an event code of its own; every other failure, and a read that reports
// success without a reply, gives 0x21. The transfer stops at that variable.
TEST_P(VariableResultTest, FailureAtTheThirdVariableGivesItsCode) {
  const VariableResultCase& c = GetParam();
  table.fill(ColOMVars, 70);
  const std::string file = folder.file("setup.dat");
  auto printer = makePrinter(kBidi);
  auto forced = [&c](unsigned index) -> std::optional<std::uint32_t> {
    if (index == 2) return c.result;
    return std::nullopt;
  };
  if (c.receive) {
    printer->readResult = forced;
  } else {
    zoqs::writeFile(file, zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
    printer->setResult = forced;
  }
  Outcome out = run(*printer, c.receive, file, 1);
  ASSERT_EQ(out.result, 0u);
  auto mark = c.receive ? zoqs::read : zoqs::set;
  EXPECT_EQ(out.trace, (Events{mark(0), zoqs::progress(1), mark(1), zoqs::progress(2), mark(2),
                               zoqs::error(c.code), kEnd}));
}

const VariableResultCase kVariableResultCases[] = {
    {"Receive640", true, 640, 0x20},
    {"ReceiveRefused", true, 1, 0x21},
    {"ReceiveAllBits", true, 0xFFFFFFFF, 0x21},
    {"ReceiveSuccessWithoutReply", true, 0, 0x21},
    {"Send640", false, 640, 0x20},
    {"SendRefused", false, 1, 0x21},
    {"SendNoMemory", false, 0xFFFFFFFF, 0x21},
};

INSTANTIATE_TEST_SUITE_P(Cases, VariableResultTest, ::testing::ValuesIn(kVariableResultCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(TransferTest, ReceiveWhoseFirstVariableFailsLeavesNoFile) {
  table.fill(ColOMVars, 70);
  table.failRead(0);
  auto printer = makePrinter(kBidi);
  Outcome out = receive(*printer, folder.file("setup.dat"));
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::read(0), zoqs::error(0x21), kEnd}));
  EXPECT_TRUE(folder.names().empty());
}

// --- Sends ----------------------------------------------------------------------------

TEST_F(TransferTest, SendWhoseThirdRecordIsRefusedKeepsTheFirstTwo) {
  table.fill(ColOMVars, 70);
  const std::string file = folder.file("setup.dat");
  auto fileValues = table.snapshot();
  for (auto& [id, value] : fileValues) value = {0x11, 0x22};
  zoqs::writeFile(file, zoqs::setupFile("BIDI", ColOMVars, 70, fileValues));
  table.refuseSet(2);
  auto printer = makePrinter(kBidi);

  Outcome out = send(*printer, file);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::set(0), zoqs::progress(1), zoqs::set(1), zoqs::progress(2),
                               zoqs::set(2), zoqs::error(0x21), kEnd}));
  auto now = table.snapshot();
  EXPECT_EQ(now.at(zoqs::idOf(ColOMVars[0])), (Bytes{0x11, 0x22}));
  EXPECT_EQ(now.at(zoqs::idOf(ColOMVars[1])), (Bytes{0x11, 0x22}));
  EXPECT_EQ(now.at(zoqs::idOf(ColOMVars[3])), zoqs::standardValue(3, zoqs::idOf(ColOMVars[3])));
  // A send changes no file.
  EXPECT_EQ(zoqs::readFile(file), zoqs::setupFile("BIDI", ColOMVars, 70, fileValues));
}

struct SendFileCase {
  const char* name;
  std::uint32_t type;
  Bytes contents;
  Events expected;
};

class SendFileTest : public TransferTest, public ::testing::WithParamInterface<SendFileCase> {};

TEST_P(SendFileTest, SetsWhatTheFileHolds) {
  const SendFileCase& c = GetParam();
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, c.contents);
  auto printer = makePrinter(c.type);
  Outcome out = send(*printer, file);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, c.expected);
}

Bytes withHeader(const char* protocol, Bytes records) {
  Bytes out = zoqs::bytesOf(protocol);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

const SendFileCase kSendFileCases[] = {
    {"HeaderOnlySetsNothing", kBidi, zoqs::bytesOf("BIDI"), {kEnd}},
    {"BidiFileToAugbidiPrinter",
     kAugbidi,
     withHeader("BIDI", {0x00, 0x30, 0x01, ':'}),
     {zoqs::error(0x14)}},
    {"AugbidiFileToBidiPrinter",
     kBidi,
     withHeader("AUGBIDI", {0x00, 0x30, 0x01, ':'}),
     {zoqs::error(0x14)}},
    {"EmptyFile", kBidi, {}, {zoqs::error(0x14)}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SendFileTest, ::testing::ValuesIn(kSendFileCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct DamagedFileCase {
  const char* name;
  std::uint32_t type;
  Bytes contents;
  std::uint32_t offset;  // where the damage begins, from the file's first byte
};

class DamagedFileTest : public TransferTest,
                        public ::testing::WithParamInterface<DamagedFileCase> {};

// A record without identifier is refused with (0x8001, 0x16) and its offset, before
// anything is sent: no variable is set, not even the whole records before it.
TEST_P(DamagedFileTest, IsRefusedBeforeAnythingIsSent) {
  const DamagedFileCase& c = GetParam();
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, c.contents);
  auto printer = makePrinter(c.type);
  Outcome out = send(*printer, file);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::error(0x16)}));
  EXPECT_EQ(out.details, std::vector<std::uint32_t>{c.offset});
  EXPECT_EQ(port->requestCount(), 0u);
}

// A good file cut after `size` bytes.
Bytes goodFileCut(std::size_t size) {
  std::map<std::uint16_t, Bytes> values;
  for (unsigned i = 0; i < 70; ++i) values[zoqs::idOf(ColOMVars[i])] = {0x01, 0x02};
  Bytes whole = zoqs::setupFile("BIDI", ColOMVars, 70, values);
  whole.resize(size);
  return whole;
}

const DamagedFileCase kDamagedFileCases[] = {
    {"LoneTerminator", kBidi, withHeader("BIDI", {':'}), 4},
    {"OneByteRecord", kBidi, withHeader("BIDI", {0x00, 0x30, ':', 0x41, ':', 0x00, 0x31, ':'}), 7},
    {"DoubleTerminatorAfterARecord", kBidi, withHeader("BIDI", {0x00, 0x30, ':', ':', ':'}), 8},
    {"AugbidiLoneTerminator", kAugbidi, withHeader("AUGBIDI", {':'}), 7},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFileTest, ::testing::ValuesIn(kDamagedFileCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct TrailingBytesCase {
  const char* name;
  Bytes contents;
  Events expected;
};

class TrailingBytesTest : public TransferTest,
                          public ::testing::WithParamInterface<TrailingBytesCase> {};

// Bytes after the last ':' are ignored: the records before them are sent, and the send
// ends as a whole one does.
TEST_P(TrailingBytesTest, AreIgnoredAfterTheLastTerminator) {
  const TrailingBytesCase& c = GetParam();
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, c.contents);
  auto printer = makePrinter(kBidi);
  Outcome out = send(*printer, file, 100);  // no progress event among the sets
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, c.expected);
}

const TrailingBytesCase kTrailingBytesCases[] = {
    {"TrailingNewline", withHeader("BIDI", {0x00, 0x30, 0x01, ':', '\n'}), {zoqs::set(0), kEnd}},
    {"UnterminatedLastRecord",
     withHeader("BIDI", {0x00, 0x30, 0x01, ':', 0x00, 0x31}),
     {zoqs::set(0), kEnd}},
    // printf 'BIDI\x00\x30\x07': no terminator at all, so no record.
    {"UnterminatedOnlyRecord", withHeader("BIDI", {0x00, 0x30, 0x07}), {kEnd}},
    {"JunkAfterTheHeader", withHeader("BIDI", {'j', 'u', 'n', 'k'}), {kEnd}},
    // Records of 5 bytes from offset 4: a cut at 200 lies inside the 40th record.
    {"CutInsideARecord", goodFileCut(200),
     [] {
       Events e;
       for (unsigned i = 0; i < 39; ++i) e.push_back(zoqs::set(i));
       e.push_back(kEnd);
       return e;
     }()},
};

INSTANTIATE_TEST_SUITE_P(Cases, TrailingBytesTest, ::testing::ValuesIn(kTrailingBytesCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The end of a file cut at a record's end cannot be told from a shorter file: that is
// what the format allows. A cut there sends the whole records.
TEST_F(TransferTest, FileCutAtARecordsEndSendsItsRecords) {
  table.fill(ColOMVars, 70);
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, goodFileCut(4 + 5 * 3));
  auto printer = makePrinter(kBidi);
  Outcome out = send(*printer, file, 10);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::set(0), zoqs::set(1), zoqs::set(2), kEnd}));
}

TEST_F(TransferTest, SendOfAnEmptyValueSendsTheIdentifierAlone) {
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, withHeader("BIDI", {0x00, 0x30, ':'}));
  auto printer = makePrinter(kBidi);
  ASSERT_EQ(send(*printer, file).result, 0u);
  auto requests = port->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 0x904Fu);
  EXPECT_EQ(requests[0].request, (Bytes{0x00, 0x30}));
}

TEST_F(TransferTest, SendOfAMissingFileCannotOpenIt) {
  auto printer = makePrinter(kBidi);
  Outcome out = send(*printer, folder.file("missing.dat"));
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::error(0x12)}));
}

TEST_F(TransferTest, ReceiveIntoAMissingFolderCannotOpenTheFile) {
  table.fill(ColOMVars, 70);
  auto printer = makePrinter(kBidi);
  Outcome out = receive(*printer, folder.file("missing/setup.dat"));
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::error(0x12)}));
  EXPECT_EQ(port->requestCount(), 0u);
}

// A name with a NUL byte would otherwise reach another file than the one it names.
TEST_F(TransferTest, FileNameWithANulByteCannotBeOpened) {
  table.fill(ColOMVars, 70);
  const std::string real = folder.file("setup.dat");
  zoqs::writeFile(real, zoqs::bytesOf("BIDI"));
  auto printer = makePrinter(kBidi);
  const std::string name = real + std::string(1, '\0') + ".other";
  for (bool receive : {true, false}) {
    std::uint32_t count = 0;
    const IString text(name.data(), name.size());
    const std::uint32_t result =
        receive ? printer->bidiQuickSetupReceive(text, window.handle(), &count, nullptr, 1)
                : printer->bidiQuickSetupSend(text, window.handle(), &count, nullptr, 1);
    ASSERT_EQ(result, 0u);
    auto trace = zoqs::collectTrace(window, printer.get());
    ASSERT_TRUE(trace);
    EXPECT_EQ(*trace, (Events{zoqs::error(0x12)}));
  }
  EXPECT_EQ(zoqs::readFile(real), zoqs::bytesOf("BIDI"));
}

class VerifyPrinter : public zoqs::TestPrinter {
 public:
  using TestPrinter::TestPrinter;
  unsigned char verdict = 0;
  unsigned char verifyQuickSetupFile(FILE*) override { return verdict; }
};

// The send calls the header check virtually and tells 2 apart from other refusals.
TEST_F(TransferTest, SendReportsOtherHeaderCheckResultsApart) {
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, zoqs::bytesOf("BIDI"));
  VerifyPrinter printer(port, kBidi);
  printer.traceTo(window.handle());
  for (int verdict : {2, 1, 7}) {
    printer.verdict = static_cast<unsigned char>(verdict);
    Outcome out = send(printer, file);
    ASSERT_EQ(out.result, 0u);
    EXPECT_EQ(out.trace, (Events{zoqs::error(verdict == 2 ? 0x14 : 0x15)}));
  }
}

// A file whose size cannot be learnt (a pipe) cannot be read whole: (0x8001, 0x10).
struct NotAFileCase {
  const char* name;
  std::string (*path)(const zoqs::TempFolder&);
  std::uint32_t error;  // the detail of (0x8001, 0x12)
};

std::string makeFifo(const zoqs::TempFolder& folder) {
  const std::string fifo = folder.file("pipe");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  return fifo;
}

class NotAFileTest : public TransferTest, public ::testing::WithParamInterface<NotAFileCase> {};

// What is no regular file is refused at once, before a byte is read: a pipe without a
// writer must not hold the worker in its open (the deadline catches that), and a folder
// must not pass for a file with another header.
TEST_P(NotAFileTest, SendRefusesItWithTheCause) {
  const NotAFileCase& c = GetParam();
  const std::string path = c.path(folder);
  auto printer = makePrinter(kBidi);
  std::uint32_t count = 0;
  ASSERT_EQ(printer->bidiQuickSetupSend(IString(path.c_str()), window.handle(), &count, nullptr, 1),
            0u);
  std::vector<std::uint32_t> details;
  auto trace = zoqs::collectTrace(window, printer.get(), 10s, nullptr, &details);
  ASSERT_TRUE(trace) << "the send did not end in time";
  EXPECT_EQ(*trace, (Events{zoqs::error(0x12)}));
  EXPECT_EQ(details, std::vector<std::uint32_t>{c.error});
  EXPECT_EQ(port->requestCount(), 0u);
}

// The same targets for a receive, which must not replace or write into them.
TEST_P(NotAFileTest, ReceiveRefusesItWithTheCause) {
  const NotAFileCase& c = GetParam();
  table.fill(ColOMVars, 70);
  const std::string path = c.path(folder);
  auto printer = makePrinter(kBidi);
  Outcome out = receive(*printer, path);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::error(0x12)}));
  EXPECT_EQ(out.details, std::vector<std::uint32_t>{c.error});
  EXPECT_EQ(port->requestCount(), 0u);
}

const NotAFileCase kNotAFileCases[] = {
    {"Fifo", makeFifo, EINVAL},
    {"Folder", [](const zoqs::TempFolder& f) { return f.path().string(); }, EISDIR},
    {"Device", [](const zoqs::TempFolder&) { return std::string("/dev/null"); }, EINVAL},
    {"Missing", [](const zoqs::TempFolder& f) { return f.file("missing/setup.dat"); }, ENOENT},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotAFileTest, ::testing::ValuesIn(kNotAFileCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A file larger than any setup file is refused before it is read into memory.
TEST_F(TransferTest, SendRefusesAFileLargerThanASetupFileCanBe) {
  const std::string file = folder.file("setup.dat");
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    // Whole records up to the limit; one byte more is too large.
    Bytes contents = zoqs::bytesOf("BIDI");
    contents.resize(zo::setup::kMaxFileSize + extra, 0x41);
    contents[zo::setup::kMaxFileSize - 1] = ':';
    zoqs::writeFile(file, contents);
    auto printer = makePrinter(kBidi);
    Outcome out = send(*printer, file, 1);
    ASSERT_EQ(out.result, 0u);
    if (extra == 0) {
      EXPECT_EQ(out.trace, (Events{zoqs::set(0), zoqs::progress(1), kEnd}));
    } else {
      EXPECT_EQ(out.trace, (Events{zoqs::error(0x17)}));
      EXPECT_EQ(out.details,
                std::vector<std::uint32_t>{static_cast<std::uint32_t>(zo::setup::kMaxFileSize)});
    }
  }
}

// An object without a protocol (printer type 3) reached through the start directly:
// the empty header never fits, so no record is taken from the file.
TEST_F(TransferTest, SendOnAnObjectWithoutProtocolSetsNothing) {
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, withHeader("BIDI", {0x00, 0x30, 0x01, ':'}));
  auto printer = makePrinter(3);
  ASSERT_TRUE(printer->protocolName.isEmpty());
  ASSERT_EQ(printer->bidiQuickSetupStart(IString(file.c_str()), nullptr, 0, window.handle(),
                                         nullptr, 1, 1),
            0u);
  auto trace = zoqs::collectTrace(window, printer.get());
  ASSERT_TRUE(trace);
  EXPECT_EQ(*trace, (Events{zoqs::error(0x14)}));
  EXPECT_EQ(port->requestCount(), 0u);
}

// The buffer for the file's contents is the send's first allocation; without it the
// send ends with (0x8001, 0x01) and no end event. Run on this thread so that the
// injection reaches it.
TEST_F(TransferTest, SendWithoutMemoryForTheFileReportsIt) {
  if (!zotest::FailAllocation::available()) GTEST_SKIP() << "no allocation injection here";
  const std::string file = folder.file("setup.dat");
  table.fill(ColOMVars, 70);
  zoqs::writeFile(file, zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot()));
  auto printer = makePrinter(kBidi);
  const IString name(file.c_str());
  {
    zotest::FailAllocation fail(0);
    printer->bidiQuickSetupThreadFunc(window.handle(), name, nullptr, 0, nullptr, 1, 1);
    EXPECT_TRUE(fail.fired());
  }
  auto trace = zoqs::collectTrace(window, printer.get());
  ASSERT_TRUE(trace);
  EXPECT_EQ(*trace, (Events{zoqs::error(0x01)}));
  EXPECT_EQ(port->requestCount(), 0u);
}

// --- Starting a transfer --------------------------------------------------------------

struct RefusedStartCase {
  const char* name;
  bool receive;
  std::uint32_t type;
  bool clearProtocolKind;
};

class RefusedStartTest : public TransferTest,
                         public ::testing::WithParamInterface<RefusedStartCase> {};

// Result 5: the count is untouched, no thread runs, the control object stays the caller's.
TEST_P(RefusedStartTest, WithoutTypeOrProtocolNothingStarts) {
  const RefusedStartCase& c = GetParam();
  auto printer = makePrinter(c.type);
  if (c.clearProtocolKind) printer->initToZero();  // keeps "BIDI", protocolKind 0
  auto control = std::make_unique<ZoThreadControl>();
  ZoThreadControl::Link link = control->link();
  Outcome out = run(*printer, c.receive, folder.file("setup.dat"), 1, control.get());
  EXPECT_EQ(out.result, 5u);
  EXPECT_EQ(out.progressCount, 0xDEADBEEFu);
  EXPECT_TRUE(windowStaysQuiet());
  EXPECT_TRUE(link.isAlive());
  EXPECT_EQ(port->requestCount(), 0u);
  EXPECT_TRUE(folder.names().empty());
}

const RefusedStartCase kRefusedStartCases[] = {
    {"ReceiveTypeMinusOne", true, 0xFFFFFFFF, false},
    {"SendTypeMinusOne", false, 0xFFFFFFFF, false},
    {"ReceiveProtocolKind0", true, kBidi, true},
    {"SendProtocolKind0", false, kBidi, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedStartTest, ::testing::ValuesIn(kRefusedStartCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Result 3: the count was set already, nothing runs, the control object is the caller's.
TEST_F(TransferTest, InvalidWindowStartsNothing) {
  auto printer = makePrinter(kBidi);
  for (bool receive : {true, false}) {
    auto control = std::make_unique<ZoThreadControl>();
    ZoThreadControl::Link link = control->link();
    std::uint32_t count = 0;
    IWindowHandle closed;
    {
      IWindow gone;
      closed = gone.handle();
    }
    const IString file(folder.file("setup.dat").c_str());
    for (IWindowHandle invalid : {IWindowHandle(), closed}) {
      const std::uint32_t result =
          receive ? printer->bidiQuickSetupReceive(file, invalid, &count, control.get(), 10)
                  : printer->bidiQuickSetupSend(file, invalid, &count, control.get(), 10);
      EXPECT_EQ(result, 3u);
      EXPECT_EQ(count, 7u);
    }
    EXPECT_TRUE(link.isAlive());
  }
  EXPECT_TRUE(windowStaysQuiet());
  EXPECT_TRUE(folder.names().empty());
}

// Result 4: no memory for the thread-function object (or for its copy of the file
// name); nothing runs and the control object stays the caller's.
TEST_F(TransferTest, NoMemoryForTheTransferStartsNothing) {
  if (!zotest::FailAllocation::available()) GTEST_SKIP() << "no allocation injection here";
  auto printer = makePrinter(kBidi);
  const std::string longName = folder.file(std::string(40, 'n') + ".dat");
  for (std::size_t failing : {0u, 1u}) {
    SCOPED_TRACE(failing);
    auto control = std::make_unique<ZoThreadControl>();
    ZoThreadControl::Link link = control->link();
    const IString file(longName.c_str());
    std::uint32_t result = 0;
    {
      zotest::FailAllocation fail(failing);
      result = printer->bidiQuickSetupStart(file, const_cast<ZoPrtObj::OMVARIABLE*>(ColOMVars), 70,
                                            window.handle(), control.get(), 1, 0);
      EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(result, 4u);
    EXPECT_TRUE(link.isAlive());
  }
  EXPECT_TRUE(windowStaysQuiet());
  EXPECT_EQ(port->requestCount(), 0u);
}

// --- Every allocation failed in turn ---------------------------------------------------

// A transfer of three variables, each allocation of the worker failed in turn, then each
// allocation of the start on the caller's thread. A failed run may drop events (posting
// needs memory too), but it must end, destroy the control object, leak nothing (the
// sanitizer build checks at exit) and leave the file complete or as it was, with nothing
// beside it. The run that passes every allocation is the faultless transfer.
class AllocationSweepTest : public TransferTest {
 protected:
  void SetUp() override {
    if (!zotest::FailAllocation::available()) GTEST_SKIP() << "no allocation injection here";
    for (unsigned i = 0; i < 3; ++i)
      table.put(zoqs::idOf(list_[i]), {0x10, static_cast<std::uint8_t>(i)});
  }

  struct Run {
    bool fired = false;
    std::vector<IWindowEvent> events;
  };

  // One transfer on its worker, with allocation `index` of the worker failed.
  Run runOnWorker(ZoPrtObj& printer, int direction, const std::string& file, std::size_t index) {
    Run run;
    auto* control = new ZoThreadControl;
    ZoThreadControl::Link link = control->link();
    {
      auto fail = zotest::FailAllocation::onOtherThreads(index);
      const std::uint32_t result = printer.bidiQuickSetupStart(
          IString(file.c_str()), direction == 0 ? list_ : nullptr, direction == 0 ? 3 : 0,
          window.handle(), control, 1, direction);
      EXPECT_EQ(result, 0u);
      EXPECT_TRUE(link.waitDestroyed(60s)) << "the transfer did not end";
      run.fired = fail.fired();
    }
    while (std::optional<IWindowEvent> event = window.pollEvent()) run.events.push_back(*event);
    return run;
  }

  static bool endedWell(const std::vector<IWindowEvent>& events) {
    return !events.empty() && events.back().kind == 10 &&
           std::none_of(events.begin(), events.end(),
                        [](const IWindowEvent& e) { return e.kind == 0x8001; });
  }

  ZoPrtObj::OMVARIABLE list_[3] = {{{0x00, 0x30}}, {{0x00, 0x31}}, {{0x01, 0x41}}};
};

TEST_F(AllocationSweepTest, ReceiveOnTheWorker) {
  ZoPrtObj printer(kBidi, IString(port.server().c_str()), IString(port.port().c_str()),
                   ZoPrtObj::netAccessNone);
  const std::string file = folder.file("setup.dat");
  const Bytes earlier = zoqs::bytesOf("BIDI-earlier");
  const Bytes complete = zoqs::setupFile("BIDI", list_, 3, table.snapshot());
  std::size_t index = 0;
  for (; index < 2000; ++index) {
    SCOPED_TRACE(index);
    zoqs::writeFile(file, earlier);
    const Run run = runOnWorker(printer, 0, file, index);
    const Bytes now = zoqs::readFile(file);
    EXPECT_TRUE(now == earlier || now == complete);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
    if (endedWell(run.events)) {
      EXPECT_EQ(now, complete);
    }
    if (!run.fired) {
      EXPECT_TRUE(endedWell(run.events));
      break;
    }
  }
  EXPECT_GT(index, 3u) << "the worker made too few allocations to have been reached";
}

TEST_F(AllocationSweepTest, SendOnTheWorker) {
  ZoPrtObj printer(kBidi, IString(port.server().c_str()), IString(port.port().c_str()),
                   ZoPrtObj::netAccessNone);
  const std::string file = folder.file("setup.dat");
  const auto values = table.snapshot();
  std::map<std::uint16_t, Bytes> sent = values;
  for (auto& [id, value] : sent) value = {0x77};
  zoqs::writeFile(file, zoqs::setupFile("BIDI", list_, 3, sent));
  std::size_t index = 0;
  for (; index < 2000; ++index) {
    SCOPED_TRACE(index);
    for (const auto& [id, value] : values) table.put(id, value);
    const Run run = runOnWorker(printer, 1, file, index);
    if (endedWell(run.events)) {
      EXPECT_EQ(table.snapshot(), sent);
    }
    if (!run.fired) {
      EXPECT_TRUE(endedWell(run.events));
      break;
    }
  }
  EXPECT_GT(index, 3u) << "the worker made too few allocations to have been reached";
}

// The start on the caller's thread: no memory for the transfer gives 4; the platform's
// exception from creating the thread passes through. Either way the control object is
// still the caller's and no thread runs.
TEST_F(AllocationSweepTest, StartOnTheCallersThread) {
  ZoPrtObj printer(kBidi, IString(port.server().c_str()), IString(port.port().c_str()),
                   ZoPrtObj::netAccessNone);
  const std::string file = folder.file(std::string(40, 'n') + ".dat");
  for (std::size_t index = 0; index < 200; ++index) {
    SCOPED_TRACE(index);
    auto* control = new ZoThreadControl;
    ZoThreadControl::Link link = control->link();
    std::uint32_t result = 0;
    bool threw = false;
    bool fired = false;
    {
      zotest::FailAllocation fail(index);
      try {
        result = printer.bidiQuickSetupStart(IString(file.c_str()), list_, 3, window.handle(),
                                             control, 1, 0);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      fired = fail.fired();
    }
    if (threw || result != 0) {
      EXPECT_TRUE(threw || result == 4u) << result;
      EXPECT_TRUE(link.isAlive());
      delete control;
      continue;
    }
    EXPECT_TRUE(link.waitDestroyed(60s));
    while (window.pollEvent()) {
    }
    if (!fired) break;
  }
}

// --- Cancel and the control object ----------------------------------------------------

// Already cancelled at the opening check: no file touched, no event, the control
// object destroyed.
TEST_F(TransferTest, CancelBeforeTheStartTouchesNothing) {
  table.fill(ColOMVars, 70);
  const std::string existing = folder.file("existing.dat");
  zoqs::writeFile(existing, zoqs::bytesOf("BIDI-earlier"));
  auto printer = makePrinter(kBidi);
  for (bool receive : {true, false}) {
    for (const std::string& file : {existing, folder.file("new.dat")}) {
      auto* control = new ZoThreadControl(ZoThreadControl::cancel);
      ZoThreadControl::Link link = control->link();
      Outcome out = run(*printer, receive, file, 1, control);
      ASSERT_EQ(out.result, 0u);
      EXPECT_TRUE(out.trace.empty());
      EXPECT_TRUE(link.waitDestroyed(10s));
    }
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"existing.dat"});
  EXPECT_EQ(zoqs::readFile(existing), zoqs::bytesOf("BIDI-earlier"));
  EXPECT_EQ(port->requestCount(), 0u);
}

// Only 2 stops a transfer.
TEST_F(TransferTest, ActionsOtherThanCancelDoNotStop) {
  table.fill(ColOMVars, 70);
  auto printer = makePrinter(kBidi);
  for (int action : {0, 1, 3, 255}) {
    SCOPED_TRACE(action);
    auto* control = new ZoThreadControl(static_cast<ZoThreadControl::ZoThreadAction>(action));
    ZoThreadControl::Link link = control->link();
    Outcome out = receive(*printer, folder.file("setup.dat"), 10, control);
    ASSERT_EQ(out.result, 0u);
    EXPECT_EQ(zoqs::transferEvents(out.trace).size(), 8u);
    EXPECT_EQ(out.trace.back(), kEnd);
    EXPECT_TRUE(link.waitDestroyed(10s));
  }
}

TEST_F(TransferTest, CancelDuringASendKeepsWhatWasSet) {
  table.fill(ColOMVars, 70);
  const std::string file = folder.file("setup.dat");
  auto fileValues = table.snapshot();
  for (auto& [id, value] : fileValues) value = {0x33};
  zoqs::writeFile(file, zoqs::setupFile("BIDI", ColOMVars, 70, fileValues));
  auto printer = makePrinter(kBidi);
  auto* control = new ZoThreadControl;
  ZoThreadControl::Link link = control->link();
  table.onSet([&link](unsigned index) {
    if (index == 4) link.setAction(ZoThreadControl::cancel);
  });
  Outcome out = send(*printer, file, 2, control);
  ASSERT_EQ(out.result, 0u);
  EXPECT_EQ(out.trace, (Events{zoqs::set(0), zoqs::set(1), zoqs::progress(1), zoqs::set(2),
                               zoqs::set(3), zoqs::progress(2), zoqs::set(4), kEnd}));
  auto now = table.snapshot();
  EXPECT_EQ(now.at(zoqs::idOf(ColOMVars[4])), (Bytes{0x33}));
  EXPECT_EQ(now.at(zoqs::idOf(ColOMVars[5])), zoqs::standardValue(5, zoqs::idOf(ColOMVars[5])));
  EXPECT_TRUE(link.waitDestroyed(10s));
}

// --- Writes that fail -----------------------------------------------------------------

// A file-size limit makes the new file's writes fail where the limit lies; the earlier
// file is not written and stays as it was.
class FileSizeLimitTest : public TransferTest {
 protected:
  void SetUp() override {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  Outcome receiveWithLimit(zoqs::TestPrinter& printer, const std::string& file, rlim_t limit) {
    rlimit limited = previous_;
    limited.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Outcome out = receive(printer, file);
    setrlimit(RLIMIT_FSIZE, &previous_);
    return out;
  }

  // A receive of `list` under a file-size limit of `limit` bytes: its events and their
  // details.
  std::pair<std::optional<Events>, std::vector<std::uint32_t>> receiveList(
      ZoPrtObj& printer, const std::string& file, ZoPrtObj::OMVARIABLE* list, unsigned count,
      rlim_t limit) {
    rlimit limited = previous_;
    limited.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::uint32_t result = printer.bidiQuickSetupStart(IString(file.c_str()), list, count,
                                                             window.handle(), nullptr, 1, 0);
    std::vector<std::uint32_t> details;
    auto trace = zoqs::collectTrace(window, &printer, 60s, nullptr, &details);
    setrlimit(RLIMIT_FSIZE, &previous_);
    EXPECT_EQ(result, 0u);
    return {trace, details};
  }

  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(FileSizeLimitTest, ShortHeaderWriteEndsWithoutEndEvent) {
  table.fill(ColOMVars, 70);
  const std::string file = folder.file("setup.dat");
  const Bytes earlier = zoqs::setupFile("BIDI", ColOMVars, 70, table.snapshot());
  zoqs::writeFile(file, earlier);
  auto printer = makePrinter(kBidi);
  Outcome out = receiveWithLimit(*printer, file, 2);
  EXPECT_EQ(out.trace, (Events{zoqs::error(0x11)}));
  EXPECT_EQ(out.details, std::vector<std::uint32_t>{EFBIG});
  EXPECT_EQ(zoqs::readFile(file), earlier);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
  EXPECT_EQ(port->requestCount(), 0u);
}

// The records gather in the stream's buffer and reach the file at the end: a limit that
// the kept file would cross fails the receive there, with the write's own error, and the
// earlier file stays.
TEST_F(FileSizeLimitTest, WriteBeyondTheLimitFailsTheReceiveAtItsEnd) {
  table.put(0x0030, {0x01, 0x02});    // record 0: 5 bytes, ends at 9
  table.put(0x0031, Bytes(20, 'x'));  // record 1: 23 bytes, crosses the limit
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, zoqs::bytesOf("BIDI-earlier-file-that-is-long-enough"));
  auto printer = makePrinter(kBidi);
  ZoPrtObj::OMVARIABLE list[] = {{{0x00, 0x30}}, {{0x00, 0x31}}};
  const auto [trace, details] = receiveList(*printer, file, list, 2, 20);
  ASSERT_TRUE(trace);
  EXPECT_EQ(*trace, (Events{zoqs::read(0), zoqs::progress(1), zoqs::read(1), zoqs::progress(2),
                            zoqs::error(0x11), kEnd}));
  // The write's own error, not a guess at a value with ':'.
  EXPECT_EQ(details, std::vector<std::uint32_t>{EFBIG});
  EXPECT_EQ(zoqs::readFile(file), zoqs::bytesOf("BIDI-earlier-file-that-is-long-enough"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

// A record larger than the stream's buffer goes to the file at once: a write that fails
// there fails the receive at that variable, and no further variable is read.
TEST_F(FileSizeLimitTest, RecordLargerThanTheBufferFailsAtThatVariable) {
  table.put(0x0030, {0x01, 0x02});
  table.put(0x0031, Bytes(200'000, 'x'));
  table.put(0x0032, {0x03});
  const std::string file = folder.file("setup.dat");
  zoqs::writeFile(file, zoqs::bytesOf("BIDI-earlier-file"));
  auto printer = makePrinter(kBidi);
  ZoPrtObj::OMVARIABLE list[] = {{{0x00, 0x30}}, {{0x00, 0x31}}, {{0x00, 0x32}}};
  const auto [trace, details] = receiveList(*printer, file, list, 3, 1000);
  ASSERT_TRUE(trace);
  EXPECT_EQ(*trace,
            (Events{zoqs::read(0), zoqs::progress(1), zoqs::read(1), zoqs::error(0x11), kEnd}));
  EXPECT_EQ(details, std::vector<std::uint32_t>{EFBIG});
  EXPECT_EQ(zoqs::readFile(file), zoqs::bytesOf("BIDI-earlier-file"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"setup.dat"});
}

}  // namespace
