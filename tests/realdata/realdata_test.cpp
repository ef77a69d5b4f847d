// Every printer of the recorded data, served on loopback and read as a user reads it: the
// facts its data states (model, serial, each supply's level, the inputs, the counters, the
// conditions, the panel) against what the library and `zoprt --json` report. The expected
// values are read off the recorded files by hand (data/README.md says where they come from).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <spooler/port_config.hpp>
#include <spooler/ports.hpp>
#include <string>
#include <vector>
#include <zoprtobj/printer.hpp>
#include <zoprtobj/zo_prt_obj.hpp>

#include "realdata_fixture.hpp"
#include "run_zoprt.hpp"
#include "support/alert_values.hpp"

namespace {

using json = nlohmann::json;
using zotest::AlertValue;
using zotest::AlertValues;
using ListForm = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);

AlertValues alertList(ZoPrtObj& printer, ListForm form) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* records = nullptr;
  EXPECT_EQ((printer.*form)(&count, &records), 0);
  AlertValues out;
  for (unsigned int k = 0; k < count; ++k)
    out.push_back({records[k].alertNumber, records[k].alertParam});
  ::operator delete(records);
  return out;
}

enum class Source { Walk, Ipp };

struct PrinterCase {
  const char* name;
  Source source;
  const char* file;  // under data/snmp or data/ipp
  const char* model;
  const char* serial;
  AlertValues levels;    // the supplies status: 6224 with number x 256 + level
  AlertValues supplies;  // the supplies list
  AlertValues warnings;
  AlertValues serviceRequests;
  AlertValues inputs;
  // The page counters as zoprt --json gives them: null where the printer has none.
  std::array<std::optional<std::uint32_t>, 4> counters;
  const char* counterName;  // what pageCount1 holds
  const char* panelRow1;
  const char* panelRow2;
  // Interpreters that the five emulation bits cannot carry, by name.
  std::vector<std::string> otherInterpreters = {};
};

constexpr std::uint16_t kUnknown = 255, kSomeRemains = 254;
constexpr std::uint16_t level(unsigned supply, unsigned percent) {
  return static_cast<std::uint16_t>(supply * 256 + percent);
}

const PrinterCase kPrinters[] = {
    // Toner 1 at 0 of a capacity of -2 (unknown): unknown, not empty; toner 2 at -3 (some
    // remains); the drum at 17208 of 25000. The error state 00 raises nothing. The MP tray
    // holds 0 sheets.
    {"BrotherHl5370dw",
     Source::Walk,
     "brother_hl5370dw.snmprec",
     "Brother HL-5370DW series",
     "",
     {{6224, level(1, kUnknown)}, {6224, level(2, kSomeRemains)}, {6224, level(3, 68)}},
     {},
     {},
     {},
     {{6113, 1}, {6209, 0x0201}},
     {7792, 7792, std::nullopt, 33},
     "prtMarkerLifeCount",
     "MP TRAY EMPTY",
     ""},
    // No marker table: no counter at all. Tray 1 holds 0 sheets.
    {"JetdirectM880",
     Source::Walk,
     "jetdirect_m880.snmprec",
     "HP Color LaserJet flow MFP M880",
     "",
     {{6224, level(1, 92)}, {6224, level(2, 16)}, {6224, level(3, 100)}, {6224, level(4, 70)}},
     {},
     {},
     {},
     {{6113, 1}, {6209, 0x0201}, {6209, 0x0301}, {6209, 0x0401}},
     {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
     "prtMarkerLifeCount",
     "TRAY 1 EMPTY",
     ""},
    // prtMarkerLifeCount without prtMarkerCounterUnit: impressions, the MIB's default. The
    // error state 01 00 is serviceRequested. The third input has no name and 0 sheets.
    {"KonicaC250i",
     Source::Walk,
     "konica_c250i.snmprec",
     "KONICA MINOLTA bizhub C250i",
     "AA2M021115700",
     {{6224, level(1, 76)}, {6224, level(2, 78)}, {6224, level(3, 77)}, {6224, level(4, 86)}},
     {},
     {},
     {{6115, 0}},
     {{6209, 0x0101}, {6209, 0x0201}, {6113, 3}},
     {33810, 33810, std::nullopt, 46},
     "prtMarkerLifeCount",
     "INPUT 3 EMPTY",
     ""},
    // lowToner with four toners and no alert that names one: a low supply of no particular
    // number (08 FF 01), every level as reported (cyan 55 %, not 10 %).
    {"SharpMx3570n",
     Source::Walk,
     "sharp.snmprec",
     "SHARP MX-3570N",
     "6509415X00",
     {{6224, level(1, 55)}, {6224, level(2, 19)}, {6224, level(3, 40)}, {6224, level(4, 34)}},
     {{6223, 0xFF}},
     {{6223, 0xFF}},
     {},
     {{6113, 1}, {6209, 0x0201}, {6209, 0x0301}, {6209, 0x0401}, {6209, 0x0501}, {6209, 0x0601}},
     {121104, 121104, std::nullopt, 9562},
     "prtMarkerLifeCount",
     "BYPASS TRAY EMPTY",
     ""},
    // marker-supply-low-warning: every ink is at its own low mark (20 of marker-low-levels),
    // so every ink is low, each at its 20 %. No counters of its own: they come from its jobs
    // (none here). The serial is the SN: of printer-device-id.
    {"HpOfficejetPro6830",
     Source::Ipp,
     "get-printer-attributes-hp6830.bin",
     "HP Officejet Pro 6830",
     "TH55R620W0",
     {{6224, level(1, 20)}, {6224, level(2, 20)}, {6224, level(3, 20)}, {6224, level(4, 20)}},
     {{6221, 1}, {6221, 2}, {6221, 3}, {6221, 4}},
     {{6223, 1}, {6223, 2}, {6223, 3}, {6223, 4}},
     {},
     {{6209, 0x0101}},
     {0, 0, 0, 0},
     "job-impressions-completed of the printer's jobs",
     "MAGENTA INK LOW",
     "",
     {"URF"}},
    // Identity and state only, with its state message and no reason at all.
    {"KyoceraM2540dn",
     Source::Ipp,
     "get-printer-attributes-kyocera-ecosys-m2540dn-001.bin",
     "ECOSYS M2540dn",
     "",
     {},
     {},
     {},
     {},
     {},
     {0, 0, 0, 0},
     "job-impressions-completed of the printer's jobs",
     "READY",
     "Sleeping..."},
};

class RealPrinter : public testing::TestWithParam<PrinterCase> {
 protected:
  void SetUp() override {
    const PrinterCase& c = GetParam();
    std::string reason;
    if (c.source == Source::Walk) {
      const auto data = zorealdata::mibDataFromSnmprec(zorealdata::dataFolder() / "snmp" / c.file);
      agent_ = zosnmp_test::SnmpdPeer::start(data, &reason);
      SNMPD_PEER_OR_SKIP(agent_, reason);
      uri_ = agent_->uri();
    } else {
      replay_ = zorealdata::IppReplay::start(zorealdata::dataFolder() / "ipp" / c.file, &reason);
      ASSERT_NE(replay_, nullptr) << reason;
      uri_ = replay_->uri();
    }
    spooler::PortEntry entry;
    entry.computer = "realdata";
    entry.port = c.name;
    entry.uri = uri_;
    std::string error;
    ASSERT_EQ(spooler::openPortBackend(entry, &backend_, &error), 0u) << error;
    spooler::registerBackend("realdata", c.name, backend_);
    printer_ = std::make_unique<ZoPrtObj>(IString("realdata"), IString(c.name),
                                          ZoPrtObj::netAccessNone, 1);
  }
  void TearDown() override {
    printer_.reset();
    if (backend_) spooler::unregisterBackend("realdata", GetParam().name);
  }
  json zoprtJson(const std::string& command) {
    const auto run = zotool::runZoprtWith("", "--json --uri '" + uri_ + "' " + command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    return run.status == 0 ? json::parse(run.out) : json();
  }

  std::unique_ptr<zosnmp_test::SnmpdPeer> agent_;
  std::unique_ptr<zorealdata::IppReplay> replay_;
  std::string uri_;
  std::shared_ptr<spooler::Backend> backend_;
  std::unique_ptr<ZoPrtObj> printer_;
};

// Catches a level rewritten to make a rule fire, a special level read as a percentage, a
// condition the printer did not report (a false empty, a jam), a reason pinned on supply 1,
// and an input taken for the wrong state.
TEST_P(RealPrinter, TheLibraryReportsWhatThePrinterSaid) {
  const PrinterCase& c = GetParam();
  ZoPrtObj& p = *printer_;
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySuppliesStatus), c.levels);
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQuerySupplies), c.supplies);
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQueryWarnings), c.warnings);
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQueryServiceReq), c.serviceRequests);
  EXPECT_EQ(alertList(p, &ZoPrtObj::bidiQueryInputStatus), c.inputs);
  EXPECT_TRUE(alertList(p, &ZoPrtObj::bidiQueryPaperJams).empty()) << "no printer reports a jam";
  EXPECT_TRUE(alertList(p, &ZoPrtObj::bidiQueryOperatorIV).empty());

  ZoPrtObj::OPPANELDATA panel;
  ASSERT_EQ(p.bidiROPQueryData(&panel), 0u);
  const std::string text = panel.text.str();
  ASSERT_GE(text.size(), 40u);
  auto row = [&](std::size_t n) {
    std::string r = text.substr(n * 20, 20);
    return r.substr(0, r.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row(0), c.panelRow1);
  EXPECT_EQ(row(1), c.panelRow2);
}

// Catches a counter the printer lacks shown as 0, a counter under another's name, a model or
// serial lost on the way, and a supply level shown as a number where the printer gave none.
TEST_P(RealPrinter, ZoprtShowsTheSameFactsByName) {
  const PrinterCase& c = GetParam();
  const json info = zoprtJson("info");
  // The heading names the URI, without an SNMP community.
  std::string shown = uri_;
  if (const auto at = shown.find('@'); at != std::string::npos)
    shown.erase(shown.find("://") + 3, at - shown.find("://") - 2);
  EXPECT_EQ(info["uri"], shown);
  const auto text = zotool::runZoprtWith("", "--uri '" + uri_ + "' info");
  EXPECT_EQ(text.out.rfind("Printer at " + shown + "\n", 0), 0u) << text.out;
  const json& device = info["description"]["deviceCharacteristics"];
  EXPECT_EQ(device.value("firstText", ""), c.model);
  EXPECT_EQ(device.value("thirdText", ""), c.serial);
  EXPECT_EQ(info["interpreters"]["others"], json(c.otherInterpreters));

  const json status = zoprtJson("status");
  const json& counts = status["pageCounts"];
  ASSERT_TRUE(counts.is_object()) << status.dump();
  for (std::size_t k = 0; k < 4; ++k) {
    const json& counter = counts["pageCount" + std::to_string(k + 1)];
    if (c.counters[k])
      EXPECT_EQ(counter["value"], *c.counters[k]) << k + 1;
    else
      EXPECT_TRUE(counter["value"].is_null()) << k + 1 << ": " << counter.dump();
  }
  EXPECT_EQ(counts["pageCount1"]["name"], c.counterName);
  // The text form: an absent counter reads "unknown", each counter under its own name.
  const auto pages = zotool::runZoprtWith("", "--uri '" + uri_ + "' pages");
  EXPECT_EQ(pages.status, 0) << pages.err;
  const bool anyAbsent = std::any_of(c.counters.begin(), c.counters.end(),
                                     [](const auto& v) { return !v.has_value(); });
  EXPECT_EQ(pages.out.find("unknown") != std::string::npos, anyAbsent) << pages.out;
  EXPECT_NE(pages.out.find(c.counterName), std::string::npos) << pages.out;
  EXPECT_EQ(pages.out.find("jobs printed"), std::string::npos) << pages.out;

  std::size_t levels = 0;
  for (const json& a : status["alerts"]) {
    if (a["alert"] != 6224) continue;
    ASSERT_LT(levels, c.levels.size());
    const unsigned percent = c.levels[levels++].param & 0xFF;
    EXPECT_EQ(a["supply"], c.levels[levels - 1].param >> 8);
    if (percent <= 100)
      EXPECT_EQ(a["level"], percent);
    else
      EXPECT_TRUE(a["level"].is_null()) << a.dump();
  }
  EXPECT_EQ(levels, c.levels.size());
}

// What a printer says by name, as the description extension brings it to the application
// (and to zoprt --json status): one supply and one input of each printer, as recorded.
struct NamedFacts {
  std::string printer;
  std::size_t supplies;
  std::string supplyName, supplyColor;
  std::optional<std::int32_t> supplyLevel, supplyMaximum;
  std::size_t input;
  std::size_t inputs;
  std::string inputName;
  std::optional<std::int32_t> inputLevel, inputMaximum;
};
const NamedFacts kNamedFacts[] = {
    // Fourteen supplies, no colorant table: the colour its own name begins with.
    {"SharpMx3570n", 14, "Cyan Toner", "cyan", 55, 100, 1, 6, "Tray 1", 181, 550},
    // Empty supply descriptions: the marker's name; the one tray reports no level (-2).
    {"HpOfficejetPro6830", 4, "magenta ink", "magenta", 20, 100, 0, 1, "InputTray1",
     std::nullopt, std::nullopt},
};

// Catches a supply or tray lost, renamed or re-coloured on the way, a level rewritten, and an
// unknown level or capacity shown as 0.
TEST_P(RealPrinter, EverySupplyAndInputComesThroughByName) {
  const PrinterCase& c = GetParam();
  const NamedFacts* facts = nullptr;
  for (const NamedFacts& f : kNamedFacts)
    if (f.printer == c.name) facts = &f;
  auto printer = zo::Printer::open("realdata", c.name);
  ASSERT_TRUE(printer) << printer.error().message;
  auto poll = printer->poll();
  ASSERT_TRUE(poll) << poll.error().message;
  EXPECT_EQ(poll->identity.makeAndModel.value_or(""), c.model);
  if (*c.serial != 0) {
    EXPECT_EQ(poll->identity.serial.value_or(""), c.serial);
  }
  if (facts == nullptr) return;
  ASSERT_EQ(poll->supplies.size(), facts->supplies);
  const zo::SupplyInfo& s = poll->supplies[0];
  EXPECT_EQ(s.name, facts->supplyName);
  EXPECT_EQ(s.color, facts->supplyColor);
  EXPECT_EQ(s.level, facts->supplyLevel);
  EXPECT_EQ(s.maximum, facts->supplyMaximum);
  ASSERT_EQ(poll->inputs.size(), facts->inputs);
  const zo::InputInfo& in = poll->inputs[facts->input];
  EXPECT_EQ(in.name, facts->inputName);
  EXPECT_EQ(in.level, facts->inputLevel);
  EXPECT_EQ(in.maximum, facts->inputMaximum);

  // zoprt --json status shows the same, with null where the printer gave no value.
  auto orNull = [](const std::optional<std::int32_t>& v) { return v ? json(*v) : json(nullptr); };
  const json status = zoprtJson("status");
  ASSERT_TRUE(status["supplies"].is_array()) << status.dump();
  ASSERT_EQ(status["supplies"].size(), facts->supplies);
  EXPECT_EQ(status["supplies"][0]["name"], facts->supplyName);
  EXPECT_EQ(status["supplies"][0]["color"], facts->supplyColor);
  EXPECT_EQ(status["supplies"][0]["level"], orNull(facts->supplyLevel));
  EXPECT_EQ(status["supplies"][0]["maximum"], orNull(facts->supplyMaximum));
  ASSERT_EQ(status["inputs"].size(), facts->inputs);
  EXPECT_EQ(status["inputs"][facts->input]["name"], facts->inputName);
  EXPECT_EQ(status["inputs"][facts->input]["level"], orNull(facts->inputLevel));
  EXPECT_EQ(status["inputs"][facts->input]["maximum"], orNull(facts->inputMaximum));
}

INSTANTIATE_TEST_SUITE_P(Recorded, RealPrinter, testing::ValuesIn(kPrinters),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
