// The mapping without a network: snapshots laid into a simulated printer that a printer
// object then reads through the library's own decoders, so each case shows where a
// condition lands as an application sees it. Every bit of hrPrinterDetectedErrorState,
// every alert-code group the mapping names, supplies and their special levels, and the
// parsing of bindings that no agent should send.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <printersim/simulated_printer.hpp>
#include <string>
#include <vector>

#include "mib_mapping.hpp"
#include "mib_snapshot.hpp"
#include "snmp_test_support.hpp"

namespace zosnmp_test {
namespace {

using zosnmp::MibSnapshot;
using Lists = std::map<std::string, AlertValues>;

// Three inputs (tray 1 the default), one bin, a toner at 80 % and a waste receptacle
// with room to spare.
MibSnapshot readyPrinter() {
  MibSnapshot s;
  s.deviceIndex = 1;
  s.hasPrinterMib = true;
  s.deviceDescr = "Zo LaserWriter 4200";
  s.inputDefaultIndex = 1;
  s.outputDefaultIndex = 1;
  s.detectedErrorState = std::string(2, '\0');
  for (std::uint32_t i = 1; i <= 3; ++i) {
    zosnmp::InputRow in;
    in.index = i;
    in.type = 3;
    in.maxCapacity = 250;
    in.currentLevel = 100;
    s.inputs.push_back(in);
  }
  zosnmp::OutputRow out;
  out.index = 1;
  out.maxCapacity = 250;
  out.remainingCapacity = 100;
  s.outputs.push_back(out);
  zosnmp::SupplyRow toner;
  toner.index = 1;
  toner.supplyClass = 3;
  toner.type = 3;
  toner.maxCapacity = 1000;
  toner.level = 800;
  zosnmp::SupplyRow waste;
  waste.index = 2;
  waste.supplyClass = 4;
  waste.type = 4;
  waste.maxCapacity = 100;
  waste.level = 90;
  s.supplies = {toner, waste};
  return s;
}

class Laid {
 public:
  explicit Laid(const MibSnapshot& s)
      : port_(uniquePort("MAP")),
        sim_(zosim::attach("MAPTEST", port_, zosim::Model::Bidi)),
        printer_(IString("MAPTEST"), IString(port_.c_str()), ZoPrtObj::netAccessNone, 0) {
    auto lock = sim_->lock();
    extras_ = zosnmp::applySnapshot(s, {"127.0.0.1:161", "2c", 0}, sim_->state());
  }
  ~Laid() { spooler::unregisterBackend("MAPTEST", port_); }
  ZoPrtObj& printer() { return printer_; }
  const zosnmp::Extras& extras() const { return extras_; }
  std::uint16_t summary() {
    ZoPrtObj::PRINTERSTATUS status;
    EXPECT_EQ(printer_.bidiQueryDeviceStatus(&status), 0);
    std::uint16_t bits = 0;
    std::memcpy(&bits, &status, sizeof bits);
    return bits & 0x7FF;
  }

 private:
  std::string port_;
  std::shared_ptr<zosim::SimulatedPrinter> sim_;
  ZoPrtObj printer_;
  zosnmp::Extras extras_;
};

// The lists that differ from the ready printer's.
Lists changedLists(const MibSnapshot& s) {
  Laid ready(readyPrinter());
  Laid laid(s);
  const Lists before = allLists(ready.printer());
  Lists after = allLists(laid.printer());
  Lists changed;
  for (auto& [name, list] : after)
    if (before.at(name) != list) changed[name] = list;
  return changed;
}

// The input list of the ready printer with source n changed to `entries`.
AlertValues inputsWith(int n, AlertValues entries) {
  AlertValues out;
  for (int k = 1; k <= 3; ++k) {
    if (k == n) {
      out.insert(out.end(), entries.begin(), entries.end());
    } else {
      out.push_back({6209, static_cast<std::uint16_t>(k * 256 + 1)});
    }
  }
  return out;
}

struct BitCase {
  const char* name;
  std::vector<std::uint8_t> octets;  // the BITS value as the agent sends it
  Lists expected;                    // the lists that change, and how
};

// Octets are written out by hand: bit 0 is the first octet's most significant bit.
const BitCase kBitCases[] = {
    {"lowPaper", {0x80, 0x00}, {{"warnings", {{6203, 1}}}}},
    {"noPaper", {0x40, 0x00}, {{"input", inputsWith(1, {{6113, 1}})}}},
    {"lowToner", {0x20, 0x00}, {{"warnings", {{6223, 1}}}, {"supplies", {{6221, 1}}}}},
    {"noToner", {0x10, 0x00}, {{"warnings", {{6226, 0}}}, {"supplies", {{6227, 1}}}}},
    {"doorOpen", {0x08, 0x00}, {{"operatorIV", {{6102, 0}}}}},
    {"jammed", {0x04, 0x00}, {{"paperJams", {{6105, 0}}}}},
    {"offline", {0x02, 0x00}, {{"operatorIV", {{6103, 0}}}}},
    {"serviceRequested", {0x01, 0x00}, {{"serviceReq", {{6115, 0}}}}},
    {"inputTrayMissing",
     {0x00, 0x80},
     {{"operatorIV", {{6133, 0}}}, {"input", inputsWith(1, {{6209, 0x101}, {6117, 1}})}}},
    {"outputTrayMissing", {0x00, 0x40}, {{"operatorIV", {{6127, 0}}}}},
    {"markerSupplyMissing", {0x00, 0x20}, {{"operatorIV", {{6174, 0}}}}},
    {"outputNearFull", {0x00, 0x10}, {{"warnings", {{6208, 0}}}}},
    {"outputFull", {0x00, 0x08}, {{"output", {{6114, 0}}}}},
    {"inputTrayEmpty", {0x00, 0x04}, {{"input", inputsWith(1, {{6113, 1}})}}},
    {"overduePreventMaint", {0x00, 0x02}, {{"serviceReq", {{6115, 0}}}}},
    {"unusedBit15", {0x00, 0x01}, {}},
    {"oneOctetOnly", {0x04}, {{"paperJams", {{6105, 0}}}}},
    {"jamAndPaperOut",
     {0x44, 0x00},
     {{"paperJams", {{6105, 0}}}, {"input", inputsWith(1, {{6113, 1}})}}},
    {"extraOctetsIgnored", {0x00, 0x00, 0xFF, 0xFF}, {}},
};

void PrintTo(const BitCase& c, std::ostream* out) { *out << c.name; }

// A toner bit of a printer with several toners names none of them: it is a condition of no
// particular supply (08 FF 01: 6223 with parameter 0xFF in both lists), never supply 1's.
TEST(ErrorStateBits, ATonerBitOfSeveralTonersNamesNoSupply) {
  MibSnapshot s = readyPrinter();
  s.supplies.insert(s.supplies.begin() + 1, s.supplies[0]);
  s.supplies[1].index = 3;
  s.detectedErrorState = std::string("\x20\x00", 2);  // lowToner
  Laid laid(s);
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQueryWarnings), (AlertValues{{6223, 0xFF}}));
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQuerySupplies), (AlertValues{{6223, 0xFF}}));
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, 0x0150}, {6224, 0x0250}, {6224, 0x030A}}));
}

class ErrorStateBits : public testing::TestWithParam<BitCase> {};

TEST_P(ErrorStateBits, LandInTheirCategory) {
  MibSnapshot s = readyPrinter();
  const auto& octets = GetParam().octets;
  s.detectedErrorState = std::string(octets.begin(), octets.end());
  EXPECT_EQ(changedLists(s), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, ErrorStateBits, testing::ValuesIn(kBitCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A jam sets a jam flag of the summary and never the input flag; paper out the reverse.
TEST(ErrorStateSummary, JamIsNeverPaperOut) {
  MibSnapshot jam = readyPrinter();
  jam.detectedErrorState = std::string("\x04\x00", 2);
  EXPECT_EQ(Laid(jam).summary(), 1u << 2) << "paperJam4 (a jam of no known place) only";
  MibSnapshot out = readyPrinter();
  out.detectedErrorState = std::string("\x40\x00", 2);
  EXPECT_EQ(Laid(out).summary(), 1u << 7) << "inputFlag only";
}

struct AlertCase {
  const char* name;
  std::int64_t code;
  std::int64_t group;
  std::int64_t groupIndex;
  std::int64_t severity;
  Lists expected;
};

const AlertCase kAlertCases[] = {
    {"coverOpen", 3, 6, 1, 3, {{"operatorIV", {{6102, 0}}}}},
    {"doorOpen", 501, 5, 1, 3, {{"operatorIV", {{6102, 0}}}}},
    {"interlockOpen", 5, 6, 1, 3, {{"operatorIV", {{6102, 0}}}}},
    {"coverClosedIsAnEvent", 4, 6, 1, 3, {}},
    {"binaryChangeSeverityIsAnEvent", 3, 6, 1, 5, {}},
    {"configurationChange", 7, 5, 1, 4, {{"configChg", {{6191, 0}}}}},
    {"jamAtInput", 8, 8, 2, 3, {{"paperJams", {{6104, 0}}}}},
    {"jamInPaperPath", 8, 13, 1, 3, {{"paperJams", {{6106, 0}}}}},
    {"jamAtOutput", 8, 9, 1, 3, {{"paperJams", {{6107, 0}}}}},
    {"jamElsewhere", 8, 5, 1, 3, {{"paperJams", {{6105, 0}}}}},
    {"inputMissing",
     9,
     8,
     2,
     3,
     {{"operatorIV", {{6133, 0}}}, {"input", inputsWith(2, {{6209, 0x201}, {6117, 2}})}}},
    {"outputMissing", 9, 9, 1, 3, {{"operatorIV", {{6127, 0}}}}},
    {"supplyMissing", 9, 11, 1, 3, {{"operatorIV", {{6174, 0}}}}},
    {"inputAlmostEmpty", 12, 8, 3, 4, {{"warnings", {{6203, 3}}}}},
    {"supplyAlmostEmpty", 12, 11, 1, 4, {{"warnings", {{6223, 1}}}, {"supplies", {{6221, 1}}}}},
    {"inputEmpty", 13, 8, 2, 3, {{"input", inputsWith(2, {{6113, 2}})}}},
    {"supplyEmpty", 13, 11, 1, 3, {{"warnings", {{6226, 0}}}, {"supplies", {{6227, 1}}}}},
    {"outputAlmostFull", 14, 9, 1, 4, {{"warnings", {{6208, 0}}}}},
    {"outputFull", 15, 9, 1, 3, {{"output", {{6114, 0}}}}},
    {"wasteAlmostFull", 1107, 11, 2, 4, {{"warnings", {{6223, 2}}}, {"supplies", {{6221, 2}}}}},
    // The library's warning table has a row for the first supply's empty code only: a full
    // receptacle of another number stands in the supplies list alone.
    {"wasteFull", 1109, 11, 2, 3, {{"supplies", {{6227, 2}}}}},
    {"tonerEmpty", 1101, 11, 1, 3, {{"warnings", {{6226, 0}}}, {"supplies", {{6227, 1}}}}},
    {"offline", 22, 5, 1, 4, {{"operatorIV", {{6103, 0}}}}},
    {"motorFailure", 33, 5, 1, 3, {{"serviceReq", {{6115, 0}}}}},
    {"fuserOverTemperature", 1002, 10, 1, 3, {{"serviceReq", {{6115, 0}}}}},
    {"lifeOver", 11, 13, 1, 3, {{"serviceReq", {{6115, 0}}}}},
    {"trayMissing",
     801,
     8,
     1,
     3,
     {{"operatorIV", {{6133, 0}}}, {"input", inputsWith(1, {{6209, 0x101}, {6117, 1}})}}},
    {"mediaSizeChange", 802, 8, 3, 4, {{"configChg", {{6193, 3}}}}},
    {"inputSupplyLow", 807, 8, 2, 4, {{"warnings", {{6203, 2}}}}},
    {"inputSupplyEmpty", 808, 8, 3, 3, {{"input", inputsWith(3, {{6113, 3}})}}},
    {"manualInputRequest", 809, 8, 1, 3, {{"operatorIV", {{6171, 0}}}}},
    {"outputTrayFull", 903, 9, 1, 3, {{"output", {{6114, 0}}}}},
    {"otherCritical", 1, 5, 1, 3, {{"operatorIV", {{6171, 0}}}}},
    {"otherWarning", 1, 5, 1, 4, {{"warnings", {{6208, 0}}}}},
    {"unknownCodeIgnored", 4242, 5, 1, 3, {}},
};

void PrintTo(const AlertCase& c, std::ostream* out) { *out << c.name; }

class AlertCodes : public testing::TestWithParam<AlertCase> {};

TEST_P(AlertCodes, LandInTheirCategory) {
  const AlertCase& c = GetParam();
  MibSnapshot s = readyPrinter();
  zosnmp::AlertRow a;
  a.index = 1;
  a.code = c.code;
  a.group = c.group;
  a.groupIndex = c.groupIndex;
  a.severity = c.severity;
  a.training = 4;
  s.alerts.push_back(a);
  EXPECT_EQ(changedLists(s), c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, AlertCodes, testing::ValuesIn(kAlertCases),
                         [](const auto& c) { return std::string(c.param.name); });

// An alert row and the matching bit raise one condition, not two.
TEST(AlertCodes, AlertAndBitOfOneTroubleGiveOneCondition) {
  MibSnapshot s = readyPrinter();
  zosnmp::AlertRow a;
  a.index = 1;
  a.code = 8;
  a.group = 13;
  a.severity = 3;
  s.alerts.push_back(a);
  s.detectedErrorState = std::string("\x04\x00", 2);
  EXPECT_EQ(changedLists(s), (Lists{{"paperJams", {{6106, 0}}}}));
}

// hrDeviceStatus and hrPrinterStatus speak only when no alert or bit explains the state.
TEST(DeviceAndPrinterStatus, RaiseAConditionOnlyWhenNothingElseDoes) {
  struct Case {
    const char* name;
    std::int64_t device, printer;
    bool jammed;
    Lists expected;
  } const cases[] = {
      {"running idle", 2, 3, false, {}},
      {"down", 5, 1, false, {{"operatorIV", {{6173, 0}}}}},
      {"down with a jam", 5, 1, true, {{"paperJams", {{6105, 0}}}}},
      {"warning", 3, 3, false, {{"warnings", {{6208, 0}}}}},
      {"warming up", 2, 5, false, {{"warnings", {{6208, 0}}}}},
      {"printing", 2, 4, false, {}},
  };
  for (const Case& c : cases) {
    MibSnapshot s = readyPrinter();
    s.deviceStatus = c.device;
    s.printerStatus = c.printer;
    if (c.jammed) s.detectedErrorState = std::string("\x04\x00", 2);
    EXPECT_EQ(changedLists(s), c.expected) << c.name;
  }
}

struct SupplyCase {
  const char* name;
  std::int64_t supplyClass, max, level;
  AlertValues supplies;  // the supplies list
  std::uint16_t status;  // the supplies-status parameter: number * 256 + level
};

// Levels are what the agent reports, as percentages: of what remains of a supply, of how
// full a receptacle is (the MIB gives its remaining room). -1 is "other" (253), -2 and a
// level of an unknown capacity (0 included) unknown (255), -3 "some remains" (254). A level
// raises nothing on its own: conditions come from the agent's alerts and error bits.
const SupplyCase kSupplyCases[] = {
    {"half", 3, 1000, 500, {}, 0x0132},
    {"lowLevelAlone", 3, 1000, 100, {}, 0x010A},
    {"nearlyEmpty", 3, 1000, 1, {}, 0x0100},
    {"emptyLevelAlone", 3, 1000, 0, {}, 0x0100},
    {"other", 3, 1000, -1, {}, 0x01FD},
    {"unknown", 3, 1000, -2, {}, 0x01FF},
    {"someRemains", 3, 1000, -3, {}, 0x01FE},
    {"unknownCapacity", 3, -2, 40, {}, 0x01FF},
    {"unknownCapacityEmpty", 3, -2, 0, {}, 0x01FF},
    {"receptacleWithRoom", 4, 100, 100, {}, 0x0100},
    {"receptacleWithoutRoom", 4, 100, 0, {}, 0x0164},
    {"levelAboveCapacity", 3, 100, 250, {}, 0x0164},
    // INTEGERs of eight bytes (net-snmp takes them): a full supply stays full.
    {"hugeFull", 3, std::int64_t{1} << 62, std::int64_t{1} << 62, {}, 0x0164},
    {"hugeHalf", 3, std::int64_t{1} << 62, std::int64_t{1} << 61, {}, 0x0132},
};

void PrintTo(const SupplyCase& c, std::ostream* out) { *out << c.name; }

class SupplyLevels : public testing::TestWithParam<SupplyCase> {};

TEST_P(SupplyLevels, BecomeLevelsAndAlarms) {
  const SupplyCase& c = GetParam();
  MibSnapshot s = readyPrinter();
  s.supplies.resize(1);
  s.supplies[0].supplyClass = c.supplyClass;
  s.supplies[0].maxCapacity = c.max;
  s.supplies[0].level = c.level;
  Laid laid(s);
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQuerySupplies), c.supplies);
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQuerySuppliesStatus),
            (AlertValues{{6224, c.status}}));
}

INSTANTIATE_TEST_SUITE_P(All, SupplyLevels, testing::ValuesIn(kSupplyCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Six empty toners, each with its alert: the first four by number, the others as a
// condition of no particular supply (the warning 08 FF FF, 6208).
TEST(Supplies, OnlyTheFirstFourAreNumbered) {
  MibSnapshot s = readyPrinter();
  s.supplies.resize(6, s.supplies[0]);
  for (std::size_t k = 0; k < 6; ++k) {
    s.supplies[k].index = static_cast<std::uint32_t>(k + 1);
    s.supplies[k].level = 0;
    zosnmp::AlertRow a;
    a.index = static_cast<std::uint32_t>(k + 1);
    a.code = 13;  // subunitEmpty
    a.group = 11;
    a.groupIndex = k + 1;
    a.severity = 3;
    a.training = 4;
    s.alerts.push_back(a);
  }
  Laid laid(s);
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQuerySupplies),
            (AlertValues{{6227, 1}, {6227, 2}, {6227, 3}, {6227, 4}}));
  EXPECT_EQ(alertList(laid.printer(), &ZoPrtObj::bidiQueryWarnings),
            (AlertValues{{6226, 0}, {6208, 0}}));
}

TEST(PageCounts, CountersByUnitAndTheHostBase) {
  MibSnapshot s = readyPrinter();
  zosnmp::MarkerRow impressions;
  impressions.index = 1;
  impressions.counterUnit = 7;
  impressions.lifeCount = 5000;
  impressions.powerOnCount = 40;
  zosnmp::MarkerRow sheets;
  sheets.index = 2;
  sheets.counterUnit = 8;
  sheets.lifeCount = 2600;
  zosnmp::MarkerRow inches;  // a length counter is no page count
  inches.index = 3;
  inches.counterUnit = 3;
  inches.lifeCount = 999999;
  s.markers = {impressions, sheets, inches};
  zosim::PrinterState state;
  auto extras = zosnmp::applySnapshot(s, {"a", "2c", 4900}, state);
  EXPECT_EQ(extras.pageCounts, (std::array<std::uint32_t, 4>{5000, 100, 2600, 40}));
  // A life count below the base (another printer, a replaced board) restarts the count.
  extras = zosnmp::applySnapshot(s, {"a", "2c", 9000}, state);
  EXPECT_EQ(extras.pageCounts[1], 5000u);
}

// Each counter is named by what it holds, and one the agent does not give is absent (its
// value is no count): a life count without a unit counts impressions, the MIB's default; a
// power-on count is no count of jobs.
TEST(PageCounts, CountersAreNamedByWhatTheyHoldAndAbsentWhenNotGiven) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> unit, life, powerOn;
    std::array<bool, 4> present;
    const char* lifeUnit;
  } const cases[] = {
      {"no marker row",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {false, false, false, false},
       "impressions"},
      {"a life count without a unit",
       std::nullopt,
       33810,
       46,
       {true, true, false, true},
       "impressions"},
      {"impressions", 7, 7792, 33, {true, true, false, true}, "impressions"},
      {"sheets only", 8, 500, std::nullopt, {true, true, true, false}, "sheets"},
      {"a length counter is no page count", 3, 999, 9, {false, false, false, false}, "impressions"},
  };
  for (const Case& c : cases) {
    MibSnapshot s = readyPrinter();
    if (c.life || c.powerOn) {
      zosnmp::MarkerRow m;
      m.index = 1;
      m.counterUnit = c.unit;
      m.lifeCount = c.life;
      m.powerOnCount = c.powerOn;
      s.markers = {m};
    }
    zosim::PrinterState state;
    const auto extras = zosnmp::applySnapshot(s, {"a", "2c", 0}, state);
    const auto& info = state.status.counters;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(info[k].present, c.present[k]) << c.name << k;
    EXPECT_EQ(info[0].name, "prtMarkerLifeCount") << c.name;
    EXPECT_EQ(info[0].unit, c.lifeUnit) << c.name;
    EXPECT_EQ(info[3].name, "prtMarkerPowerOnCount") << c.name;
    if (c.present[0]) {
      EXPECT_EQ(extras.pageCounts[0], static_cast<std::uint32_t>(*c.life)) << c.name;
    }
    if (c.present[3]) {
      EXPECT_EQ(extras.pageCounts[3], static_cast<std::uint32_t>(*c.powerOn)) << c.name;
    }
  }
}

// The code levels come from the printer's firmware rows: a host agent's installed packages
// (hrSWInstalledType application) never stand for the engine's level.
TEST(CodeLevels, HostPackagesAreNoFirmware) {
  MibSnapshot s = readyPrinter();
  s.software = {{1, "adduser_3.134_all", 4}, {2, "libc6_2.36-9_amd64", 4}};
  zosim::PrinterState state;
  zosnmp::applySnapshot(s, {"a", "2c", 0}, state);
  EXPECT_EQ(state.description.codeLevels, "");
  EXPECT_FALSE(state.description.device.codeLevel.has_value());

  s.software = {
      {1, "adduser_3.134_all", 4}, {2, "Firmware 2302243_578419", 2}, {3, "PNL: 1.07", 1}};
  zosnmp::applySnapshot(s, {"a", "2c", 0}, state);
  EXPECT_EQ(state.description.codeLevels, "ENG: 2302243_578419\r\nPNL: 1.07");
  EXPECT_EQ(state.description.device.codeLevel, std::optional<std::string>("2302243_578419"));
}

// Counters and addressabilities of eight bytes, and several of them, saturate instead of
// wrapping into small or negative figures.
TEST(PageCounts, HugeCountersAndAddressabilitySaturate) {
  MibSnapshot s = readyPrinter();
  zosnmp::MarkerRow a;
  a.index = 1;
  a.counterUnit = 7;
  a.lifeCount = std::numeric_limits<std::int64_t>::max();
  a.powerOnCount = std::numeric_limits<std::int64_t>::max();
  a.addressabilityUnit = 4;  // micrometres
  a.xFeedAddressability = std::int64_t{1} << 62;
  zosnmp::MarkerRow b = a;
  b.index = 2;
  s.markers = {a, b};
  zosim::PrinterState state;
  auto extras = zosnmp::applySnapshot(s, {"a", "2c", 0}, state);
  EXPECT_EQ(extras.pageCounts[0], 0xFFFFFFFFu);
  EXPECT_EQ(extras.pageCounts[3], 0xFFFFFFFFu);
  EXPECT_EQ(state.description.device.shortValue, 0xFFFF);
}

TEST(Interpreters, FamiliesGetTheLibrarysNamesAndVersionsTheirWord) {
  struct Case {
    std::int64_t family;
    const char* name;
  } const cases[] = {{3, "PCL 5 Emulation"}, {6, "PostScript Emulation"}, {8, "PPDS"},
                     {4, "GL 1 Emulation"},  {30, "Line Text"},           {54, "PDF"}};
  for (const Case& c : cases) EXPECT_EQ(zosnmp::interpreterName(c.family), c.name);
  EXPECT_EQ(zosnmp::interpreterName(999), "");
  EXPECT_EQ(zosnmp::interpreterVersionWord("5e"), 0x0500);
  EXPECT_EQ(zosnmp::interpreterVersionWord("3010.108"), 0xFF6C) << "each part capped at 255";
  EXPECT_EQ(zosnmp::interpreterVersionWord("v2.1"), 0x0201);
  EXPECT_EQ(zosnmp::interpreterVersionWord(""), 0x0100);
}

TEST(Panel, DisplayBufferLinesFillTheRows) {
  EXPECT_EQ(zosnmp::layDisplay(std::vector<std::string>{"Ready", "Tray 2 empty\tload A4"}),
            std::string("Ready               Tray 2 empty load A4") + std::string(40, ' '));
  // A long line runs on into the next rows; what does not fit is dropped.
  const std::string longLine(100, 'x');
  EXPECT_EQ(zosnmp::layDisplay(std::vector<std::string>{longLine, "lost"}), std::string(80, 'x'));
  EXPECT_EQ(zosnmp::layDisplay({}), std::string(80, ' '));
}

TEST(Panel, AlertsTheOperatorActsOnBecomePanelAlerts) {
  MibSnapshot s = readyPrinter();
  const std::int64_t trainings[] = {3, 4, 5, 7};  // untrained, trained, field service, none
  for (std::int64_t t : trainings) {
    zosnmp::AlertRow a;
    a.index = static_cast<std::uint32_t>(t);
    a.code = 8;
    a.group = 13;
    a.severity = 3;
    a.training = t;
    a.description = "Alert " + std::to_string(t);
    s.alerts.push_back(a);
  }
  zosim::PrinterState state;
  const auto extras = zosnmp::applySnapshot(s, {"a", "2c", 0}, state);
  ASSERT_EQ(extras.panelAlerts.size(), 2u);
  EXPECT_EQ(extras.panelAlerts[0].substr(0, 20), "Alert 3             ");
  EXPECT_EQ(extras.panelAlerts[1].substr(0, 20), "Alert 4             ");
}

// Bindings that an agent should never send are dropped one by one; the rest is kept.
TEST(ParseSnapshot, KeepsWhatItCanUse) {
  using zosnmp::Varbind;
  auto text = [](zosnmp::Oid oid, std::string value) {
    Varbind b;
    b.oid = std::move(oid);
    b.type = Varbind::Type::OctetString;
    b.bytes = std::move(value);
    return b;
  };
  auto number = [](zosnmp::Oid oid, std::int64_t value) {
    Varbind b;
    b.oid = std::move(oid);
    b.type = Varbind::Type::Integer;
    b.integer = value;
    return b;
  };
  const zosnmp::Oid in = {1, 3, 6, 1, 2, 1, 43, 8, 2, 1};
  auto col = [&](std::uint32_t c, std::uint32_t dev, std::uint32_t idx) {
    zosnmp::Oid o = in;
    o.insert(o.end(), {c, dev, idx});
    return o;
  };
  std::vector<Varbind> b = {
      text({1, 3, 6, 1, 2, 1, 1, 1, 0}, std::string("Printer\0hidden", 14)),
      number({1, 3, 6, 1, 2, 1, 1, 1, 0, 7}, 5),                    // sysDescr of the wrong shape
      number(col(13, 1, 1), 42),                                    // a name that is a number
      text(col(13, 1, 2), "Tray 2"),                                // a row with only its name
      number(col(9, 1, 0xFFFFFFFFu), 100),                          // a huge index
      text(col(9, 1, 3), "many"),                                   // a capacity that is a text
      number(zosnmp::Oid{1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 9, 1}, 5),  // an index too few
  };
  const MibSnapshot s = zosnmp::parseSnapshot(b);
  EXPECT_EQ(s.sysDescr, "Printer");
  ASSERT_EQ(s.inputs.size(), 4u);
  EXPECT_EQ(s.inputs[0].name, "");
  EXPECT_EQ(s.inputs[1].name, "Tray 2");
  EXPECT_FALSE(s.inputs[2].maxCapacity.has_value());
  EXPECT_EQ(s.inputs[3].index, 0xFFFFFFFFu);
  EXPECT_EQ(s.inputs[3].maxCapacity, 100);
}

TEST(ParseSnapshot, RowsAreCapped) {
  std::vector<zosnmp::Varbind> b;
  for (std::uint32_t k = 1; k <= 1000; ++k) {
    zosnmp::Varbind v;
    v.oid = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 7, 1, k};
    v.type = zosnmp::Varbind::Type::Integer;
    v.integer = 8;
    b.push_back(v);
  }
  EXPECT_EQ(zosnmp::parseSnapshot(b).alerts.size(), zosnmp::kMaxRows);
}

TEST(ParseSnapshot, NothingOfThePrinterMibIsNoPrinter) {
  zosnmp::Varbind descr;
  descr.oid = {1, 3, 6, 1, 2, 1, 1, 1, 0};
  descr.type = zosnmp::Varbind::Type::OctetString;
  descr.bytes = "Linux host";
  EXPECT_FALSE(zosnmp::parseSnapshot(std::vector<zosnmp::Varbind>{descr}).hasPrinterMib);
}

// The description by the agent's names: a colour from the colorant table before the name's
// own word, a receptacle's remaining space turned into how full it is, a bin's level from the
// room that is left, unknown values (negative, or a receptacle without a maximum) kept
// unknown, and an identity that never carries the community.
TEST(MibDescription, NamesColoursAndLevelsAsTheAgentGaveThem) {
  MibSnapshot s = readyPrinter();
  s.supplies[0].description = "Black Toner";
  s.supplies[0].colorantIndex = 1;
  s.colorants = {{1, "cyan"}};  // the table wins over the name
  s.supplies[1].description = "Waste Toner Box";
  zosnmp::SupplyRow unknown;
  unknown.index = 3;
  unknown.type = 4;  // wasteToner, no class, no maximum
  unknown.level = 100;
  unknown.description = "Magenta Waste";
  zosnmp::SupplyRow someLeft;
  someLeft.index = 4;
  someLeft.type = 3;
  someLeft.level = -3;
  someLeft.maxCapacity = -2;
  someLeft.description = "Yellow Toner";
  s.supplies.push_back(unknown);
  s.supplies.push_back(someLeft);
  s.inputs[0].name = "Bypass Tray";
  s.inputs[1].currentLevel = -2;
  s.sysLocation = "2nd floor";
  s.serialNumber = "SN123";
  zosnmp::MappingContext context{"printer.example:161", "2c", 0};
  zosim::PrinterState state;
  zosnmp::applySnapshot(s, context, state);
  ASSERT_TRUE(state.reportedDescription.has_value());
  const zo::PrinterDescription& d = *state.reportedDescription;
  ASSERT_EQ(d.supplies.size(), 4u);
  EXPECT_EQ(d.supplies[0].name, "Black Toner");
  EXPECT_EQ(d.supplies[0].color, "cyan");
  EXPECT_EQ(d.supplies[0].level, 800);
  EXPECT_EQ(d.supplies[0].maximum, 1000);
  EXPECT_EQ(d.supplies[0].percent(), 80);
  EXPECT_EQ(d.supplies[1].supplyClass, zo::SupplyClass::Filled);
  EXPECT_EQ(d.supplies[1].level, 10);  // 90 of 100 still free: 10 full
  EXPECT_EQ(d.supplies[2].supplyClass, zo::SupplyClass::Filled);
  EXPECT_FALSE(d.supplies[2].level.has_value());
  EXPECT_EQ(d.supplies[3].color, "yellow");
  EXPECT_FALSE(d.supplies[3].level.has_value());
  EXPECT_TRUE(d.supplies[3].someRemains);
  EXPECT_FALSE(d.supplies[3].maximum.has_value());
  ASSERT_EQ(d.inputs.size(), 3u);
  EXPECT_EQ(d.inputs[0].name, "Bypass Tray");
  EXPECT_EQ(d.inputs[0].level, 100);
  EXPECT_FALSE(d.inputs[1].level.has_value());
  EXPECT_EQ(d.inputs[1].maximum, 250);
  ASSERT_EQ(d.outputs.size(), 1u);
  EXPECT_EQ(d.outputs[0].level, 150);
  EXPECT_EQ(d.identity.makeAndModel, "Zo LaserWriter 4200");
  EXPECT_EQ(d.identity.serial, "SN123");
  EXPECT_EQ(d.identity.location, "2nd floor");
  EXPECT_FALSE(d.identity.contact.has_value());
  EXPECT_EQ(d.identity.uri, "snmp://printer.example:161");
}

}  // namespace
}  // namespace zosnmp_test
