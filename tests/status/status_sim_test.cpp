// The simulated printer's status part, seen through the library: each scenario's alerts
// and flags, the agreement of the summary with the sections and lists, the timeline,
// Continue, the panel text, the page counters, job-statistics alerts and the lasting state.

#include <gtest/gtest.h>
#include <spooler/prtbidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <printersim/simulated_printer.hpp>
#include <printersim/status_extension.hpp>
#include <span>
#include <string>

#include "status_test_support.hpp"

namespace {

using namespace zostatus_test;
using zosim::AlertCategory;
using zostatus_test::PrintTo;

class SimPrinter {
 public:
  explicit SimPrinter(zosim::Model model = zosim::Model::Bidi)
      : port_("SIM" + std::to_string(next_++)),
        sim_(zosim::attach("SIMTEST", port_, model)),
        printer_(IString("SIMTEST"), IString(port_.c_str()), ZoPrtObj::netAccessNone, 0) {}
  ~SimPrinter() { spooler::unregisterBackend("SIMTEST", port_); }

  zosim::SimulatedPrinter& sim() { return *sim_; }
  const std::string& port() const { return port_; }
  zosim::StatusState& state() { return sim_->state().status; }
  ZoPrtObj& printer() { return printer_; }

  void scenario(const std::string& name) {
    std::string error;
    auto lock = sim_->lock();
    ASSERT_TRUE(zosim::applyStatusScenario(state(), name, &error)) << error;
  }

  AlertValues list(int (ZoPrtObj::*form)(unsigned int*, ZoPrtObj::ZOPALERTDATA**)) {
    unsigned int count = 0;
    ZoPrtObj::ZOPALERTDATA* records = nullptr;
    EXPECT_EQ((printer_.*form)(&count, &records), 0);
    return takeList(records, count);
  }

  // The summary flags, refined by every status form the way an application does it.
  std::uint16_t refinedFlags() {
    ZoPrtObj::PRINTERSTATUS status;
    EXPECT_EQ(printer_.bidiQueryDeviceStatus(&status), 0);
    OPERATORIVFLAGS iv;
    EXPECT_EQ(printer_.bidiQueryOperatorIV(&status, &iv), 0);
    EXPECT_EQ(printer_.bidiQueryPaperJams(static_cast<void*>(&status)), 0);
    EXPECT_EQ(printer_.bidiQueryInputStatus(static_cast<void*>(&status)), 0);
    EXPECT_EQ(printer_.bidiQueryOutputStatus(static_cast<void*>(&status)), 0);
    EXPECT_EQ(printer_.bidiQueryServiceReq(static_cast<void*>(&status)), 0);
    EXPECT_EQ(printer_.bidiQueryWarnings(static_cast<void*>(&status)), 0);
    return flagBits(status);
  }
  std::uint16_t summaryFlags() {
    ZoPrtObj::PRINTERSTATUS status;
    EXPECT_EQ(printer_.bidiQueryDeviceStatus(&status), 0);
    return flagBits(status);
  }

 private:
  static inline std::atomic<int> next_{0};
  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  ZoPrtObj printer_;
};

using ListForm = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);
const ListForm kPaperJams = &ZoPrtObj::bidiQueryPaperJams;
const ListForm kOperatorIV = &ZoPrtObj::bidiQueryOperatorIV;
const ListForm kWarnings = &ZoPrtObj::bidiQueryWarnings;
const ListForm kServiceReq = &ZoPrtObj::bidiQueryServiceReq;
const ListForm kConfigChg = &ZoPrtObj::bidiQueryConfigChg;
const ListForm kSupplies = &ZoPrtObj::bidiQuerySupplies;
const ListForm kInput = &ZoPrtObj::bidiQueryInputStatus;
const ListForm kOutput = &ZoPrtObj::bidiQueryOutputStatus;

const AlertValues kNormalInputs{{6209, 0x101}, {6209, 0x201}, {6209, 0x301}};

struct ScenarioCase {
  const char* name;
  std::map<std::string, AlertValues> lists;  // the lists that are not empty
  AlertValues inputs;
  std::uint16_t flags;  // after refining with every status form
};

const ScenarioCase kScenarioCases[] = {
    {"idle", {}, kNormalInputs, 0},
    {"paper-jam", {{"paperJams", {{6182, 0}}}}, kNormalInputs, flagsMask({3})},
    {"cover-open", {{"operatorIV", {{6102, 0}}}}, kNormalInputs, flagsMask({0})},
    {"intervention", {{"operatorIV", {{6103, 0}}}}, kNormalInputs, flagsMask({1})},
    {"supplies-low",
     {{"warnings", {{6223, 1}}}, {"supplies", {{6221, 1}}}},
     kNormalInputs,
     flagsMask({11})},
    {"supplies-empty",
     {{"warnings", {{6226, 0}}}, {"supplies", {{6227, 1}}}},
     kNormalInputs,
     flagsMask({11})},
    {"service-request", {{"serviceReq", {{6115, 0}}}}, kNormalInputs, flagsMask({10})},
    {"config-change", {{"configChg", {{6191, 0}}}}, kNormalInputs, 0},
    {"input-empty", {}, {{6209, 0x101}, {6113, 2}, {6209, 0x301}}, flagsMask({7})},
    {"output-full", {{"output", {{6114, 0}}}}, kNormalInputs, flagsMask({9})},
};

class SimScenarios : public testing::TestWithParam<ScenarioCase> {};

// Each scenario shows its conditions in the lists that belong to them and nowhere else,
// and the summary agrees with what the status forms read from the sections.
TEST_P(SimScenarios, ShowTheirAlertsAndFlags) {
  const ScenarioCase& c = GetParam();
  SimPrinter sim;
  sim.scenario(c.name);
  const std::pair<const char*, ListForm> lists[] = {
      {"paperJams", kPaperJams},   {"operatorIV", kOperatorIV}, {"warnings", kWarnings},
      {"serviceReq", kServiceReq}, {"configChg", kConfigChg},   {"supplies", kSupplies},
      {"output", kOutput}};
  for (const auto& [name, form] : lists) {
    auto it = c.lists.find(name);
    EXPECT_EQ(sim.list(form), it == c.lists.end() ? AlertValues{} : it->second) << name;
  }
  EXPECT_EQ(sim.list(kInput), c.inputs);
  EXPECT_EQ(sim.refinedFlags(), c.flags) << std::hex << sim.refinedFlags();
  // Flags 0 to 10 of the summary are what the detail forms confirm.
  EXPECT_EQ(sim.summaryFlags(), c.flags & 0x07FF);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, SimScenarios, testing::ValuesIn(kScenarioCases), ByName());

TEST(SimScenario, EveryNamedScenarioApplies) {
  auto names = zosim::statusScenarioNames();
  for (const char* expected :
       {"idle", "paper-jam", "cover-open", "intervention", "supplies-low", "supplies-empty",
        "service-request", "config-change", "input-empty", "output-full", "all", "timeline"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  for (const auto& name : names) {
    std::string error;
    EXPECT_TRUE(zosim::applyStatusScenario(state, name, &error)) << name << ": " << error;
  }
}

TEST(SimScenario, UnknownNamesAreRefusedWithTheList) {
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  std::string error;
  EXPECT_FALSE(zosim::applyStatusScenario(state, "no-such", &error));
  EXPECT_NE(error.find("paper-jam"), std::string::npos);
  for (const char* bad : {"timeline:", "timeline:0", "timeline:-1", "timeline:x", "idle:3"})
    EXPECT_FALSE(zosim::applyStatusScenario(state, bad, &error)) << bad;
  EXPECT_TRUE(zosim::applyStatusScenario(state, "timeline:0.25", &error));
  EXPECT_EQ(state.phaseMs, 250u);
}

// With every condition at once the flags of every category are set, and the sections
// that carry counts of items stay consistent with the lists.
TEST(SimScenario, AllConditionsTogether) {
  SimPrinter sim;
  sim.scenario("all");
  EXPECT_EQ(sim.list(kPaperJams), (AlertValues{{6182, 0}}));
  EXPECT_EQ(sim.list(kOperatorIV), (AlertValues{{6102, 0}, {6103, 0}}));
  EXPECT_EQ(sim.list(kWarnings), (AlertValues{{6135, 0}, {6226, 0}, {6223, 2}}));
  EXPECT_EQ(sim.list(kSupplies), (AlertValues{{6227, 1}, {6221, 2}}));
  EXPECT_EQ(sim.list(kInput), (AlertValues{{6209, 0x103}, {6117, 1}, {6113, 2}, {6209, 0x301}}));
  EXPECT_EQ(sim.list(kOutput), (AlertValues{{6114, 0}}));
  EXPECT_EQ(sim.refinedFlags(), flagsMask({0, 1, 3, 7, 9, 10, 11, 12}));
}

TEST(SimStatus, SuppliesStatusListsEveryLevel) {
  SimPrinter sim;
  EXPECT_EQ(sim.list(&ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, 0x0150}, {6224, 0x023C}}));
  sim.scenario("supplies-empty");
  EXPECT_EQ(sim.list(&ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, 0x0100}, {6224, 0x0264}}));
}

TEST(SimStatus, RaisedConditionsFormASet) {
  SimPrinter sim;
  zosim::Condition c;
  c.category = AlertCategory::ServiceRequest;
  c.code = {0x03, 0xFF, 0x02};
  {
    auto lock = sim.sim().lock();
    zosim::raiseCondition(sim.state(), c);
    zosim::raiseCondition(sim.state(), c);
  }
  EXPECT_EQ(sim.list(kServiceReq), (AlertValues{{6115, 0}}));
  {
    auto lock = sim.sim().lock();
    EXPECT_TRUE(
        zosim::clearCondition(sim.state(), AlertCategory::ServiceRequest, {0x03, 0xFF, 0x02}));
    EXPECT_FALSE(
        zosim::clearCondition(sim.state(), AlertCategory::ServiceRequest, {0x03, 0xFF, 0x02}));
  }
  EXPECT_EQ(sim.list(kServiceReq), AlertValues{});
}

TEST(SimStatus, ContinueClearsOnlyWhatWaitsForTheOperator) {
  SimPrinter sim;
  sim.scenario("all");
  auto lock = sim.sim().lock();
  EXPECT_EQ(zosim::statusPanelMessage(sim.state()), "PAPER JAM TRAY 1");
  EXPECT_TRUE(zosim::continueStatusConditions(sim.state()));
  EXPECT_FALSE(zosim::continueStatusConditions(sim.state()));
  lock.unlock();
  EXPECT_EQ(sim.list(kOperatorIV), (AlertValues{{6102, 0}}));  // the open cover stays
  EXPECT_EQ(sim.list(kConfigChg), AlertValues{});
}

struct PanelCase {
  const char* name;
  const char* text;
};

const PanelCase kPanelCases[] = {
    {"idle", ""},
    {"paper-jam", "PAPER JAM TRAY 1"},
    {"cover-open", "CLOSE COVER"},
    {"intervention", "PRESS CONTINUE"},
    {"supplies-low", "TONER LOW"},
    {"supplies-empty", "TONER EMPTY"},
    {"service-request", "SERVICE REQUESTED"},
    {"config-change", "CONFIGURATION CHANGED"},
    {"input-empty", "TRAY 2 EMPTY"},
    {"output-full", "TOP BIN FULL"},
};

class SimPanelText : public testing::TestWithParam<PanelCase> {};

TEST_P(SimPanelText, NamesTheMostPressingCondition) {
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  ASSERT_TRUE(zosim::applyStatusScenario(state, GetParam().name, nullptr));
  EXPECT_EQ(zosim::statusPanelMessage(state), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, SimPanelText, testing::ValuesIn(kPanelCases), ByName());

// The timeline's phases follow the time since it was applied; moving the start back
// stands in for waiting.
TEST(SimTimeline, ConditionsAppearAndClearAsTimePasses) {
  SimPrinter sim;
  sim.scenario("timeline:10");
  auto atPhase = [&](int phase) {
    auto lock = sim.sim().lock();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    sim.state().scenarioStartMs = now - phase * 10000 - 5000;
  };
  EXPECT_EQ(sim.list(kOperatorIV), AlertValues{});
  atPhase(1);
  EXPECT_EQ(sim.list(kOperatorIV), (AlertValues{{6102, 0}}));
  atPhase(2);
  EXPECT_EQ(sim.list(kOperatorIV), AlertValues{});
  atPhase(3);
  EXPECT_EQ(sim.list(kPaperJams), (AlertValues{{6182, 0}}));
  EXPECT_EQ(sim.list(kSupplies), (AlertValues{{6221, 1}}));
  atPhase(5);
  EXPECT_EQ(sim.list(kPaperJams), AlertValues{});
  EXPECT_EQ(sim.list(kInput), (AlertValues{{6209, 0x101}, {6113, 2}, {6209, 0x301}}));
  atPhase(6);  // round again
  EXPECT_EQ(sim.list(kInput), kNormalInputs);
}

// Pages advance with each page-count query while the printer can print; the reset
// clears the host count only.
TEST(SimPageCounts, AdvanceWhilePrintingAndResetTheHostCount) {
  SimPrinter sim;
  auto counts = [&] {
    ZoPrtObj::PAGECOUNTDATA* c = nullptr;
    EXPECT_EQ(sim.printer().bidiGetPageCounts(&c), 0);
    std::array<std::uint32_t, 4> out{c->pageCount1, c->pageCount2, c->pageCount3, c->pageCount4};
    ::operator delete(c);
    return out;
  };
  auto first = counts();
  auto second = counts();
  EXPECT_EQ(second[0], first[0] + 2);
  EXPECT_EQ(second[1], first[1] + 2);
  EXPECT_EQ(sim.printer().bidiResetHostPageCount(), 0);
  auto third = counts();
  EXPECT_EQ(third[1], 2u);
  EXPECT_EQ(third[0], second[0] + 2);
  sim.scenario("paper-jam");
  auto stopped = counts();
  EXPECT_EQ(counts(), stopped);
}

TEST(SimJobStatistics, AnswersItsAlertsAndRefusesUnknownOnes) {
  SimPrinter sim;
  ZoPrtObj::JSALERTDATA js;
  ASSERT_EQ(sim.printer().bidiJSQueryAlert(2, &js), 0);
  EXPECT_EQ(js.entryCount, 3);
  EXPECT_EQ(js.headerWord1, 3);
  EXPECT_EQ(js.entries[0].counter2, 14u);
  EXPECT_EQ(js.entries[2].counter3, 0u);
  EXPECT_EQ(js.trailerByte, 1);
  EXPECT_EQ(js.htText, "host2");
  EXPECT_EQ(js.urText, "bob");
  EXPECT_EQ(js.jnText, "slides");
  EXPECT_EQ(js.otherText, "X1:extra;");
  EXPECT_EQ(sim.printer().bidiJSQueryAlert(0xBAD, &js), static_cast<int>(zosim::kNoSuchAlert));
}

TEST(SimStatus, MalformedRequestsAreRefused) {
  SimPrinter sim;
  const std::uint8_t shortSelector[2] = {0, 0};
  const std::uint8_t badByte[1] = {1};
  EXPECT_EQ(sim.sim().answer(5, 0x8015, shortSelector).result, zosim::kStatusBadRequest);
  EXPECT_EQ(sim.sim().answer(5, 0x900D, badByte).result, zosim::kStatusBadRequest);
  EXPECT_EQ(sim.sim().answer(5, 0x900D, {}).result, zosim::kStatusBadRequest);
  EXPECT_EQ(sim.sim().answer(5, 0x801D, shortSelector).result, zosim::kStatusBadRequest);
}

// Every selector gives the summary and all nine sections, each in its place.
TEST(SimStatus, DeviceStatusReplyCarriesEverySectionAskedFor) {
  SimPrinter sim;
  sim.scenario("all");
  const std::uint8_t everything[4] = {0xFF, 0x01, 0, 0};
  auto answer = sim.sim().answer(5, 0x8015, everything);
  ASSERT_EQ(answer.result, 0u);
  const auto& r = answer.reply;
  // 3 summary bytes, input (3 items of 3), output (1 of 3), jams (1 of 2), bit 3 (none),
  // warnings (3 of 6), service (1 of 6), config (1 of 4), supplies (2 of 4, 2 of 6),
  // pages (4 of 5).
  EXPECT_EQ(r.size(), 3u + 10 + 4 + 3 + 1 + 19 + 7 + 5 + 9 + 13 + 21);
  const std::uint8_t summaryOnly[4] = {0, 0, 0, 0};
  EXPECT_EQ(sim.sim().answer(5, 0x8015, summaryOnly).reply.size(), 3u + 10);
}

// The state survives a trip through its JSON, and bad JSON leaves the state usable.
TEST(SimLastingState, RoundTripsThroughJson) {
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::AugBidi, state);
  ASSERT_TRUE(zosim::applyStatusScenario(state, "all", nullptr));
  state.pageCounts = {1, 2, 3, 0xFFFFFFFF};
  const nlohmann::json json = zosim::statusStateToJson(state);
  zosim::StatusState restored;
  zosim::initStatusState(zosim::Model::AugBidi, restored);
  zosim::statusStateFromJson(json, restored);
  EXPECT_EQ(zosim::statusStateToJson(restored), json);
  EXPECT_EQ(zosim::statusSummary(restored), zosim::statusSummary(state));
  EXPECT_EQ(zosim::statusPanelMessage(restored), zosim::statusPanelMessage(state));
}

// Each of these was once ignored or coerced (a short counter list, a scenario that is a
// number, a condition of an unknown category, a code of two bytes or of letters, an
// element that is not an object, a part that is a list): each is refused, naming the
// field, and the state is left as it was.
TEST(SimLastingState, RefusesFieldsOfTheWrongShape) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"pageCounts": [1, 2]})", "pageCounts"},
      {R"({"scenario": 7})", "scenario"},
      {R"({"phaseMs": "x"})", "phaseMs"},
      {R"({"conditions": [{"category": 99, "code": "030101"}]})", "conditions[0].category"},
      {R"({"conditions": [{"category": 4, "code": "0301"}]})", "conditions[0].code"},
      {R"({"conditions": [{"category": 4, "code": "zz0101"}]})", "conditions[0].code"},
      {R"({"conditions": [{"category": 4}]})", "conditions[0]"},
      {R"({"conditions": [5]})", "conditions[0]"},
      {R"({"supplies": [{"number": 1, "condition": "sort of low"}]})", "supplies[0].condition"},
      {R"({"supplies": [{"number": 1, "level": "lots"}]})", "supplies[0].level"},
      {R"([])", "the part"},
  };
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  const auto before = zosim::statusStateToJson(state);
  for (const auto& [text, field] : cases) {
    try {
      zosim::statusStateFromJson(nlohmann::json::parse(text), state);
      ADD_FAILURE() << text << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(field, 0), 0u) << text << ": " << e.what();
    }
    EXPECT_EQ(zosim::statusStateToJson(state), before) << text;
  }
}

// A supply's condition stands beside its level: the alert lists follow the condition, the
// supplies status the level, whatever the two say. A receptacle reads nearly full or full,
// never low, and a condition of no particular supply carries no supply number.
TEST(SimSupplyCondition, TheListsFollowTheConditionAndTheLevelStays) {
  struct Case {
    const char* name;
    std::uint8_t kind, level;
    zosim::SupplyCondition condition;
    AlertValues warnings, supplies;
  } const cases[] = {
      {"low at the printer's own mark",
       1,
       55,
       zosim::SupplyCondition::Low,
       {{6223, 1}},
       {{6221, 1}}},
      {"a low level without the printer's word", 1, 5, zosim::SupplyCondition::None, {}, {}},
      {"empty", 1, 0, zosim::SupplyCondition::Empty, {{6226, 0}}, {{6227, 1}}},
      {"unknown level, nothing said",
       1,
       zosim::kSupplyLevelUnknown,
       zosim::SupplyCondition::None,
       {},
       {}},
      {"receptacle nearly full",
       4,
       95,
       zosim::SupplyCondition::NearlyFull,
       {{6223, 1}},
       {{6221, 1}}},
      {"receptacle full", 4, 100, zosim::SupplyCondition::Full, {{6226, 0}}, {{6227, 1}}},
  };
  for (const Case& c : cases) {
    SimPrinter p;
    {
      auto lock = p.sim().lock();
      p.state().supplies = {
          {1, c.kind, c.level, "BLACK INK SUPPLY UNIT T9441/T9451/T9461", c.condition, "toner"}};
    }
    EXPECT_EQ(p.list(&ZoPrtObj::bidiQueryWarnings), c.warnings) << c.name;
    EXPECT_EQ(p.list(&ZoPrtObj::bidiQuerySupplies), c.supplies) << c.name;
    EXPECT_EQ(p.list(&ZoPrtObj::bidiQuerySuppliesStatus),
              (AlertValues{{6224, static_cast<std::uint16_t>(0x0100 + c.level)}}))
        << c.name;
  }
  SimPrinter p;
  {
    auto lock = p.sim().lock();
    p.state().otherSupplyCondition = zosim::SupplyCondition::Low;
  }
  EXPECT_EQ(p.list(&ZoPrtObj::bidiQueryWarnings), (AlertValues{{6223, 0xFF}}));
  EXPECT_EQ(p.list(&ZoPrtObj::bidiQuerySupplies), (AlertValues{{6223, 0xFF}}));
}

// The panel never drops the condition word for a long name, never shows a blank name, and
// shows the printer's state message on row 2.
TEST(SimSupplyCondition, PanelLinesKeepTheirConditionWord) {
  EXPECT_EQ(zosim::panelLine("Black Ink Supply Unit T9441/T9451/T9461", "LOW", "SUPPLY 1"),
            "BLACK INK SUPPLY LOW");
  EXPECT_EQ(zosim::panelLine("   ", "EMPTY", "INPUT 3"), "INPUT 3 EMPTY");
  EXPECT_EQ(zosim::panelLine("Tray 1", "EMPTY", "INPUT 1"), "TRAY 1 EMPTY");
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  state.stateMessage = "Sleeping...";
  EXPECT_EQ(zosim::statusPanelMessage(state),
            std::string("READY") + std::string(15, ' ') + "Sleeping...");
  zosim::setInputState(state, 2, 0);
  EXPECT_EQ(zosim::statusPanelMessage(state).substr(0, 20), "TRAY 2 EMPTY        ");
  EXPECT_EQ(zosim::statusPanelMessage(state).substr(20), "Sleeping...");
}

// A state file written before supplies had a condition still loads: each supply takes the
// condition its level gives by the printer's own marks; a file with conditions and special
// levels reads back as written.
TEST(SimLastingState, SuppliesWithoutAConditionTakeTheirLevels) {
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  zosim::statusStateFromJson(
      nlohmann::json::parse(R"({"supplies": [{"number": 1, "kind": 1, "level": 8, "name": "TONER"},
                                             {"number": 2, "kind": 2, "level": 0, "name": "DRUM"}]})"),
      state);
  ASSERT_EQ(state.supplies.size(), 2u);
  EXPECT_EQ(state.supplies[0].condition, zosim::SupplyCondition::Low);
  EXPECT_EQ(state.supplies[1].condition, zosim::SupplyCondition::Empty);

  state.supplies[0].level = zosim::kSupplyLevelSomeRemains;
  state.supplies[0].condition = zosim::SupplyCondition::Low;
  state.supplies[1].kind = zosim::kSupplyKindReceptacle;
  state.supplies[1].level = 95;
  state.supplies[1].condition = zosim::SupplyCondition::NearlyFull;
  const nlohmann::json json = zosim::statusStateToJson(state);
  EXPECT_EQ(json["supplies"][0]["level"], "some remains");
  zosim::StatusState restored;
  zosim::initStatusState(zosim::Model::Bidi, restored);
  zosim::statusStateFromJson(json, restored);
  EXPECT_EQ(restored.supplies, state.supplies);
}

// The status extension reply tells what the library's replies cannot, and its decoder takes
// only whole fields: every cut of a reply is refused, a longer reply of a newer layout read.
TEST(SimStatusExtension, CarriesCountersSuppliesAndMessageAndDecodesOnlyWholeFields) {
  zosim::StatusState state;
  zosim::initStatusState(zosim::Model::Bidi, state);
  state.counters[2].present = false;
  state.supplies[0].condition = zosim::SupplyCondition::Low;
  state.supplies[1].level = zosim::kSupplyLevelUnknown;
  state.stateMessage = "Warming up";
  const auto bytes = zosim::encodeStatusExtension(zosim::statusExtensionOf(state));
  const auto decoded = zosim::decodeStatusExtension(bytes);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->counters.size(), 4u);
  EXPECT_EQ(decoded->counters[0].name, "pages printed");
  EXPECT_FALSE(decoded->counters[2].present);
  ASSERT_EQ(decoded->supplies.size(), 2u);
  EXPECT_EQ(decoded->supplies[0].condition, zosim::SupplyCondition::Low);
  EXPECT_EQ(decoded->supplies[0].role, "toner");
  EXPECT_EQ(decoded->supplies[1].level, zosim::kSupplyLevelUnknown);
  EXPECT_EQ(decoded->stateMessage, "Warming up");
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(zosim::decodeStatusExtension(std::span(bytes.data(), cut))) << cut;
  auto longer = bytes;
  longer.insert(longer.end(), {0x07, 0x01, 0x02});
  EXPECT_EQ(zosim::decodeStatusExtension(longer), decoded);

  // The simulated printer answers it for layout 1 and refuses a request it does not know.
  SimPrinter p;
  std::uint8_t buffer[2048];
  std::uint8_t layout = 1;
  std::uint32_t length = sizeof buffer;
  ASSERT_EQ(PrtQuery("SIMTEST", p.port().c_str(), 0, zosim::kStatusExtensionCommand, &layout, 1,
                     buffer, &length),
            0u);
  EXPECT_TRUE(zosim::decodeStatusExtension(std::span(buffer, length)).has_value());
  layout = 0;
  length = sizeof buffer;
  EXPECT_EQ(PrtQuery("SIMTEST", p.port().c_str(), 0, zosim::kStatusExtensionCommand, &layout, 1,
                     buffer, &length),
            87u);
}

}  // namespace
