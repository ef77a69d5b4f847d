// The IPP converter against real IPP printers that no one here wrote: ippeveprinter and
// lprint, started by the tests. The library drives them through the converter exactly as
// it drives the simulated printer.

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <printersim/status_extension.hpp>
#include <sstream>
#include <thread>
#include <zoprtobj/printer_description.hpp>
#include <zoprtobj/zoprtobj.hpp>

#include "description/description_extension.hpp"
#include "ipp_backend.hpp"
#include "ipp_codes.hpp"
#include "ipp_variables.hpp"
#include "peers.hpp"
#include "support/alert_values.hpp"

namespace {

using namespace std::chrono_literals;
using Alert = ZoPrtObj::ZOPALERTDATA;

// ippeveprinter takes several seconds over a job, more on a loaded machine.
constexpr std::chrono::milliseconds kJobTime = std::chrono::seconds(40);

using zotest::AlertValue;
using Alerts = zotest::AlertValues;

bool has(const Alerts& alerts, std::uint16_t number) {
  return std::any_of(alerts.begin(), alerts.end(),
                     [&](const AlertValue& a) { return a.number == number; });
}

// A port of this test routed to an IPP backend for `uri`, and a printer object on it.
class IppPort {
 public:
  explicit IppPort(const std::string& uri, std::map<std::string, std::string> options = {}) {
    static std::atomic<int> next{0};
    port_ = "IPP" + std::to_string(++next);
    spooler::PortEntry entry;
    entry.computer = "ipptest";
    entry.port = port_;
    entry.uri = uri;
    if (!options.count("cache")) options["cache"] = "0";
    if (!options.count("state-dir")) options["state-dir"] = state_.path().string();
    entry.options = std::move(options);
    zoipp::Target target;
    zoipp::BackendOptions parsed;
    std::string error;
    code_ = zoipp::parseOptions(entry, &target, &parsed, &error);
    if (code_ == 0) {
      backend_ = std::make_shared<zoipp::IppBackend>(target, parsed);
      spooler::registerBackend("ipptest", port_, backend_);
    }
  }
  ~IppPort() { spooler::unregisterBackend("ipptest", port_); }

  std::uint32_t openCode() const { return code_; }
  zoipp::IppBackend& backend() { return *backend_; }
  // A printer object, initialised as an application would make it.
  std::unique_ptr<ZoPrtObj> printer() {
    return std::make_unique<ZoPrtObj>(IString("ipptest"), IString(port_.c_str()),
                                      ZoPrtObj::netAccessNone, 1);
  }
  // One exchange straight with the backend: its result code and reply.
  spooler::ReplyBackend::Answer ask(std::uint32_t command, std::vector<std::uint8_t> request) {
    return backend_->answer(5, command, request);
  }

 private:
  zopeer::TempDir state_;
  std::string port_;
  std::uint32_t code_ = 0;
  std::shared_ptr<zoipp::IppBackend> backend_;
};

// The records of an alert-list query, which the call releases.
template <typename Query>
Alerts alertsOf(Query query, int* result = nullptr) {
  unsigned int count = 0;
  Alert* list = nullptr;
  const int r = query(&count, &list);
  if (result != nullptr) *result = r;
  Alerts out;
  for (unsigned i = 0; i < count; ++i) out.push_back({list[i].alertNumber, list[i].alertParam});
  ::operator delete(list);
  return out;
}

Alerts supplies(ZoPrtObj& p) {
  return alertsOf([&](unsigned* c, Alert** l) { return p.bidiQuerySupplies(c, l); });
}
Alerts suppliesStatus(ZoPrtObj& p) {
  return alertsOf([&](unsigned* c, Alert** l) { return p.bidiQuerySuppliesStatus(c, l); });
}
Alerts inputs(ZoPrtObj& p) {
  return alertsOf([&](unsigned* c, Alert** l) { return p.bidiQueryInputStatus(c, l); });
}
Alerts jams(ZoPrtObj& p) {
  return alertsOf([&](unsigned* c, Alert** l) { return p.bidiQueryPaperJams(c, l); });
}
Alerts interventions(ZoPrtObj& p) {
  return alertsOf([&](unsigned* c, Alert** l) { return p.bidiQueryOperatorIV(c, l); });
}

// Prints a small job on the printer at `uri` and returns its job id (0 on failure).
int printJob(const std::string& host, int port, const std::string& resource) {
  http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED,
                              1, 3000, nullptr);
  if (http == nullptr) return 0;
  const std::string uri = "ipp://" + host + ":" + std::to_string(port) + resource;
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "peer job");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/urf");
  int id = 0;
  if (cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE) ==
      HTTP_STATUS_CONTINUE) {
    cupsWriteRequestData(http, "hello\n", 6);
    ipp_t* response = cupsGetResponse(http, resource.c_str());
    ipp_attribute_t* job = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
    if (job != nullptr) id = ippGetInteger(job, 0);
    ippDelete(response);
  }
  ippDelete(request);
  httpClose(http);
  return id;
}

std::string attributes(const std::string& uri) {
  return zopeer::run({"ipptool", "-tv", uri, "get-printer-attributes.test"});
}

// The value ipptool shows for `name` in a Get-Printer-Attributes of `uri`.
std::string ipptoolValue(const std::string& uri, const std::string& name) {
  const std::string out = attributes(uri);
  const std::string key = "        " + name + " (";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return "<missing>";
  const std::size_t eq = out.find(") = ", at);
  const std::size_t end = out.find('\n', eq);
  return out.substr(eq + 4, end - eq - 4);
}

// --- ippeveprinter --------------------------------------------------------------------

class IppEveTest : public ::testing::Test {
 protected:
  void start(const zopeer::IppEveOptions& options = {}) {
    peer_ = zopeer::IppEvePeer::start(options, &reason_);
  }
  std::unique_ptr<zopeer::IppEvePeer> peer_;
  std::string reason_;
};

// Catches a converter whose identity the library does not take as its own, and the
// make and model, the description and the named sources going astray on the way.
TEST_F(IppEveTest, TheLibraryTakesThePrinterAsItsOwnAndReadsItsIdentity) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();

  ZoPrtObj::PROTCNVINFO info;
  ASSERT_EQ(printer->bidiGetProtCnvInfo(&info), 0u) << port.backend().lastError();
  EXPECT_STREQ(info.protocolName.c_str(), "VUDARE");
  EXPECT_EQ(info.cnvLevel, 3u);
  EXPECT_STREQ(info.cnvTextB.c_str(), "IPP 2.0");
  EXPECT_STREQ(info.cnvTextD.c_str(), "Maker Model");
  std::uint32_t type = 99, subtype = 99;
  ASSERT_EQ(printer->bidiGetPrinterType(&type, &subtype), 0u);
  EXPECT_EQ(type, 0u);

  IString description;
  ASSERT_EQ(printer->bidiGetPortDescr(&description), 0u);
  EXPECT_STREQ(description.c_str(), "Name (Maker Model)");

  ZoPrtObj::DEVICECHARS* chars = nullptr;
  ASSERT_EQ(printer->bidiGetDeviceChars(&chars), 0u);
  ASSERT_NE(chars, nullptr);
  EXPECT_STREQ(chars->firstText.c_str(), "Maker Model");
  EXPECT_EQ(chars->shortValue, 600u);  // printer-resolution-default
  EXPECT_EQ(chars->longValue, 10u);    // pages-per-minute
  delete chars;

  unsigned count = 0;
  ZoPrtObj::INPUTBIN* bins = nullptr;
  ASSERT_EQ(printer->bidiGetInputChars(&count, &bins), 0u);
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) names.emplace_back(bins[i].name.c_str());
  delete[] bins;
  // main, manual, by-pass-tray; "auto" is no source of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"Tray 1", "Manual Paper", "Feeder"}));
}

struct SupplyCase {
  const char* name;
  int waste;  // percent full
  int toner;  // percent left
  std::vector<AlertValue> statusLevels;
  std::vector<AlertValue> supplyAlerts;
  bool wasteFullIntervention;
  // The conditions of the waste receptacle and the toner in the status extension reply.
  zosim::SupplyCondition wasteCondition = zosim::SupplyCondition::None;
  zosim::SupplyCondition tonerCondition = zosim::SupplyCondition::None;
};

class IppEveSupplyTest : public IppEveTest, public ::testing::WithParamInterface<SupplyCase> {};

// Catches a level that does not follow the printer, a low or empty toner in the wrong
// place, and a waste receptacle whose empty state is taken for the alarm instead of its
// full one.
TEST_P(IppEveSupplyTest, LevelsFollowThePrinterAcrossLowAndEmpty) {
  const SupplyCase& c = GetParam();
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();
  ASSERT_TRUE(peer_->setSupplies(c.waste, c.toner));
  EXPECT_EQ(suppliesStatus(*printer), c.statusLevels) << port.backend().lastError();
  EXPECT_EQ(supplies(*printer), c.supplyAlerts);
  EXPECT_EQ(has(interventions(*printer), 6166), c.wasteFullIntervention);
  // Supply 1 is the waste receptacle, named so, with the printer's own condition.
  const auto answer = port.ask(zosim::kStatusExtensionCommand, {zosim::kStatusExtensionLayout});
  ASSERT_EQ(answer.result, 0u);
  const auto ext = zosim::decodeStatusExtension(answer.reply);
  ASSERT_TRUE(ext.has_value());
  ASSERT_EQ(ext->supplies.size(), 2u);
  EXPECT_EQ(ext->supplies[0].role, "waste toner");
  EXPECT_EQ(ext->supplies[0].kind, zosim::kSupplyKindReceptacle);
  EXPECT_EQ(ext->supplies[0].condition, c.wasteCondition);
  EXPECT_EQ(ext->supplies[1].role, "toner");
  EXPECT_EQ(ext->supplies[1].condition, c.tonerCondition);
  // By name in the description extension: the printer's own names and colour, the levels as
  // it set them, and its tray by name.
  const auto described =
      port.ask(zo::kDescriptionExtensionCommand, {zo::kDescriptionExtensionLayout});
  ASSERT_EQ(described.result, 0u);
  const auto d = zo::decodeDescriptionExtension(described.reply);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->supplies.size(), 2u);
  EXPECT_EQ(d->supplies[0].kind, "waste");
  EXPECT_EQ(d->supplies[0].supplyClass, zo::SupplyClass::Filled);
  EXPECT_EQ(d->supplies[0].level, c.waste);
  EXPECT_EQ(d->supplies[0].state, static_cast<zo::SupplyState>(c.wasteCondition));
  EXPECT_EQ(d->supplies[1].kind, "toner");
  EXPECT_EQ(d->supplies[1].color, "black");
  EXPECT_EQ(d->supplies[1].level, c.toner);
  EXPECT_EQ(d->supplies[1].maximum, 100);
  for (const auto& s : d->supplies) EXPECT_FALSE(s.name.empty());
  ASSERT_FALSE(d->inputs.empty());
  EXPECT_FALSE(d->inputs[0].name.empty());
  EXPECT_TRUE(d->identity.makeAndModel.has_value());
}

// Supply 1 is the waste receptacle (its fill level, as the printer gives it), supply 2 the
// toner; 6224 carries number·256 + level, 6221 is low (or, for the receptacle, nearly
// full), 6227 used up (or full). The conditions come from the printer's own reasons.
using Cond = zosim::SupplyCondition;
const SupplyCase kSupplyCases[] = {
    {"normal", 25, 75, {{6224, 0x0100 + 25}, {6224, 0x0200 + 75}}, {}, false},
    {"toner_low",
     25,
     5,
     {{6224, 0x0100 + 25}, {6224, 0x0200 + 5}},
     {{6221, 2}},
     false,
     Cond::None,
     Cond::Low},
    {"toner_empty",
     25,
     0,
     {{6224, 0x0100 + 25}, {6224, 0x0200 + 0}},
     {{6227, 2}},
     false,
     Cond::None,
     Cond::Empty},
    {"waste_almost_full",
     95,
     75,
     {{6224, 0x0100 + 95}, {6224, 0x0200 + 75}},
     {{6221, 1}},
     false,
     Cond::NearlyFull,
     Cond::None},
    {"waste_full",
     100,
     75,
     {{6224, 0x0100 + 100}, {6224, 0x0200 + 75}},
     {{6227, 1}},
     true,
     Cond::Full,
     Cond::None},
    {"waste_empty_is_no_alarm", 0, 75, {{6224, 0x0100 + 0}, {6224, 0x0200 + 75}}, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Supplies, IppEveSupplyTest, ::testing::ValuesIn(kSupplyCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches loaded media that the converter does not follow, and paper out reported as a jam.
TEST_F(IppEveTest, LoadedMediaChangesShowInTheInputStatus) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();
  EXPECT_FALSE(has(inputs(*printer), 6113));

  ASSERT_TRUE(peer_->setMainTray("iso_a4_210x297mm", 0));
  const Alerts out = inputs(*printer);
  EXPECT_TRUE(std::count(out.begin(), out.end(), AlertValue{6113, 1}) == 1)
      << "tray 1 (main) is out of paper";
  EXPECT_TRUE(jams(*printer).empty()) << "paper out is never a jam";

  ASSERT_TRUE(peer_->setMainTray("iso_a4_210x297mm", 250));
  EXPECT_FALSE(has(inputs(*printer), 6113));
}

struct JobStateCase {
  const char* name;
  const char* reason;
  std::uint16_t alert;  // the alert that shows while the job runs
  bool isJam;
};

class IppEveJobStateTest : public IppEveTest, public ::testing::WithParamInterface<JobStateCase> {};

// Catches a state raised during a job that lands in the wrong category (a jam as paper out
// or an intervention, a door as a jam) or that stays after the printer cleared it.
TEST_P(IppEveJobStateTest, AStateRaisedWhileAJobRunsShowsAndClears) {
  const JobStateCase& c = GetParam();
  zopeer::TempDir scripts;
  const auto release = scripts.path() / "release";
  const auto script = scripts.path() / "print.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "echo 'STATE: +" << c.reason << "' >&2\n"
        << "i=0; while [ ! -e '" << release.string() << "' ] && [ $i -lt 400 ]; do sleep 0.05; "
        << "i=$((i+1)); done\n"
        << "echo 'STATE: -" << c.reason << "' >&2\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  zopeer::IppEveOptions options;
  options.command = script.string();
  start(options);
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();

  ASSERT_GT(printJob("localhost", peer_->port(), "/ipp/print"), 0);
  auto category = [&] { return c.isJam ? jams(*printer) : interventions(*printer); };
  ASSERT_TRUE(zopeer::waitFor([&] { return has(category(), c.alert); }))
      << c.reason << " did not appear; " << port.backend().lastError();
  if (c.isJam) {
    EXPECT_TRUE(interventions(*printer).empty());
    EXPECT_FALSE(has(inputs(*printer), 6113)) << "a jam is never paper out";
  } else {
    EXPECT_TRUE(jams(*printer).empty());
  }
  ZoPrtObj::OPPANELDATA panel;
  ASSERT_EQ(printer->bidiROPQueryData(&panel), 0u);
  EXPECT_EQ(std::string(panel.text.c_str()).substr(0, 10), c.isJam ? "PAPER JAM " : "COVER OPEN");

  std::ofstream{release};
  EXPECT_TRUE(zopeer::waitFor([&] { return !has(category(), c.alert); }))
      << c.reason << " did not clear";
}

const JobStateCase kJobStateCases[] = {
    {"media_jam", "media-jam", 6182, true},
    // ippeveprinter knows cover-open, not door-open (which the mapping tests cover).
    {"cover_open", "cover-open", 6102, false},
};
INSTANTIATE_TEST_SUITE_P(JobStates, IppEveJobStateTest, ::testing::ValuesIn(kJobStateCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches firmware, trays and serial number from an attributes file going astray.
TEST_F(IppEveTest, FirmwareOutputTraysAndSerialComeFromTheAttributes) {
  zopeer::TempDir files;
  const auto conf = files.path() / "attrs.conf";
  {
    std::ofstream out(conf);
    out << "ATTR text printer-make-and-model \"Maker Model\"\n"
        << "ATTR text printer-device-id \"MFG:Maker;MDL:Model;CMD:PWG,URF;SN:ZX-0042;\"\n"
        << "ATTR name printer-firmware-name Engine,Panel\n"
        << "ATTR text printer-firmware-string-version 2.4.1,1.0.3\n"
        << "ATTR octetString printer-output-tray "
        << "\"type=unRemovableBin;maxcapacity=250;remaining=-3;status=0;name=face-down\","
        << "\"type=unRemovableBin;maxcapacity=50;remaining=0;status=0;name=face-up\"\n";
  }
  zopeer::IppEveOptions options;
  options.attributesFile = conf.string();
  start(options);
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();

  ZoPrtObj::CODELEVELS* levels = nullptr;
  ASSERT_EQ(printer->bidiGetCodeLevels(&levels), 0u) << port.backend().lastError();
  ASSERT_NE(levels, nullptr);
  EXPECT_STREQ(levels->engLevel.c_str(), "2.4.1");
  EXPECT_STREQ(levels->pnlLevel.c_str(), "1.0.3");
  delete levels;

  ZoPrtObj::DEVICECHARS* chars = nullptr;
  ASSERT_EQ(printer->bidiGetDeviceChars(&chars), 0u);
  EXPECT_STREQ(chars->codeLevel.c_str(), "2.4.1");
  EXPECT_STREQ(chars->thirdText.c_str(), "ZX-0042");
  delete chars;

  // face-up reports no room left: the bin is full.
  const Alerts out =
      alertsOf([&](unsigned* c, Alert** l) { return printer->bidiQueryOutputStatus(c, l); });
  EXPECT_EQ(out, (Alerts{{6114, 0}}));
}

// Catches a converter that asks the printer once per command instead of once per poll, or
// opens a connection per request.
TEST_F(IppEveTest, AFullPollCostsOneRequestOnOneConnection) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri(), {{"cache", "30"}});
  auto printer = port.printer();
  const int before = port.backend().requestsSent();
  ZoPrtObj::PRINTERSTATUS status;
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  for (int round = 0; round < 3; ++round) {
    printer->bidiQueryDeviceStatus(&status);
    using Query = int (ZoPrtObj::*)(unsigned int*, Alert**);
    for (Query query : std::initializer_list<Query>{
             &ZoPrtObj::bidiQueryPaperJams, &ZoPrtObj::bidiQueryOperatorIV,
             &ZoPrtObj::bidiQueryWarnings, &ZoPrtObj::bidiQueryServiceReq,
             &ZoPrtObj::bidiQueryConfigChg, &ZoPrtObj::bidiQuerySupplies,
             &ZoPrtObj::bidiQueryInputStatus, &ZoPrtObj::bidiQueryOutputStatus})
      alertsOf([&](unsigned* c, Alert** l) { return ((*printer).*query)(c, l); });
    ASSERT_EQ(printer->bidiGetPageCounts(&counts), 0);
    delete counts;
  }
  // The initialisation's poll serves all three rounds; the printer keeps no counters of its
  // own, so its jobs are asked once for the page counts.
  EXPECT_LE(port.backend().requestsSent() - before, 1);
  EXPECT_EQ(port.backend().connectionsOpened(), 1);
}

// Catches page counts that ignore the jobs, and a host count whose reset does not last
// into a new backend (a new run of the tool).
TEST_F(IppEveTest, PageCountsFollowTheJobsAndTheHostResetLasts) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  zopeer::TempDir state;
  const std::map<std::string, std::string> options = {{"state-dir", state.path().string()}};
  auto countsOf = [&](IppPort& port) {
    ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
    auto printer = port.printer();
    EXPECT_EQ(printer->bidiGetPageCounts(&counts), 0) << port.backend().lastError();
    ZoPrtObj::PAGECOUNTDATA copy = counts != nullptr ? *counts : ZoPrtObj::PAGECOUNTDATA{};
    delete counts;
    return copy;
  };
  {
    IppPort port(peer_->uri(), options);
    ASSERT_GT(printJob("localhost", peer_->port(), "/ipp/print"), 0);
    ASSERT_TRUE(zopeer::waitFor([&] { return countsOf(port).pageCount4 == 1; }, kJobTime))
        << "the completed job is not counted";
    const auto counts = countsOf(port);
    EXPECT_EQ(counts.pageCount1, counts.pageCount2) << "no host reset yet";
    ASSERT_EQ(port.printer()->bidiResetHostPageCount(), 0) << port.backend().lastError();
  }
  IppPort again(peer_->uri(), options);
  ASSERT_GT(printJob("localhost", peer_->port(), "/ipp/print"), 0);
  ASSERT_TRUE(zopeer::waitFor([&] { return countsOf(again).pageCount4 == 2; }, kJobTime));
  const auto counts = countsOf(again);
  EXPECT_EQ(counts.pageCount2 * 2, counts.pageCount1) << "the host count restarted at the reset";
}

// Catches job statistics that do not come from the printer's jobs.
TEST_F(IppEveTest, JobStatisticsComeFromTheJobs) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();
  const int id = printJob("localhost", peer_->port(), "/ipp/print");
  ASSERT_GT(id, 0);
  ZoPrtObj::JSALERTDATA js;
  ASSERT_TRUE(zopeer::waitFor([&] {
    return printer->bidiJSQueryAlert(static_cast<std::uint32_t>(id), &js) == 0 &&
           std::string(js.jnText.c_str()) == "peer job";
  })) << port.backend().lastError();
  EXPECT_STREQ(js.urText.c_str(), "tester");
  EXPECT_STREQ(js.quText.c_str(), "Name");
  EXPECT_EQ(js.entryCount, 1u);
}

struct RefusalCase {
  const char* name;
  std::uint32_t command;
  std::vector<std::uint8_t> request;
  std::uint32_t result;
  std::vector<std::uint8_t> reply;
};

class IppEveRefusalTest : public IppEveTest, public ::testing::WithParamInterface<RefusalCase> {};

// Catches a command that IPP cannot carry out reported as done, or refused with a code
// that does not say why.
TEST_P(IppEveRefusalTest, AnswersWithItsDocumentedResult) {
  const RefusalCase& c = GetParam();
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  const auto answer = port.ask(c.command, c.request);
  EXPECT_EQ(answer.result, c.result) << port.backend().lastError();
  if (c.result == 0) {
    EXPECT_EQ(answer.reply, c.reply);
  }
}

const RefusalCase kRefusalCases[] = {
    // ippeveprinter offers Identify-Printer, which is no reset.
    {"panel_reset", 0x9057, {0x00, 0xB1}, zoipp::kResetUnsupported, {}},
    {"power_on_reset", 0x9031, {0x01}, zoipp::kResetUnsupported, {}},
    {"button", 0x9040, {0x00, 0x00, 0x01}, zoipp::kButtonsUnsupported, {}},
    {"lock_read", 0x904E, {0x00, 0x4D}, zoipp::kLockUnsupported, {}},
    {"lock_set", 0x904F, {0x00, 0x4D, 0x01}, zoipp::kLockUnsupported, {}},
    {"device_files", 0xA101, {1, 0, 0, 0}, zoipp::kDeviceFilesUnsupported, {}},
    {"set_without_set_printer_attributes",
     0x904F,
     {0x01, 0x38, 'L', 'a', 'b'},
     zoipp::kSetUnsupported,
     {}},
    {"unmapped_set_non_empty", 0x904F, {0x01, 0x41, 'X'}, zoipp::kVariableUnmapped, {}},
    {"unmapped_set_empty", 0x904F, {0x01, 0x41}, 0, {0x01, 0x41}},
    {"unmapped_reads_empty", 0x904E, {0x01, 0x41}, 0, {0x01, 0x41}},
    {"mapped_read", 0x904E, {0x00, 0x30}, 0, {0x00, 0x30, '1'}},  // copies-default 1
    {"mapped_text_read", 0x904E, {0x01, 0x42}, 0, {0x01, 0x42, 'N', 'a', 'm', 'e'}},
};
INSTANTIATE_TEST_SUITE_P(Refusals, IppEveRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Catches a poll that hangs when the printer stops answering, and one that reports success
// after the printer is gone.
TEST_F(IppEveTest, AStalledOrKilledPeerGivesAnErrorNotAHang) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri(), {{"timeout", "1"}});
  ASSERT_EQ(port.ask(0xA009, {}).result, 0u) << port.backend().lastError();

  ASSERT_TRUE(peer_->process().suspend());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ask(0xA009, {}).result, zoipp::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_NE(port.backend().lastError().find(peer_->uri()), std::string::npos)
      << "the message names the URI: " << port.backend().lastError();

  peer_->process().signal(SIGKILL);
  peer_->process().signal(SIGCONT);
  start = std::chrono::steady_clock::now();
  const std::uint32_t code = port.ask(0xA009, {}).result;
  EXPECT_TRUE(code == zoipp::kConnectionRefused || code == zoipp::kNoAnswer) << code;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// Catches an ipps printer whose self-signed certificate is taken without a check, and a
// verify=no that still refuses it.
TEST_F(IppEveTest, IppsVerifiesTheCertificateUnlessToldNotTo) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  const std::string uri = "ipps://localhost:" + std::to_string(peer_->port()) + "/ipp/print";
  IppPort strict(uri);
  EXPECT_EQ(strict.ask(0xA009, {}).result, zoipp::kTlsFailure) << strict.backend().lastError();
  IppPort trusting(uri, {{"verify", "no"}});
  const std::uint32_t code = trusting.ask(0xA009, {}).result;
  EXPECT_EQ(code, 0u) << trusting.backend().lastError() << "\n"
                      << zopeer::run({"tail", "-n", "4", (peer_->dir() / "printer.log").string()});
  EXPECT_NE(strict.backend().lastError().find("not trusted"), std::string::npos)
      << "refused for its certificate, not its handshake: " << strict.backend().lastError();
  // Its own certificate, named as a trusted authority, is verified and taken.
  const auto certificate = peer_->dir() / "keys" / "localhost.crt";
  ASSERT_TRUE(std::filesystem::exists(certificate));
  IppPort pinned(uri, {{"ca", certificate.string()}});
  EXPECT_EQ(pinned.ask(0xA009, {}).result, 0u) << pinned.backend().lastError();
}

// Catches a poll that hangs, crashes or reports success when the printer is killed while
// polls are running.
TEST_F(IppEveTest, KillingThePeerDuringPollsGivesErrorsNotAHang) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri(), {{"timeout", "1"}, {"connect-timeout", "1"}});
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> failedAfterKill{0};
  std::atomic<bool> killed{false};
  std::chrono::steady_clock::duration longest{};
  std::thread poller([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::uint32_t code = port.ask(0x8015, {0xFF, 0x01, 0x00, 0x00}).result;
      longest = std::max(longest, std::chrono::steady_clock::now() - t0);
      if (code == 0) ++answered;
      if (code != 0 && killed) ++failedAfterKill;
    }
  });
  ASSERT_TRUE(zopeer::waitFor([&] { return answered > 5; }));
  peer_->process().signal(SIGKILL);
  killed = true;
  EXPECT_TRUE(zopeer::waitFor([&] { return failedAfterKill > 3; }, 10s));
  stop = true;
  poller.join();
  EXPECT_LT(longest, 3s);
}

// --- connection failures without a printer -------------------------------------------

// Catches an unreachable printer that hangs past its time-out or is reported as another
// cause.
TEST(IppConnectTest, RefusedAndSilentPrintersGiveTheirCodesWithinTheTimeout) {
  const int closed = zopeer::freePort();
  IppPort refused("ipp://127.0.0.1:" + std::to_string(closed) + "/ipp/print");
  EXPECT_EQ(refused.ask(0xA009, {}).result, zoipp::kConnectionRefused)
      << refused.backend().lastError();

  // A listener that accepts and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  IppPort silent("ipp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ipp/print",
                 {{"timeout", "0.5"}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.ask(0xA009, {}).result, zoipp::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(fd);
}

// Catches an address without a route that hangs or is taken for a refusal. Only inside
// the test's own network namespace, where no packet can leave.
TEST(IppConnectTest, AnAddressWithoutARouteIsUnreachable) {
  if (!zopeer::inPrivateNetwork()) {
    if (zopeer::requirePeers()) FAIL() << "no private network namespace";
    GTEST_SKIP() << "needs a private network namespace (root or user namespaces)";
  }
  // Checked, not assumed: the namespace has no interface but loopback, so the connection
  // below cannot send a packet anywhere.
  struct if_nameindex* interfaces = ::if_nameindex();
  ASSERT_NE(interfaces, nullptr);
  bool onlyLoopback = true;
  for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i)
    if (std::string(i->if_name) != "lo") onlyLoopback = false;
  ::if_freenameindex(interfaces);
  ASSERT_TRUE(onlyLoopback) << "the test's network namespace has an interface besides lo";
  IppPort port("ipp://10.255.255.1:631/ipp/print", {{"connect-timeout", "1"}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ask(0xA009, {}).result, zoipp::kUnreachable) << port.backend().lastError();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// --- lprint -----------------------------------------------------------------------------

class LprintTest : public ::testing::Test {
 protected:
  void SetUp() override { peer_ = zopeer::LprintPeer::start(&reason_); }
  std::unique_ptr<zopeer::LprintPeer> peer_;
  std::string reason_;
};

// Catches a paused printer that the library does not see, and a Continue that does not
// reach the printer as Resume-Printer.
TEST_F(LprintTest, PauseShowsAndContinueResumesThePrinter) {
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();
  EXPECT_FALSE(has(interventions(*printer), 6103)) << port.backend().lastError();

  int status = 0;
  peer_->command({"pause", "-d", "Label1"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(zopeer::waitFor([&] { return has(interventions(*printer), 6103); }))
      << "the paused printer does not show; " << port.backend().lastError();
  ZoPrtObj::OPPANELDATA panel;
  ASSERT_EQ(printer->bidiROPQueryData(&panel), 0u);
  EXPECT_EQ(std::string(panel.text.c_str()).substr(0, 6), "PAUSED");

  ASSERT_EQ(printer->bidiROPContinue(), 0u) << port.backend().lastError();
  EXPECT_EQ(ipptoolValue(peer_->uri(), "printer-state"), "idle");
  EXPECT_FALSE(has(interventions(*printer), 6103));
}

// Catches a set whose printer answers from the cache as if nothing had changed.
TEST_F(LprintTest, ASetInvalidatesTheCache) {
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri(), {{"cache", "60"}});
  const std::vector<std::uint8_t> quality = {0x00, 0x3C};
  ASSERT_EQ(port.ask(0x904E, quality).reply, (std::vector<std::uint8_t>{0x00, 0x3C, '4'}))
      << port.backend().lastError();
  const int before = port.backend().requestsSent();
  EXPECT_EQ(port.ask(0x904F, {0x00, 0x3C, '5'}).result, 0u) << port.backend().lastError();
  EXPECT_EQ(port.ask(0x904E, quality).reply, (std::vector<std::uint8_t>{0x00, 0x3C, '5'}));
  EXPECT_EQ(port.backend().requestsSent() - before, 2) << "the set, then one new poll";
  EXPECT_EQ(ipptoolValue(peer_->uri(), "print-quality-default"), "high");
}

// Catches firmware attributes that lprint serves and the converter drops.
TEST_F(LprintTest, FirmwareComesFromThePrinter) {
  ZO_PEER_OR_SKIP(peer_, reason_);
  IppPort port(peer_->uri());
  auto printer = port.printer();
  ZoPrtObj::CODELEVELS* levels = nullptr;
  ASSERT_EQ(printer->bidiGetCodeLevels(&levels), 0u) << port.backend().lastError();
  EXPECT_FALSE(std::string(levels->engLevel.c_str()).empty());
  delete levels;
}

}  // namespace

namespace {

// --- both peers ---------------------------------------------------------------------------

// Catches a quick setup that loses a mapped setting on its way from one printer to the
// other (a text with ':' included), and a converter that reports a refused setting as set.
// The two are IPP printers of other models, so the send is forced: their values share the
// IPP converter's encoding.
TEST_F(LprintTest, QuickSetupCopiesTheMappedSettingsFromIppEveprinter) {
  ZO_PEER_OR_SKIP(peer_, reason_);
  zopeer::TempDir files;
  const auto conf = files.path() / "attrs.conf";
  {
    std::ofstream out(conf);
    out << "ATTR text printer-make-and-model \"Maker Model\"\n"
        << "ATTR text printer-organization \"Zo Labs\"\n"
        << "ATTR text printer-organizational-unit \"Printing: QA\"\n"
        << "ATTR resolution printer-resolution-default 300dpi\n"
        << "ATTR enum print-quality-default 5\n"
        << "ATTR keyword print-content-optimize-default text\n"
        << "ATTR keyword print-color-mode-default monochrome\n";
  }
  zopeer::IppEveOptions options;
  options.attributesFile = conf.string();
  options.location = "Lab: 3";
  options.name = "Label1";  // printer-info, which lprint does not let anyone set
  std::string reason;
  auto source = zopeer::IppEvePeer::start(options, &reason);
  ZO_PEER_OR_SKIP(source, reason);

  ::setenv("XDG_STATE_HOME", files.path().c_str(), 1);
  const std::string file = (files.path() / "copy.qs").string();
  int status = -1;
  const std::string received =
      zopeer::run({ZOPRT_PATH, "--uri", source->uri(), "setup", "receive", file}, &status);
  ASSERT_EQ(status, 0) << received;
  const std::string sent =
      zopeer::run({ZOPRT_PATH, "--uri", peer_->uri(), "setup", "send", file, "--force"}, &status);
  if (status != 0) {
    // Which settings the target refused, and why.
    IppPort from(source->uri());
    IppPort to(peer_->uri());
    std::string refused;
    for (const zoipp::VariableRow& row : zoipp::variableTable()) {
      const std::vector<std::uint8_t> id = {static_cast<std::uint8_t>(row.id >> 8),
                                            static_cast<std::uint8_t>(row.id)};
      std::vector<std::uint8_t> value = from.ask(0x904E, id).reply;
      const auto answer = to.ask(0x904F, value);
      if (answer.result != 0)
        refused += std::string(row.attribute) + ": " + to.backend().lastError() + "\n";
    }
    FAIL() << sent << "\n" << refused;
  }

  // lprint answers a set of printer-location, -organization and -organizational-unit with
  // success but keeps them empty; its *-default settings do change.
  EXPECT_EQ(ipptoolValue(peer_->uri(), "print-quality-default"), "high");
  EXPECT_EQ(ipptoolValue(peer_->uri(), "print-content-optimize-default"), "text");

  // A value the printer does not support is refused, not taken as set.
  IppPort port(peer_->uri());
  const std::string dpi600 = std::string("\x00\x3D", 2) + "600x600dpi";
  EXPECT_EQ(port.ask(0x904F, {dpi600.begin(), dpi600.end()}).result, zoipp::kVariableRefused)
      << port.backend().lastError();
  EXPECT_EQ(ipptoolValue(peer_->uri(), "printer-resolution-default"), "300dpi");
}

// --- zoprt against both peers -------------------------------------------------------------

// Where `actual` departs in shape from `expected`: an object with other keys, a value of
// another type. A number matches any number; null (a value the printer cannot give, such
// as the panel lock IPP lacks) matches anything. The elements of an array, and the values
// of the objects named in `maps` (keyed by what the printer has, e.g. its input slots), are
// compared with the expected ones in turn, the last of them standing for any further one.
// Members that a documented shape holds only in some cases are allowed where they apply.
void shapeDifferences(const nlohmann::json& expected, const nlohmann::json& actual,
                      const std::string& path, std::vector<std::string>* out) {
  static const std::vector<std::string> maps = {".description.inputSlots",
                                                ".description.outputBins"};
  if (expected.is_null() || actual.is_null()) return;
  if (expected.is_number() && actual.is_number()) return;
  if (expected.type() != actual.type()) {
    out->push_back(path + ": " + expected.type_name() + " expected, " + actual.type_name() +
                   " given");
    return;
  }
  if (expected.is_array() ||
      (expected.is_object() && std::find(maps.begin(), maps.end(), path) != maps.end())) {
    if (expected.empty()) return;
    std::vector<nlohmann::json> pattern;
    for (const auto& e : expected) pattern.push_back(e);
    std::size_t i = 0;
    for (const auto& e : actual) {
      shapeDifferences(pattern[std::min(i, pattern.size() - 1)], e,
                       path + "[" + std::to_string(i) + "]", out);
      ++i;
    }
    return;
  }
  if (!expected.is_object()) return;
  for (const auto& [key, value] : expected.items()) {
    if (!actual.contains(key))
      out->push_back(path + "." + key + ": missing");
    else
      shapeDifferences(value, actual[key], path + "." + key, out);
  }
  // The one member that a shape holds only sometimes: the panel's lockResult, beside a
  // "locked" that is null because the lock could not be read (docs/json.md).
  for (const auto& [key, value] : actual.items())
    if (!expected.contains(key) &&
        !(key == "lockResult" && actual.contains("locked") && actual["locked"].is_null()))
      out->push_back(path + "." + key + ": not expected");
}

struct Printed {
  int status = -1;
  std::string text;
  nlohmann::json json;
};

Printed zoprtJson(std::vector<std::string> target, const std::vector<std::string>& command) {
  std::vector<std::string> argv = {ZOPRT_PATH};
  argv.insert(argv.end(), target.begin(), target.end());
  argv.push_back("--json");
  argv.insert(argv.end(), command.begin(), command.end());
  Printed p;
  p.text = zopeer::run(argv, &p.status);
  p.json = nlohmann::json::parse(p.text, nullptr, false);
  return p;
}

// Catches a command that fails through zoprt against a real printer while the library's
// own calls work, and JSON whose layout differs from the simulated printer's, which
// scripts written against the simulator would then misread.
TEST_F(LprintTest, ZoprtCommandsGiveTheSimulatedPrintersJsonShapesOnBothPeers) {
  ZO_PEER_OR_SKIP(peer_, reason_);
  std::string reason;
  auto eve = zopeer::IppEvePeer::start({}, &reason);
  ZO_PEER_OR_SKIP(eve, reason);
  zopeer::TempDir files;
  ::setenv("XDG_STATE_HOME", files.path().c_str(), 1);
  const std::string setupFile = (files.path() / "received.qs").string();
  const std::vector<std::vector<std::string>> commands = {{"info"},
                                                          {"status"},
                                                          {"pages"},
                                                          {"panel"},
                                                          {"var", "list"},
                                                          {"var", "get", "0x0030"},
                                                          {"setup", "receive", setupFile}};
  const std::vector<std::pair<std::string, std::string>> peers = {{"ippeveprinter", eve->uri()},
                                                                  {"lprint", peer_->uri()}};
  for (const auto& command : commands) {
    std::filesystem::remove(setupFile);
    const Printed sim = zoprtJson({"--model", "bidi", "--no-state"}, command);
    ASSERT_EQ(sim.status, 0) << command[0] << ": " << sim.text;
    ASSERT_FALSE(sim.json.is_discarded()) << sim.text;
    for (const auto& [name, uri] : peers) {
      SCOPED_TRACE(name + ": zoprt --uri " + uri + " " + command[0] + " " +
                   (command.size() > 1 ? command[1] : ""));
      std::filesystem::remove(setupFile);
      const Printed printed = zoprtJson({"--uri", uri}, command);
      ASSERT_EQ(printed.status, 0) << printed.text;
      ASSERT_FALSE(printed.json.is_discarded()) << printed.text;
      std::vector<std::string> differences;
      shapeDifferences(sim.json, printed.json, "", &differences);
      EXPECT_TRUE(differences.empty()) << testing::PrintToString(differences) << "\n"
                                       << printed.text;
    }
  }
  // The received setup file holds the printer's settings.
  EXPECT_TRUE(std::filesystem::file_size(setupFile) > 0);
}

// Catches converter options that zoprt's --option drops or passes on wrongly: verify=no
// takes ippeveprinter's self-signed certificate, which is refused without it; a bad
// timeout is refused naming the option; timeout= bounds the wait on a printer that never
// answers; and a failure gives the converter's code, not success.
TEST_F(IppEveTest, ZoprtPassesConverterOptionsAndReportsTheirFailures) {
  start();
  ZO_PEER_OR_SKIP(peer_, reason_);
  zopeer::TempDir files;
  ::setenv("XDG_STATE_HOME", files.path().c_str(), 1);
  const std::string ipps = "ipps://localhost:" + std::to_string(peer_->port()) + "/ipp/print";
  int status = -1;
  std::string out = zopeer::run({ZOPRT_PATH, "--uri", ipps, "pages"}, &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("21103"), std::string::npos) << out;
  out = zopeer::run({ZOPRT_PATH, "--uri", ipps, "--option", "verify=no", "pages"}, &status);
  EXPECT_EQ(status, 0) << out;

  out = zopeer::run({ZOPRT_PATH, "--uri", peer_->uri(), "--option", "timeout=soon", "pages"},
                    &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("timeout=soon"), std::string::npos) << out;

  // A listener that accepts and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string silent =
      "ipp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ipp/print";
  const auto begin = std::chrono::steady_clock::now();
  out = zopeer::run({ZOPRT_PATH, "--uri", silent, "--option", "timeout=1", "pages"}, &status);
  const auto took = std::chrono::steady_clock::now() - begin;
  ::close(fd);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find(std::to_string(zoipp::kNoAnswer)), std::string::npos) << out;
  EXPECT_LT(took, 4s) << "the default time-out is 5 s";
  // zoprt names the cause and the URI, not only the code.
  EXPECT_NE(out.find(silent), std::string::npos) << out;
}

}  // namespace
