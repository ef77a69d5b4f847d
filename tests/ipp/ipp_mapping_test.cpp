// The IPP converter's mapping without a network: attributes in, the reply engine's state
// and the library's records out.

#include "ipp_mapping.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_count.hpp"
#include "ipp_backend.hpp"
#include "ipp_codes.hpp"
#include "ipp_variables.hpp"

namespace {

using zosim::AlertCategory;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// A small Get-Printer-Attributes response: an idle printer with the given reasons.
Ipp printerWith(const std::vector<std::string>& reasons, int state = IPP_PSTATE_IDLE) {
  Ipp ipp(ippNew());
  ippAddInteger(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", state);
  std::vector<const char*> values;
  for (const std::string& r : reasons) values.push_back(r.c_str());
  if (values.empty()) values.push_back("none");
  ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                static_cast<int>(values.size()), nullptr, values.data());
  const char* trays[] = {"type=sheetFeedAutoRemovableTray;maxcapacity=250;level=100;name=main",
                         "type=sheetFeedManual;maxcapacity=1;level=-2;name=manual"};
  ipp_attribute_t* tray = ippAddOctetString(ipp.get(), IPP_TAG_PRINTER, "printer-input-tray",
                                            trays[0], static_cast<int>(std::strlen(trays[0])));
  ippSetOctetString(ipp.get(), &tray, 1, trays[1], static_cast<int>(std::strlen(trays[1])));
  return ipp;
}

zosim::PrinterState mapped(ipp_t* ipp, std::uint32_t hostBase = 0) {
  zosim::PrinterState state;
  zosim::initCoreState(zosim::Model::Bidi, state.core);
  zosim::initDescriptionState(zosim::Model::Bidi, state.description);
  zosim::initStatusState(zosim::Model::Bidi, state.status);
  zosim::initPanelState(zosim::Model::Bidi, state.panel);
  std::string missing;
  EXPECT_TRUE(zoipp::mapPrinterAttributes(ipp, hostBase, state, &missing)) << missing;
  return state;
}

std::vector<AlertCategory> categoriesOf(const zosim::PrinterState& state) {
  std::vector<AlertCategory> out;
  for (const zosim::Condition& c : zosim::currentConditions(state.status))
    out.push_back(c.category);
  return out;
}

bool inputEmpty(const zosim::PrinterState& state) {
  return std::any_of(state.status.inputs.begin(), state.status.inputs.end(),
                     [](const zosim::InputSource& in) { return in.state == 0; });
}

struct ReasonCase {
  const char* name;
  std::string reason;
  std::vector<AlertCategory> categories;
  bool paperOut;
};

class ReasonTest : public ::testing::TestWithParam<ReasonCase> {};

// Catches a reason keyword in the wrong category, a suffix that is not understood, a jam
// taken for paper out or the other way round.
TEST_P(ReasonTest, BecomesAConditionOfItsCategory) {
  const ReasonCase& c = GetParam();
  Ipp ipp = printerWith({c.reason});
  const zosim::PrinterState state = mapped(ipp.get());
  EXPECT_EQ(categoriesOf(state), c.categories);
  EXPECT_EQ(inputEmpty(state), c.paperOut);
}

using C = AlertCategory;
const ReasonCase kReasonCases[] = {
    {"jam", "media-jam", {C::PaperJam}, false},
    {"jam_error", "media-jam-error", {C::PaperJam}, false},
    {"jam_warning_is_still_a_jam", "media-jam-warning", {C::PaperJam}, false},
    {"jam_report_is_a_warning", "media-jam-report", {C::Warning}, false},
    {"door_warning", "door-open-warning", {C::OperatorIntervention}, false},
    {"door", "door-open", {C::OperatorIntervention}, false},
    {"cover", "cover-open-error", {C::OperatorIntervention}, false},
    {"interlock", "interlock-open", {C::OperatorIntervention}, false},
    {"media_empty_is_paper_out", "media-empty", {}, true},
    {"media_empty_report_is_paper_out", "media-empty-report", {}, true},
    {"media_low", "media-low-report", {C::Warning}, false},
    {"media_needed", "media-needed", {C::OperatorIntervention}, false},
    {"input_tray_missing", "input-tray-missing", {C::OperatorIntervention}, false},
    {"output_tray_missing", "output-tray-missing", {C::OperatorIntervention}, false},
    {"fuser_over_temp", "fuser-over-temp", {C::ServiceRequest}, false},
    {"paused", "paused", {C::OperatorIntervention}, false},
    {"offline", "offline", {C::OperatorIntervention}, false},
    {"shutdown", "shutdown", {C::OperatorIntervention}, false},
    {"spool_area_full", "spool-area-full", {C::Warning}, false},
    {"output_almost_full", "output-area-almost-full-warning", {C::Warning}, false},
    {"stopped_partly", "stopped-partly", {C::Warning}, false},
    {"other", "other", {C::Warning}, false},
    {"unknown_report_is_information", "printer-restarted-report", {}, false},
    // A supply reason of a printer that lists no supply is a condition of no particular
    // supply: low gives the warning and the supplies condition 08 FF 01, used up the
    // warning 08 FF FF (the supplies table has no entry for it).
    {"toner_low", "toner-low-report", {C::Warning, C::Supplies}, false},
    {"toner_empty", "toner-empty", {C::Warning}, false},
    {"marker_supply_low", "marker-supply-low-warning", {C::Warning, C::Supplies}, false},
    {"waste_almost_full", "marker-waste-almost-full-report", {C::Warning, C::Supplies}, false},
    {"waste_full_stops", "marker-waste-full", {C::OperatorIntervention, C::Warning}, false},
    {"none", "none", {}, false},
};
INSTANTIATE_TEST_SUITE_P(Reasons, ReasonTest, ::testing::ValuesIn(kReasonCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct AlertCase {
  const char* name;
  std::vector<std::string> reasons;
  std::vector<std::string> alerts;  // printer-alert values
  std::vector<AlertCategory> categories;
  bool paperOut;
};

class PrinterAlertTest : public ::testing::TestWithParam<AlertCase> {};

// Catches printer-alert left unread, an alert in the wrong category or with its severity
// misread, a jam taken for paper out, a change event taken for a lasting condition, and an
// alert that repeats a reason counted twice.
TEST_P(PrinterAlertTest, BecomesTheConditionOfItsReason) {
  const AlertCase& c = GetParam();
  Ipp ipp = printerWith(c.reasons);
  if (!c.alerts.empty()) {
    ipp_attribute_t* attr =
        ippAddOctetString(ipp.get(), IPP_TAG_PRINTER, "printer-alert", c.alerts[0].data(),
                          static_cast<int>(c.alerts[0].size()));
    for (std::size_t i = 1; i < c.alerts.size(); ++i)
      ippSetOctetString(ipp.get(), &attr, static_cast<int>(i), c.alerts[i].data(),
                        static_cast<int>(c.alerts[i].size()));
  }
  const zosim::PrinterState state = mapped(ipp.get());
  EXPECT_EQ(categoriesOf(state), c.categories);
  EXPECT_EQ(inputEmpty(state), c.paperOut);
}

const AlertCase kAlertCases[] = {
    {"jam", {}, {"code=jam;index=1;severity=critical;group=mediaPath"}, {C::PaperJam}, false},
    {"jam_warning_is_still_a_jam", {}, {"code=jam;severity=warning"}, {C::PaperJam}, false},
    {"jam_without_severity", {}, {"code=jam"}, {C::PaperJam}, false},
    {"door", {}, {"code=doorOpen;severity=critical"}, {C::OperatorIntervention}, false},
    {"cover", {}, {"severity=critical;code=coverOpen"}, {C::OperatorIntervention}, false},
    {"paper_out_is_no_jam", {}, {"code=inputMediaSupplyEmpty;severity=critical"}, {}, true},
    {"fuser",
     {},
     {"code=markerFuserOverTemperature;severity=critical"},
     {C::ServiceRequest},
     false},
    {"toner_low",
     {},
     {"code=markerTonerAlmostEmpty;severity=warning"},
     {C::Warning, C::Supplies},
     false},
    {"waste_full_stops",
     {},
     {"code=markerWasteTonerReceptacleFull;severity=critical"},
     {C::OperatorIntervention, C::Warning},
     false},
    {"closed_is_a_change", {}, {"code=coverClosed;severity=warningBinaryChangeEvent"}, {}, false},
    {"change_event_raises_nothing",
     {},
     {"code=doorOpen;severity=warningBinaryChangeEvent"},
     {},
     false},
    {"unknown_code", {}, {"code=powerUp;severity=other"}, {}, false},
    {"no_code", {}, {"severity=critical;group=door"}, {}, false},
    {"same_as_a_reason_counts_once",
     {"media-jam-error"},
     {"code=jam;severity=critical"},
     {C::PaperJam},
     false},
    {"beside_a_reason",
     {"door-open"},
     {"code=jam;severity=critical"},
     {C::OperatorIntervention, C::PaperJam},
     false},
};
INSTANTIATE_TEST_SUITE_P(Alerts, PrinterAlertTest, ::testing::ValuesIn(kAlertCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches the summary of a jam and of paper out agreeing with the wrong detail.
TEST(MappingTest, SummaryAndDetailsAgreeForAJamAndForPaperOut) {
  Ipp jam = printerWith({"media-jam"});
  const auto jamSummary = zosim::statusSummary(mapped(jam.get()).status);
  EXPECT_EQ(jamSummary[1] & 0x01, 0x01) << "a jam of kind 1";
  EXPECT_EQ(jamSummary[2] & 0x01, 0x00) << "no empty input";

  Ipp out = printerWith({"media-empty"});
  const auto outSummary = zosim::statusSummary(mapped(out.get()).status);
  EXPECT_EQ(outSummary[1], 0x00) << "no jam";
  EXPECT_EQ(outSummary[2] & 0x01, 0x01) << "an empty input";
}

// Catches a response without printer-state accepted as a printer.
TEST(MappingTest, AResponseWithoutPrinterStateIsRefused) {
  Ipp ipp(ippNew());
  ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, "x");
  zosim::PrinterState state;
  std::string missing;
  EXPECT_FALSE(zoipp::mapPrinterAttributes(ipp.get(), 0, state, &missing));
  EXPECT_EQ(missing, "printer-state");
}

struct SupplyLevelCase {
  const char* name;
  const char* supply;
  std::uint8_t level;
};

class SupplyLevelTest : public ::testing::TestWithParam<SupplyLevelCase> {};

// Catches the special levels read as low or empty (or as each other), a capacity other than
// 100 not scaled, a level of an unknown capacity taken for a percentage, and a receptacle's
// fill level turned round into what is left.
TEST_P(SupplyLevelTest, BecomesThePercentLeft) {
  Ipp ipp = printerWith({});
  const std::string text = GetParam().supply;
  ippAddOctetString(ipp.get(), IPP_TAG_PRINTER, "printer-supply", text.data(),
                    static_cast<int>(text.size()));
  const zosim::PrinterState state = mapped(ipp.get());
  ASSERT_EQ(state.status.supplies.size(), 1u);
  EXPECT_EQ(state.status.supplies[0].level, GetParam().level);
}

const SupplyLevelCase kSupplyLevels[] = {
    {"percent", "type=toner;class=supplyThatIsConsumed;maxcapacity=100;level=42;", 42},
    {"scaled", "type=toner;class=supplyThatIsConsumed;maxcapacity=2000;level=500;", 25},
    {"other", "type=toner;class=supplyThatIsConsumed;maxcapacity=100;level=-1;", 253},
    {"unknown", "type=toner;class=supplyThatIsConsumed;maxcapacity=100;level=-2;", 255},
    {"some_remaining", "type=toner;class=supplyThatIsConsumed;maxcapacity=100;level=-3;", 254},
    {"zero_of_unknown_capacity", "type=toner;class=supplyThatIsConsumed;maxcapacity=-2;level=0;",
     255},
    {"receptacle_fill_level", "type=wasteToner;class=receptacleThatIsFilled;level=30;", 30},
    {"receptacle_full", "type=wasteToner;class=receptacleThatIsFilled;level=100;", 100},
    {"no_level", "type=toner;class=supplyThatIsConsumed;", 255},
    {"over_full", "type=toner;class=supplyThatIsConsumed;maxcapacity=100;level=250;", 100},
};
INSTANTIATE_TEST_SUITE_P(Levels, SupplyLevelTest, ::testing::ValuesIn(kSupplyLevels),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct SupplyReasonCase {
  const char* name;
  std::vector<std::string> reasons;
  std::vector<std::string> alerts;    // printer-alert values
  std::vector<std::string> supplies;  // printer-supply values
  std::vector<int> lowMarks;          // marker-low-levels; none when empty
  std::vector<zosim::SupplyCondition> conditions;
  zosim::SupplyCondition other;  // the condition of no particular supply
};

class SupplyReasonTest : public ::testing::TestWithParam<SupplyReasonCase> {};

// Catches a reason pinned on supply 1 by default, a level rewritten to make a condition show,
// a receptacle read as low, a printer-alert's group index ignored and a printer's own low
// mark not used.
TEST_P(SupplyReasonTest, LandsOnTheSupplyItConcerns) {
  const SupplyReasonCase& c = GetParam();
  Ipp ipp = printerWith(c.reasons);
  auto addTexts = [&](const char* name, const std::vector<std::string>& values) {
    if (values.empty()) return;
    ipp_attribute_t* attr = ippAddOctetString(ipp.get(), IPP_TAG_PRINTER, name, values[0].data(),
                                              static_cast<int>(values[0].size()));
    for (std::size_t i = 1; i < values.size(); ++i)
      ippSetOctetString(ipp.get(), &attr, static_cast<int>(i), values[i].data(),
                        static_cast<int>(values[i].size()));
  };
  addTexts("printer-supply", c.supplies);
  addTexts("printer-alert", c.alerts);
  if (!c.lowMarks.empty())
    ippAddIntegers(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "marker-low-levels",
                   static_cast<int>(c.lowMarks.size()), c.lowMarks.data());
  const zosim::PrinterState state = mapped(ipp.get());
  ASSERT_EQ(state.status.supplies.size(), c.conditions.size());
  for (std::size_t i = 0; i < c.conditions.size(); ++i) {
    EXPECT_EQ(state.status.supplies[i].condition, c.conditions[i]) << "supply " << i + 1;
    const std::string level = zoipp::keyedValue(c.supplies[i], "level", '=', ';').value_or("-2");
    EXPECT_EQ(state.status.supplies[i].level, std::stoi(level)) << "the level stays";
  }
  EXPECT_EQ(state.status.otherSupplyCondition, c.other);
}

using SC = zosim::SupplyCondition;
const std::string kToner = "type=toner;class=supplyThatIsConsumed;maxcapacity=100;level=";
const std::string kInk = "type=inkCartridge;class=supplyThatIsConsumed;maxcapacity=100;level=";
const std::string kWaste = "type=wasteToner;class=receptacleThatIsFilled;maxcapacity=100;level=";
const SupplyReasonCase kSupplyReasons[] = {
    {"one_toner_is_the_one",
     {"toner-empty"},
     {},
     {kToner + "3;", kWaste + "20;"},
     {},
     {SC::Empty, SC::None},
     SC::None},
    {"two_toners_without_marks_name_none",
     {"toner-low"},
     {},
     {kToner + "55;", kToner + "19;"},
     {},
     {SC::None, SC::None},
     SC::Low},
    {"the_ink_at_its_own_mark",
     {"marker-supply-low-warning"},
     {},
     {kInk + "15;", kInk + "60;"},
     {20, 20},
     {SC::Low, SC::None},
     SC::None},
    {"every_ink_at_its_mark",
     {"marker-supply-low-warning"},
     {},
     {kInk + "20;", kInk + "20;"},
     {20, 20},
     {SC::Low, SC::Low},
     SC::None},
    {"the_alert_names_the_supply",
     {},
     {"code=markerTonerAlmostEmpty;severity=warning;group=markerSupplies;groupindex=2"},
     {kToner + "55;", kToner + "40;"},
     {},
     {SC::None, SC::Low},
     SC::None},
    {"waste_nearly_full_is_no_low",
     {"marker-waste-almost-full-report"},
     {},
     {kWaste + "95;", kToner + "75;"},
     {},
     {SC::NearlyFull, SC::None},
     SC::None},
    {"waste_full",
     {"marker-waste-full"},
     {},
     {kWaste + "100;", kToner + "75;"},
     {},
     {SC::Full, SC::None},
     SC::None},
};
INSTANTIATE_TEST_SUITE_P(Supplies, SupplyReasonTest, ::testing::ValuesIn(kSupplyReasons),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches the older marker-* form ignored when printer-supply is missing.
TEST(MappingTest, MarkerLevelsStandInForPrinterSupply) {
  Ipp ipp = printerWith({});
  const int levels[] = {8, 60};
  ippAddIntegers(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "marker-levels", 2, levels);
  const char* names[] = {"Black", "Waste"};
  const char* types[] = {"toner", "waste-toner"};
  ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "marker-names", 2, nullptr, names);
  ippAddStrings(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "marker-types", 2, nullptr, types);
  const zosim::PrinterState state = mapped(ipp.get());
  ASSERT_EQ(state.status.supplies.size(), 2u);
  EXPECT_EQ(state.status.supplies[0].level, 8);
  EXPECT_EQ(state.status.supplies[1].level, 60);  // how full, as the printer said
}

// Catches a key found inside another key's value, or a read past the text.
TEST(MappingTest, KeyedValuesAreReadWithinTheirText) {
  EXPECT_EQ(zoipp::keyedValue("type=x;level=5;name=main", "level", '=', ';'), "5");
  EXPECT_EQ(zoipp::keyedValue("name=level=9", "level", '=', ';'), std::nullopt);
  EXPECT_EQ(zoipp::keyedValue("MFG:A;SN:42", "SN", ':', ';'), "42");
  EXPECT_EQ(zoipp::keyedValue("level", "level", '=', ';'), std::nullopt);
  EXPECT_EQ(zoipp::keyedValue("", "level", '=', ';'), std::nullopt);
  EXPECT_EQ(zoipp::keyedValue(std::string_view("level=7", 6), "level", '=', ';'), "");
}

// Catches the host count going below zero when the printer's counter went back.
TEST(MappingTest, HostCountIsCountedFromTheResetAndNeverWraps) {
  Ipp ipp = printerWith({});
  ippAddInteger(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-impressions-completed", 120);
  EXPECT_EQ(mapped(ipp.get(), 100).status.pageCounts[1], 20u);
  EXPECT_EQ(mapped(ipp.get(), 500).status.pageCounts[1], 0u);
}

struct VariableCase {
  const char* name;
  std::uint16_t id;
  std::vector<std::uint8_t> value;
  bool accepted;
};

class VariableFormTest : public ::testing::TestWithParam<VariableCase> {};

// Catches a value of the wrong form sent to the printer, and a text with ':' (the setup
// file's record terminator) that does not come back as it was.
TEST_P(VariableFormTest, AcceptsOnlyValuesOfTheSettingsForm) {
  const VariableCase& c = GetParam();
  const zoipp::VariableRow* row = zoipp::findVariable(c.id);
  ASSERT_NE(row, nullptr);
  Ipp request(ippNew());
  EXPECT_EQ(zoipp::addVariable(request.get(), *row, c.value), c.accepted);
  if (!c.accepted) {
    EXPECT_EQ(ippFirstAttribute(request.get()), nullptr) << "nothing added";
    return;
  }
  // What was sent reads back as the same bytes.
  EXPECT_EQ(zoipp::readVariable(request.get(), *row), c.value);
}

const VariableCase kVariableCases[] = {
    {"copies", 0x0030, {'3'}, true},
    {"copies_not_digits", 0x0030, {0, 3}, false},
    {"copies_too_large", 0x0030, {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'}, false},
    {"priority_58_has_no_colon", 0x0003, {'5', '8'}, true},
    {"quality_enum", 0x003C, {'5'}, true},
    {"resolution", 0x003D, {'6', '0', '0', 'x', '3', '0', '0', 'd', 'p', 'i'}, true},
    {"resolution_per_cm", 0x003D, {'1', '1', '8', 'x', '1', '1', '8', 'd', 'p', 'c', 'm'}, true},
    {"resolution_bad_units", 0x003D, {'6', '0', '0', 'x', '6', '0', '0'}, false},
    {"resolution_zero", 0x003D, {'0', 'x', '6', '0', '0', 'd', 'p', 'i'}, false},
    {"keyword",
     0x0031,
     {'t', 'w', 'o', '-', 's', 'i', 'd', 'e', 'd', '-', 'l', 'o', 'n', 'g', '-', 'e', 'd', 'g',
      'e'},
     true},
    {"keyword_with_blank", 0x0031, {'o', 'n', 'e', ' ', 's'}, false},
    {"text", 0x0138, {'R', 'o', 'o', 'm', ' ', '2'}, true},
    {"text_with_escaped_colon", 0x0138, {'R', '%', '3', 'A', '2'}, true},
    {"text_with_bare_percent", 0x0138, {'5', '0', '%'}, false},
    {"text_with_nul", 0x0138, {'a', 0, 'b'}, false},
    {"geo_uri", 0x0049, {'g', 'e', 'o', '%', '3', 'A', '1', ',', '2'}, true},
    {"contact",
     0x0016,
     {'A', 'n', 'n', '\n', 'm', 'a', 'i', 'l', 't', 'o', '%', '3', 'A', 'a'},
     true},
};
INSTANTIATE_TEST_SUITE_P(Forms, VariableFormTest, ::testing::ValuesIn(kVariableCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches a value with ':' that a setup file could not hold.
TEST(VariableTest, ReadValuesNeverHoldTheRecordTerminator) {
  Ipp ipp(ippNew());
  ippAddString(ipp.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
               "Lab: 100% dry");
  const auto value = zoipp::readVariable(ipp.get(), *zoipp::findVariable(0x0138));
  EXPECT_EQ(std::string(value.begin(), value.end()), "Lab%3A 100%25 dry");
}

// Catches an identifier listed twice, or the panel lock mapped as a setting.
TEST(VariableTest, TheTableNamesEachIdentifierOnce) {
  std::vector<std::uint16_t> ids;
  for (const zoipp::VariableRow& row : zoipp::variableTable()) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(zoipp::findVariable(0x004D), nullptr);
}

struct OptionCase {
  const char* name;
  std::string uri;
  std::map<std::string, std::string> options;
  std::uint32_t code;
  const char* messagePart;  // found in the message (never the password)
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

// Catches a bad option or URI taken silently, a password shown in the message, and a
// password accepted from a file that others can read.
TEST_P(OptionTest, IsRefusedWithACauseOrTaken) {
  const OptionCase& c = GetParam();
  ::setenv("ZO_TEST_SECRET", "s3cret", 1);
  // A folder of its own: the cases run in parallel processes.
  std::string folder = (std::filesystem::temp_directory_path() / "zo-ipp-options-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/ports.conf";
  std::ofstream(file) << "x\n";
  ::chmod(file.c_str(), c.options.count("mode") ? 0644 : 0600);
  spooler::PortEntry entry;
  entry.uri = c.uri;
  entry.options = c.options;
  entry.options.erase("mode");
  entry.source = file;
  entry.line = 3;
  zoipp::Target target;
  zoipp::BackendOptions options;
  std::string error;
  EXPECT_EQ(zoipp::parseOptions(entry, &target, &options, &error), c.code) << error;
  EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << "a password in the message";
  std::filesystem::remove_all(folder);
}

const OptionCase kOptionCases[] = {
    {"defaults", "ipp://printer.local/ipp/print", {}, 0, ""},
    {"all_options",
     "ipps://printer.local:8631/x",
     {{"timeout", "2.5"},
      {"connect-timeout", "1"},
      {"deadline", "12"},
      {"max-reply", "512K"},
      {"cache", "0"},
      {"verify", "no"},
      {"user", "ann"},
      {"password-env", "ZO_TEST_SECRET"},
      {"state-dir", "/tmp"}},
     0,
     ""},
    {"password_in_private_file", "ipp://p/ipp/print", {{"password", "s3cret"}}, 0, ""},
    {"password_in_readable_file",
     "ipp://p/ipp/print",
     {{"password", "s3cret"}, {"mode", ""}},
     zoipp::kBadPortEntry,
     "others can read"},
    {"password_in_uri", "ipp://ann:s3cret@p/ipp/print", {}, zoipp::kBadPortEntry, "password-env"},
    {"unset_password_variable",
     "ipp://p/ipp/print",
     {{"password-env", "ZO_TEST_UNSET_VAR"}},
     zoipp::kBadPortEntry,
     "ZO_TEST_UNSET_VAR"},
    {"unknown_option", "ipp://p/ipp/print", {{"retries", "2"}}, zoipp::kBadPortEntry, "retries"},
    {"timeout_not_a_number",
     "ipp://p/ipp/print",
     {{"timeout", "soon"}},
     zoipp::kBadPortEntry,
     "timeout"},
    {"timeout_too_long",
     "ipp://p/ipp/print",
     {{"timeout", "10000"}},
     zoipp::kBadPortEntry,
     "timeout"},
    {"deadline_zero", "ipp://p/ipp/print", {{"deadline", "0"}}, zoipp::kBadPortEntry, "deadline"},
    {"max_reply_too_small",
     "ipp://p/ipp/print",
     {{"max-reply", "1K"}},
     zoipp::kBadPortEntry,
     "max-reply"},
    {"max_reply_too_large",
     "ipp://p/ipp/print",
     {{"max-reply", "99999999999M"}},
     zoipp::kBadPortEntry,
     "max-reply"},
    {"max_reply_unit",
     "ipp://p/ipp/print",
     {{"max-reply", "4G"}},
     zoipp::kBadPortEntry,
     "max-reply"},
    {"verify_maybe", "ipps://p/ipp/print", {{"verify", "maybe"}}, zoipp::kBadPortEntry, "verify"},
    {"other_scheme", "http://p/ipp/print", {}, zoipp::kBadPortEntry, "ipp://"},
    {"no_host", "ipp:///ipp/print", {}, zoipp::kBadPortEntry, "URI"},
};
INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches a deadline or reply limit that is read wrong or not at all, and defaults that
// leave an exchange unbounded.
TEST(OptionTest, DeadlineAndReplyLimitReachTheClient) {
  const struct {
    std::map<std::string, std::string> options;
    int deadlineMs;
    std::size_t maxReplyBytes;
  } cases[] = {
      {{}, 30000, 4u << 20},
      {{{"deadline", "2.5"}, {"max-reply", "2M"}}, 2500, 2u << 20},
      {{{"max-reply", "65536"}}, 30000, 65536},
      {{{"max-reply", "1024m"}}, 30000, 1024u << 20},
  };
  for (const auto& c : cases) {
    spooler::PortEntry entry;
    entry.uri = "ipp://p/ipp/print";
    entry.options = c.options;
    zoipp::Target target;
    zoipp::BackendOptions options;
    std::string error;
    ASSERT_EQ(zoipp::parseOptions(entry, &target, &options, &error), 0u) << error;
    EXPECT_EQ(options.client.deadlineMs, c.deadlineMs);
    EXPECT_EQ(options.client.maxReplyBytes, c.maxReplyBytes);
  }
}

// Catches a host count that does not last, and a state file from elsewhere (another URI,
// another version, not JSON, an out-of-range count) that is believed.
TEST(HostCountTest, LastsAndIgnoresFilesItCannotUse) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zo-ipp-hostcount-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const zoipp::HostCountStore store(dir.string(), "ipp://p:631/ipp/print");
  EXPECT_EQ(store.load(), 0u);
  std::string error;
  ASSERT_TRUE(store.save(4242, &error)) << error;
  EXPECT_EQ(store.load(), 4242u);
  EXPECT_EQ(zoipp::HostCountStore(dir.string(), "ipp://q:631/ipp/print").load(), 0u);
  EXPECT_EQ(std::filesystem::path(store.path()).parent_path(), dir) << "the URI stays a name";

  for (const char* text :
       {"not json",
        "{\"version\": 2, \"uri\": \"ipp://p:631/ipp/print\", \"impressionsAtReset\": 5}",
        "{\"version\": 1, \"uri\": \"ipp://other/\", \"impressionsAtReset\": 5}",
        "{\"version\": 1, \"uri\": \"ipp://p:631/ipp/print\", \"impressionsAtReset\": 99999999999}",
        "{\"version\": 1, \"uri\": \"ipp://p:631/ipp/print\", \"impressionsAtReset\": -1}"}) {
    std::ofstream(store.path(), std::ios::trunc) << text;
    EXPECT_EQ(store.load(), 0u) << text;
  }
  std::filesystem::remove_all(dir);
}

// The description by the printer's names: the marker's name where the supply has no
// description, the colorant's name, a receptacle's fill level as given, an output tray's
// level from the room that is left, unknown levels kept unknown, and a URI without its user
// and password.
TEST(IppDescription, NamesColoursAndLevelsAsThePrinterGaveThem) {
  Ipp ipp = printerWith({});
  auto addTexts = [&](const char* name, std::vector<std::string> values, ipp_tag_t tag) {
    ipp_attribute_t* attr = nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (tag == IPP_TAG_STRING) {
        if (i == 0)
          attr = ippAddOctetString(ipp.get(), IPP_TAG_PRINTER, name, values[0].data(),
                                   static_cast<int>(values[0].size()));
        else
          ippSetOctetString(ipp.get(), &attr, static_cast<int>(i), values[i].data(),
                            static_cast<int>(values[i].size()));
      } else if (i == 0) {
        attr = ippAddString(ipp.get(), IPP_TAG_PRINTER, tag, name, nullptr, values[0].c_str());
      } else {
        ippSetString(ipp.get(), &attr, static_cast<int>(i), values[i].c_str());
      }
    }
  };
  addTexts("printer-supply",
           {"type=tonerCartridge;maxcapacity=2000;level=500;class=supplyThatIsConsumed;"
            "unit=impressions;colorantname=cyan;",
            "type=wasteToner;maxcapacity=100;level=30;class=receptacleThatIsFilled;unit=percent;",
            "type=toner;maxcapacity=100;level=-2;class=supplyThatIsConsumed;"},
           IPP_TAG_STRING);
  addTexts("printer-supply-description", {"", "Waste Toner Box", ""}, IPP_TAG_TEXT);
  addTexts("marker-names", {"Cyan Cartridge", "Waste", "Black Toner"}, IPP_TAG_NAME);
  addTexts("printer-output-tray",
           {"type=unknown;maxcapacity=250;remaining=200;status=0;name=face-down"}, IPP_TAG_STRING);
  addTexts("printer-uri-supported", {"ipps://alice:secret@printer.example/ipp/print"}, IPP_TAG_URI);
  const zosim::PrinterState state = mapped(ipp.get());
  ASSERT_TRUE(state.reportedDescription.has_value());
  const zo::PrinterDescription& d = *state.reportedDescription;
  ASSERT_EQ(d.supplies.size(), 3u);
  EXPECT_EQ(d.supplies[0].name, "Cyan Cartridge");
  EXPECT_EQ(d.supplies[0].color, "cyan");
  EXPECT_EQ(d.supplies[0].kind, "toner");
  EXPECT_EQ(d.supplies[0].level, 500);
  EXPECT_EQ(d.supplies[0].maximum, 2000);
  EXPECT_EQ(d.supplies[0].unit, "impressions");
  EXPECT_EQ(d.supplies[0].percent(), 25);
  EXPECT_EQ(d.supplies[1].name, "Waste Toner Box");
  EXPECT_EQ(d.supplies[1].kind, "waste");
  EXPECT_EQ(d.supplies[1].supplyClass, zo::SupplyClass::Filled);
  EXPECT_EQ(d.supplies[1].level, 30);
  EXPECT_EQ(d.supplies[2].color, "black");
  EXPECT_FALSE(d.supplies[2].level.has_value());
  ASSERT_EQ(d.inputs.size(), 2u);
  EXPECT_EQ(d.inputs[0].name, "main");
  EXPECT_EQ(d.inputs[0].level, 100);
  EXPECT_EQ(d.inputs[0].maximum, 250);
  EXPECT_FALSE(d.inputs[1].level.has_value());
  ASSERT_EQ(d.outputs.size(), 1u);
  EXPECT_EQ(d.outputs[0].name, "face-down");
  EXPECT_EQ(d.outputs[0].level, 50);
  EXPECT_EQ(d.identity.uri, "ipps://printer.example/ipp/print");
}

}  // namespace
