// The simulated printer's identity commands, reached through the library as an
// application would, its fault injection and its state's JSON form.

#include <gtest/gtest.h>
#include <spooler/prtbidi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <printersim/core_state.hpp>
#include <printersim/faults.hpp>
#include <printersim/simulated_printer.hpp>
#include <spooler/backend.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core_fixtures.hpp"

namespace {

using zotest::TestPrinter;

// A simulated printer of one model on a port of its own, with sleeps recorded.
class SimulatedPort {
 public:
  // Each instance attaches under a port name from uniquePort(), so tests in the same process do
  // not share a printer, its faults or its exchange count.
  explicit SimulatedPort(zosim::Model model) : port_(uniquePort()) {
    printer_ = zosim::attach("SIMSRV", port_, model);
  }
  // Removes the registration under the same server and port pair that attach() was given, so both
  // must stay unchanged for the object's lifetime.
  ~SimulatedPort() { spooler::unregisterBackend("SIMSRV", port_); }
  // Not copyable: the destructor of a copy would unregister the port while the other object still
  // uses it.
  SimulatedPort(const SimulatedPort&) = delete;
  SimulatedPort& operator=(const SimulatedPort&) = delete;

  // Builds a new library object on each call, all aimed at the same simulated printer. A test can
  // thus give a second thread an object of its own.
  TestPrinter object() const {
    return TestPrinter(IString("SIMSRV"), IString(port_.c_str()), ZoPrtObj::netAccessNone, 0);
  }
  zosim::SimulatedPrinter& sim() { return *printer_; }
  // The text is parsed before the lock is taken, so the mutex covers only the change to the fault
  // list. A failed ASSERT leaves this helper, not the calling test.
  void fault(const std::string& text) {
    std::string error;
    auto parsed = zosim::parseFault(text, &error);
    ASSERT_TRUE(parsed.has_value()) << error;
    auto lock = printer_->lock();
    printer_->faults().add(*parsed);
  }
  // Counts what reached the printer, so retries and repeated requests show up here although the
  // caller made a single library call. The lock is needed because another thread may be in an
  // exchange.
  std::uint64_t exchanges() {
    auto lock = printer_->lock();
    return printer_->exchangeCount();
  }

 private:
  // Gives SIM0, SIM1 and so on. The counter is shared by all instances and atomic, so two threads
  // cannot draw the same number.
  static std::string uniquePort() {
    static std::atomic<int> next{0};
    return "SIM" + std::to_string(next++);
  }
  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> printer_;
};

// One row of the model table. The rows are brace-initialised by position, so a field that is added
// or moved here must be added or moved in each row too.
struct ModelCase {
  const char* name;
  friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }
  zosim::Model model;
  std::uint32_t type;
  std::uint32_t subtype;
  const char* protocol;
  std::uint8_t kind;
  std::uint8_t ownProtCnv;
  const char* converterName;
  std::uint8_t emulations;
  // Pauses expected up to the getters, not requests: 20 requests have 19 pauses between them, and
  // a first request that succeeds has none.
  std::size_t sleeps;
};

class ModelIdentity : public ::testing::TestWithParam<ModelCase> {
 protected:
  zotest::SleepRecorder sleeps_;
};

// Initialises once, then checks what the object reports through its getters and public fields. The
// result is 0 for every model, even for Foreign, where no printer type is found; callers must look
// at the type itself.
TEST_P(ModelIdentity, InitialisesAsItsModelSays) {
  const ModelCase& c = GetParam();
  SimulatedPort port(c.model);
  TestPrinter printer = port.object();
  EXPECT_EQ(printer.bidiInitialize(0), 0u);

  ZoPrtObj::BIDICAPABILITIES caps;
  // This getter reports success as 1, unlike the bidi calls, which return 0.
  ASSERT_EQ(printer.getBidiCaps(&caps), 1);
  EXPECT_EQ(caps.bidiEnabled, 1u);
  EXPECT_EQ(caps.bidiLevel, 3);
  EXPECT_EQ(caps.protCnvPresent, 1);
  EXPECT_EQ(caps.ownProtCnv, c.ownProtCnv);
  EXPECT_EQ(caps.protCnvInfo.protocolName, IString(c.converterName));
  EXPECT_EQ(caps.protCnvInfo.cnvLevel, 3u);
  EXPECT_FALSE(caps.protCnvInfo.cnvTextA.isEmpty());

  // Starting from 0 makes the Foreign row prove a write, since 0xFFFFFFFF must then come from the
  // call. In the Bidi row the type is 0 as well, and only the subtype 4 shows it.
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  printer.getPrinterType(&type, &subtype);
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(subtype, c.subtype);
  EXPECT_EQ(printer.protocolName, IString(c.protocol));
  EXPECT_EQ(printer.protocolKind, c.kind);
  EXPECT_FALSE(printer.getPortDescr().isEmpty());
  // Checked before the interpreters are asked for, so the count covers initialisation and the
  // getters alone.
  EXPECT_EQ(sleeps_.sleeps().size(), c.sleeps);

  // The list is allocated by the library and belongs to the caller, who deletes it. The ASSERT
  // stops the test before a null pointer could be read.
  ZoPrtObj::AVAILEMULS* emuls = nullptr;
  ASSERT_EQ(printer.bidiGetInterpreters(&emuls), 0u);
  EXPECT_EQ(emuls->emulations, c.emulations);
  delete emuls;
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelIdentity,
    ::testing::ValuesIn(std::vector<ModelCase>{
        {"Bidi", zosim::Model::Bidi, 0, 4, "BIDI", 1, 1, "VUDARE", 0x19, 0},
        // The augbidi model also lists an unknown interpreter and a lower-case name.
        {"AugBidi", zosim::Model::AugBidi, 1, 7, "AUGBIDI", 2, 1, "VUDARE", 0xC9, 0},
        // Not the library's converter: asked 20 times, no printer type.
        {"Foreign", zosim::Model::Foreign, 0xFFFFFFFF, 0xFFFFFFFF, "", 0, 0, "RAWBIDI", 0x00, 19},
    }),
    zotest::CaseName());

// Asking directly does not depend on the converter's name: the printer answers 3 and 1 here, while
// initialisation of the same model leaves both values at 0xFFFFFFFF.
TEST(SimulatedCore, PrinterTypeReplyOfTheForeignModel) {
  SimulatedPort port(zosim::Model::Foreign);
  TestPrinter printer = port.object();
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  EXPECT_EQ(printer.bidiGetPrinterType(&type, &subtype), 0u);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(subtype, 1u);
}

TEST(SimulatedCore, PowerOnResetIsCounted) {
  SimulatedPort port(zosim::Model::Bidi);
  TestPrinter printer = port.object();
  EXPECT_EQ(printer.bidiPORPrinter(), 0u);
  EXPECT_EQ(printer.bidiPORPrinter(), 0u);
  // Taken after the last query, because exchanges need the same mutex. Locals are destroyed in
  // reverse order, so the lock is released before the port goes away.
  auto lock = port.sim().lock();
  EXPECT_EQ(port.sim().state().core.resetCount, 2u);
}

// Three kinds of refusal: a command as a whole, then request bytes on 0x800E and on 0x800B, two
// commands that other tests here use successfully through the library's own calls.
TEST(SimulatedCore, RefusesRequestsItDoesNotKnow) {
  SimulatedPort port(zosim::Model::Bidi);
  TestPrinter printer = port.object();
  std::uint8_t reset = 0x02;
  void* reply = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(printer.bidiQuery(0x9031, &reset, 1, &reply, &length), PRT_ERROR_INVALID_PARAMETER);
  std::uint8_t select[4] = {0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(printer.bidiQuery(0x800E, select, 4, &reply, &length), PRT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(printer.bidiQuery(0x800B, select, 1, &reply, &length), PRT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reply, nullptr);
}

// --- Faults, through the library ---

class SimulatedFaults : public ::testing::Test {
 protected:
  // The order of these members matters: printer_ is initialised from port_, and on the way out it
  // is destroyed before the port is unregistered.
  SimulatedPort port_{zosim::Model::Bidi};
  TestPrinter printer_ = port_.object();
  zotest::SleepRecorder sleeps_;
};

// The fault answers the first three exchanges with 16445 and the fourth is normal, which gives 4
// exchanges with 3 pauses between them. The caller sees only the final success.
TEST_F(SimulatedFaults, TransientCodeNTimesIsRetried) {
  port_.fault("0x8021:16445x3");
  ZoPrtObj::PROTCNVINFO info;
  EXPECT_EQ(printer_.bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(port_.exchanges(), 4u);
  EXPECT_EQ(sleeps_.sleeps().size(), 3u);
  EXPECT_EQ(info.protocolName, IString("VUDARE"));
}

// Unlike 16445, code 5 is not retried: it goes straight back to the caller, and the single fault
// is then used up.
TEST_F(SimulatedFaults, ResultOnceThenNormal) {
  port_.fault("0x800B:5");
  ZoPrtObj::BIDICAPABILITIES caps;
  EXPECT_EQ(printer_.bidiQueryCaps(&caps, 0), 5u);
  EXPECT_EQ(printer_.bidiQueryCaps(&caps, 0), 0u);
}

TEST_F(SimulatedFaults, ResultAlways) {
  port_.fault("0x9800:31:always");
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(printer_.bidiGetPrinterType(&type, &subtype), 31u);
}

// 6000 bytes do not fit the transport's first buffer of 4096, so it asks once more with a larger
// one. With a count of 1 the second request would get the normal short reply instead.
TEST_F(SimulatedFaults, OversizeMakesTheTransportAskAgain) {
  // Both the first request and the repeated one see the long reply.
  port_.fault("0x800E:oversize:6000x2");
  ZoPrtObj::AVAILEMULS* emuls = nullptr;
  ASSERT_EQ(printer_.bidiGetInterpreters(&emuls), 0u);
  EXPECT_EQ(emuls->emulations, 0x19);  // the padding does not disturb the entries
  delete emuls;
  EXPECT_EQ(port_.exchanges(), 2u);
}

// Ten bytes are too few for the converter's data even though the result is success. The fault
// applies once, so the second exchange brings the whole reply.
TEST_F(SimulatedFaults, TruncatedConverterReplyIsAskedAgain) {
  port_.fault("0x8021:truncate:10");
  ZoPrtObj::PROTCNVINFO info;
  EXPECT_EQ(printer_.bidiGetProtCnvInfo(&info), 0u);
  EXPECT_EQ(port_.exchanges(), 2u);
  EXPECT_EQ(info.protocolName, IString("VUDARE"));
}

// A fault with result 0 is a success without data. The text set beforehand shows that the call
// clears the old description rather than leaving it alone.
TEST_F(SimulatedFaults, ZeroResultGivesAnEmptyReply) {
  port_.fault("0xA009:0");
  IString descr("before");
  EXPECT_EQ(printer_.bidiGetPortDescr(&descr), 0u);
  EXPECT_TRUE(descr.isEmpty());
}

// Only the result and a list that can be deleted are required; what the entries hold is left open.
// The pointer is declared inside the loop so that each round starts from null.
TEST_F(SimulatedFaults, GarbageIsDecodedWithoutHarm) {
  port_.fault("0x800E:garbage:300:always");
  for (int i = 0; i < 2; ++i) {
    ZoPrtObj::AVAILEMULS* emuls = nullptr;
    ASSERT_EQ(printer_.bidiGetInterpreters(&emuls), 0u);
    delete emuls;
  }
}

// A delay answers late but as usual, and holds only its own exchange: a status poll from
// another thread is not held behind a slow transfer. Sleeping under the printer's mutex
// would hold the second query until the first returned.
TEST_F(SimulatedFaults, DelayAnswersLateAndHoldsOnlyItsOwnExchange) {
  using Clock = std::chrono::steady_clock;
  // Must match the milliseconds in the fault text on the next line.
  constexpr auto kDelay = std::chrono::milliseconds(1000);
  port_.fault("0x800B:delay:1000");
  const std::uint64_t before = port_.exchanges();
  // Atomic because it is read while the thread still runs. The result and capabilities are plain
  // variables, and are read only after join().
  std::atomic<bool> delayedAnswered{false};
  std::uint32_t delayedResult = 1;
  ZoPrtObj::BIDICAPABILITIES delayedCaps;
  const Clock::time_point start = Clock::now();
  // The thread uses its own library object, so the two queries share only the simulated printer
  // and not the state of one TestPrinter.
  std::thread delayed([&] {
    TestPrinter other = port_.object();
    delayedResult = other.bidiQueryCaps(&delayedCaps, 0);
    delayedAnswered = true;
  });
  // The delayed exchange is counted before it waits.
  const Clock::time_point deadline = start + std::chrono::seconds(10);
  // Waits until the delayed exchange has reached the printer; otherwise the query below could
  // simply run first and prove nothing. The deadline keeps a lost exchange from hanging the test.
  while (port_.exchanges() == before && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(port_.exchanges(), before);

  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  EXPECT_EQ(printer_.bidiGetPrinterType(&type, &subtype), 0u);
  // Holds only if the type query finished within the 1000 ms delay, which shows that it overtook
  // the waiting exchange.
  EXPECT_FALSE(delayedAnswered.load());
  delayed.join();
  // The start was taken before the thread was created, so the measured time cannot be shorter than
  // the delay itself.
  EXPECT_GE(Clock::now() - start, kDelay);
  EXPECT_EQ(delayedResult, 0u);

  // The fault applied once: the next query is the same, without the wait.
  ZoPrtObj::BIDICAPABILITIES caps;
  ASSERT_EQ(printer_.bidiQueryCaps(&caps, 0), 0u);
  EXPECT_EQ(delayedCaps.bidiEnabled, caps.bidiEnabled);
  EXPECT_EQ(delayedCaps.bidiLevel, caps.bidiLevel);
  EXPECT_EQ(delayedCaps.protCnvPresent, caps.protCnvPresent);
}

// --- Fault texts ---

struct FaultTextCase {
  const char* name;
  friend void PrintTo(const FaultTextCase& c, std::ostream* os) { *os << c.name; }
  const char* text;
  bool valid;
  // Rows with an invalid text leave this at its defaults, and it is not compared for them.
  zosim::Fault fault;  // when valid
};

// Leaves milliseconds at its default, so the comparison also shows that a text without a delay
// does not set it. A times value of -1 stands for "always".
zosim::Fault makeFault(std::uint32_t command, zosim::Fault::Kind kind, std::uint32_t result,
                       std::uint32_t length, int times) {
  zosim::Fault f;
  f.command = command;
  f.kind = kind;
  f.result = result;
  f.length = length;
  f.times = times;
  return f;
}

// The counterpart for delays: here result and length keep their defaults.
zosim::Fault makeDelay(std::uint32_t command, std::uint32_t milliseconds, int times) {
  zosim::Fault f;
  f.command = command;
  f.kind = zosim::Fault::Kind::Delay;
  f.milliseconds = milliseconds;
  f.times = times;
  return f;
}

class FaultText : public ::testing::TestWithParam<FaultTextCase> {};

// Compares all six fields, including those the text does not mention. A refused text must also
// come with a message.
TEST_P(FaultText, Parses) {
  const FaultTextCase& c = GetParam();
  std::string error;
  auto fault = zosim::parseFault(c.text, &error);
  ASSERT_EQ(fault.has_value(), c.valid) << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    // Leaves before the comparisons, which would read an empty optional.
    return;
  }
  EXPECT_EQ(fault->command, c.fault.command);
  EXPECT_EQ(fault->kind, c.fault.kind);
  EXPECT_EQ(fault->result, c.fault.result);
  EXPECT_EQ(fault->length, c.fault.length);
  EXPECT_EQ(fault->milliseconds, c.fault.milliseconds);
  EXPECT_EQ(fault->times, c.fault.times);
}

using Kind = zosim::Fault::Kind;

// A trailing x count is split off after the number is read: "0x20x3" is 32 ms, three times. Limits
// are inclusive, so 1048576 bytes and 60000 ms pass while one more is refused. 32779 is 0x800B in
// decimal.
INSTANTIATE_TEST_SUITE_P(
    Texts, FaultText,
    ::testing::ValuesIn(std::vector<FaultTextCase>{
        {"ResultOnce", "0x8021:16445", true, makeFault(0x8021, Kind::Result, 16445, 0, 1)},
        {"ResultTimes", "0x8021:16445x3", true, makeFault(0x8021, Kind::Result, 16445, 0, 3)},
        // "0x403D" holds an x of its own; only a count after the number counts.
        {"HexResult", "0x8021:0x403D", true, makeFault(0x8021, Kind::Result, 0x403D, 0, 1)},
        {"HexResultTimes", "0x8021:0x403Dx2", true, makeFault(0x8021, Kind::Result, 0x403D, 0, 2)},
        {"ResultAlways", "0x800B:5:always", true, makeFault(0x800B, Kind::Result, 5, 0, -1)},
        {"DecimalCommand", "32779:5", true, makeFault(0x800B, Kind::Result, 5, 0, 1)},
        {"Truncate", "0x800F:truncate:10", true, makeFault(0x800F, Kind::Truncate, 0, 10, 1)},
        {"OversizeAlways", "0x9013:oversize:6000:always", true,
         makeFault(0x9013, Kind::Oversize, 0, 6000, -1)},
        {"GarbageTimes", "0x800E:garbage:64x4", true, makeFault(0x800E, Kind::Garbage, 0, 64, 4)},
        // Replies are capped at 1 MiB, so that a mistyped length cannot take gigabytes.
        {"OversizeLongest", "0x800E:oversize:1048576", true,
         makeFault(0x800E, Kind::Oversize, 0, 1048576, 1)},
        {"OversizeTooLong", "0x800E:oversize:1048577", false, {}},
        {"OversizeLargest32Bit", "0x800E:oversize:4294967295", false, {}},
        {"GarbageTooLong", "0x800E:garbage:4294967295", false, {}},
        // Truncation allocates nothing: any length is fine.
        {"TruncateAnyLength", "0x800F:truncate:4294967295", true,
         makeFault(0x800F, Kind::Truncate, 0, 4294967295u, 1)},
        {"DelayAlways", "0x904E:delay:50:always", true, makeDelay(0x904E, 50, -1)},
        {"DelayTimes", "0x904F:delay:0x20x3", true, makeDelay(0x904F, 0x20, 3)},
        {"DelayLongest", "0x904E:delay:60000", true, makeDelay(0x904E, 60000, 1)},
        {"DelayTooLong", "0x904E:delay:60001", false, {}},
        {"DelayWithoutValue", "0x904E:delay", false, {}},
        {"NoKind", "0x8021", false, {}},
        {"BadCommand", "abc:5", false, {}},
        {"BadKind", "0x8021:explode", false, {}},
        {"LengthMissing", "0x8021:truncate", false, {}},
        {"ValueAfterResult", "0x8021:5:6", false, {}},
        {"ZeroTimes", "0x8021:5x0", false, {}},
        {"TimesTooLarge", "0x8021:5x4294967295", false, {}},
        {"TooManyFields", "0x8021:truncate:1:2:always", false, {}},
        {"Empty", "", false, {}},
    }),
    zotest::CaseName());

TEST(FaultText, TooLongAReplyNamesTheCap) {
  std::string error;
  EXPECT_FALSE(zosim::parseFault("0x800E:oversize:4294967295", &error));
  EXPECT_NE(error.find("at most 1048576 bytes"), std::string::npos) << error;
}

// Faults queue per command. Four takes for command 1 give 5, 5 from the first fault, 6 from the
// second, then nothing. Command 2 has a times of -1 and does not run out, and command 3 was never
// given one.
TEST(FaultInjector, ExpiresAfterItsTimesAndTakesTheOldestFirst) {
  zosim::FaultInjector faults;
  faults.add(makeFault(1, Kind::Result, 5, 0, 2));
  faults.add(makeFault(1, Kind::Result, 6, 0, 1));
  faults.add(makeFault(2, Kind::Result, 7, 0, -1));
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < 4; ++i) {
    auto f = faults.take(1);
    // 0 records "no fault", which is unambiguous because none of the added results is 0.
    seen.push_back(f ? f->result : 0);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 5, 6, 0}));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(faults.take(2).has_value());
  EXPECT_FALSE(faults.take(3).has_value());
}

// The steps build on each other: four bytes are cut to two, then those two are kept and padded
// with zeros to 5000.
TEST(FaultInjector, ShapesReplies) {
  std::vector<std::uint8_t> reply{1, 2, 3, 4};
  zosim::FaultInjector::shape(makeFault(1, Kind::Truncate, 0, 2, 1), reply);
  EXPECT_EQ(reply, (std::vector<std::uint8_t>{1, 2}));
  zosim::FaultInjector::shape(makeFault(1, Kind::Oversize, 0, 5000, 1), reply);
  ASSERT_EQ(reply.size(), 5000u);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[4999], 0);
  std::vector<std::uint8_t> a;
  // Starts with a byte where the other vector is empty, so equal results show that garbage
  // replaces the old content instead of extending it.
  std::vector<std::uint8_t> b{9};
  zosim::FaultInjector::shape(makeFault(1, Kind::Garbage, 0, 32, 1), a);
  zosim::FaultInjector::shape(makeFault(1, Kind::Garbage, 0, 32, 1), b);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a, b);  // the same pattern every time, so a failure can be replayed
}

// --- State ---

TEST(CoreState, JsonCarriesEveryFieldBack) {
  zosim::CoreState state;
  zosim::initCoreState(zosim::Model::AugBidi, state);
  state.resetCount = 5;
  state.converter.textB = "changed";
  zosim::CoreState back;
  // Set up as a different model on purpose: Bidi has type 0 and subtype 4, so the 1 and 7 checked
  // below can only have come through the JSON.
  zosim::initCoreState(zosim::Model::Bidi, back);
  zosim::coreStateFromJson(zosim::coreStateToJson(state), back);
  EXPECT_EQ(back.printerType, 1u);
  EXPECT_EQ(back.printerSubtype, 7u);
  EXPECT_EQ(back.resetCount, 5u);
  EXPECT_EQ(back.converter.textB, "changed");
  EXPECT_EQ(back.interpreters, state.interpreters);
  EXPECT_EQ(back.portDescription, state.portDescription);
  EXPECT_EQ(back.capabilities.level, state.capabilities.level);
}

// Keys that are absent leave their fields alone, so a caller can change one value without sending
// the whole state.
TEST(CoreState, PartialJsonKeepsTheRest) {
  zosim::CoreState state;
  zosim::initCoreState(zosim::Model::Bidi, state);
  zosim::coreStateFromJson(nlohmann::json{{"resetCount", 3}}, state);
  EXPECT_EQ(state.resetCount, 3u);
  EXPECT_EQ(state.converter.protocolName, "VUDARE");
  // A field of the wrong type is refused as a whole, with the field named.
  try {
    // The type 9 is a proper number, yet it must not be stored either: printerType is still 0
    // afterwards and resetCount still 3 from the step before. Nothing is applied unless every
    // field is accepted.
    zosim::coreStateFromJson(nlohmann::json{{"printerType", 9}, {"resetCount", "three"}}, state);
    ADD_FAILURE() << "a text for a counter was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("resetCount"), std::string::npos) << e.what();
  }
  EXPECT_EQ(state.resetCount, 3u);
  EXPECT_EQ(state.printerType, 0u);
}

}  // namespace
