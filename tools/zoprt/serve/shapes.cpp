#include "shapes.hpp"

#include <memory>
#include <span>
#include <vector>
#include <zoprm/zoprm.hpp>

#include "../description.hpp"
#include "../output.hpp"

namespace zoprt::serve {

namespace {

using AlertList = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);

struct Category {
  unsigned number;
  const char* name;
  AlertList query;
  const char* operation;
};

const Category kCategories[] = {
    {3, "paper jams", &ZoPrtObj::bidiQueryPaperJams, "bidiQueryPaperJams"},
    {4, "operator interventions", &ZoPrtObj::bidiQueryOperatorIV, "bidiQueryOperatorIV"},
    {5, "warnings", &ZoPrtObj::bidiQueryWarnings, "bidiQueryWarnings"},
    {6, "service requests", &ZoPrtObj::bidiQueryServiceReq, "bidiQueryServiceReq"},
    {7, "configuration changes", &ZoPrtObj::bidiQueryConfigChg, "bidiQueryConfigChg"},
    {8, "supplies", &ZoPrtObj::bidiQuerySupplies, "bidiQuerySupplies"},
    {9, "supplies status", &ZoPrtObj::bidiQuerySuppliesStatus, "bidiQuerySuppliesStatus"},
};

const char* const kFlagNames[] = {
    "operatorIV1",    "operatorIV2",         "paperJam4",  "paperJam1",       "paperJam3",
    "paperJamOther",  "paperJam2",           "inputFlag",  "statusFlag8",     "outputFlag",
    "serviceReqFlag", "suppliesWarningFlag", "inputFlag2", "operatorIVOther",
};

bool flagOf(const ZoPrtObj::PRINTERSTATUS& s, unsigned n) {
  const unsigned values[] = {
      s.operatorIV1,    s.operatorIV2,         s.paperJam4,  s.paperJam1,      s.paperJam3,
      s.paperJamOther,  s.paperJam2,           s.inputFlag,  s.statusFlag8,    s.outputFlag,
      s.serviceReqFlag, s.suppliesWarningFlag, s.inputFlag2, s.operatorIVOther};
  return values[n] != 0;
}

std::vector<ZoPrtObj::ZOPALERTDATA> fetchList(Printer& printer, AlertList query,
                                              const char* operation) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  const int result = (printer.*query)(&count, &list);
  std::vector<ZoPrtObj::ZOPALERTDATA> records(list, list + (list != nullptr ? count : 0));
  ::operator delete(list);
  check(operation, static_cast<std::uint32_t>(result));
  return records;
}

Json pageCounts(Printer& printer) {
  ZoPrtObj::PAGECOUNTDATA* counts = nullptr;
  check("bidiGetPageCounts", static_cast<std::uint32_t>(printer.bidiGetPageCounts(&counts)));
  if (counts == nullptr) return nullptr;
  Json out = {{"pageCount1", counts->pageCount1},
              {"pageCount2", counts->pageCount2},
              {"pageCount3", counts->pageCount3},
              {"pageCount4", counts->pageCount4}};
  ::operator delete(counts);
  return out;
}

struct EmulationName {
  std::uint8_t bit;
  const char* name;
};
constexpr EmulationName kEmulations[] = {
    {0x01, "PPDS"},           {0x08, "PCL 5 Emulation"},
    {0x10, "GL 1 Emulation"}, {0x40, "PostScript Emulation"},
    {0x80, "WinImage"},
};

bool isPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

Json identityJson(Printer& printer, const std::string& server, const std::string& port) {
  Json out;
  out["server"] = server;
  out["port"] = port;
  ZoPrtObj::BIDICAPABILITIES caps;
  printer.getBidiCaps(&caps);
  out["capabilities"] = {
      {"bidiEnabled", caps.bidiEnabled},         {"bidiLevel", unsigned{caps.bidiLevel}},
      {"capBit0", unsigned{caps.capBit0}},       {"protCnvPresent", unsigned{caps.protCnvPresent}},
      {"ownProtCnv", unsigned{caps.ownProtCnv}}, {"capBit2", unsigned{caps.capBit2}},
      {"capBit3", unsigned{caps.capBit3}},
  };
  const auto& cnv = caps.protCnvInfo;
  out["converter"] = {
      {"cnvValue", cnv.cnvValue},
      {"cnvLevel", cnv.cnvLevel},
      {"cnvTextA", visibleText(cnv.cnvTextA)},
      {"cnvTextB", visibleText(cnv.cnvTextB)},
      {"protocolName", visibleText(cnv.protocolName)},
      {"cnvTextD", visibleText(cnv.cnvTextD)},
  };
  std::uint32_t type = 0;
  std::uint32_t subtype = 0;
  printer.getPrinterType(&type, &subtype);
  out["printerType"] = type;
  out["printerSubtype"] = subtype;
  out["protocol"] = visibleText(printer.protocol());
  out["protocolKind"] = printer.protocolKindValue();
  out["portDescription"] = visibleText(printer.getPortDescr());

  ZoPrtObj::AVAILEMULS* raw = nullptr;
  check("bidiGetInterpreters", printer.bidiGetInterpreters(&raw));
  const std::unique_ptr<ZoPrtObj::AVAILEMULS> emuls(raw);
  Json names = Json::array();
  for (const auto& e : kEmulations)
    if ((emuls->emulations & e.bit) != 0) names.push_back(e.name);
  out["interpreters"] = {{"emulations", unsigned{emuls->emulations}}, {"names", names}};

  nlohmann::json description = nlohmann::json::object();
  describeDevice(printer, description);
  out["description"] = Json::parse(description.dump());
  return out;
}

Json statusJson(Printer& printer) {
  Json out;
  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  check("bidiQueryDeviceStatus",
        static_cast<std::uint32_t>(printer.bidiQueryDeviceStatus(&status)));
  check("bidiQueryOperatorIV",
        static_cast<std::uint32_t>(printer.bidiQueryOperatorIV(&status, &iv)));
  void* record = &status;
  check("bidiQueryPaperJams", static_cast<std::uint32_t>(printer.bidiQueryPaperJams(record)));
  check("bidiQueryInputStatus", static_cast<std::uint32_t>(printer.bidiQueryInputStatus(record)));
  check("bidiQueryOutputStatus", static_cast<std::uint32_t>(printer.bidiQueryOutputStatus(record)));
  check("bidiQueryServiceReq", static_cast<std::uint32_t>(printer.bidiQueryServiceReq(record)));
  check("bidiQueryWarnings", static_cast<std::uint32_t>(printer.bidiQueryWarnings(record)));
  check("bidiQuerySupplies", static_cast<std::uint32_t>(printer.bidiQuerySupplies(record)));
  Json flags = Json::object();
  for (unsigned n = 0; n < std::size(kFlagNames); ++n) flags[kFlagNames[n]] = flagOf(status, n);
  out["flags"] = flags;
  out["operatorIVFlags"] = hexBytes(iv.bytes, sizeof iv.bytes);

  Json alerts = Json::array();
  for (const Category& category : kCategories) {
    for (const auto& a : fetchList(printer, category.query, category.operation))
      alerts.push_back({{"alert", a.alertNumber},
                        {"category", category.number},
                        {"categoryName", category.name},
                        {"parameter", a.alertParam}});
  }
  out["alerts"] = alerts;

  // Input alerts: 6209 carries source * 256 + state code, 6113 and 6117 the source.
  Json inputs = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQueryInputStatus, "bidiQueryInputStatus")) {
    Json item{{"alert", a.alertNumber}, {"parameter", a.alertParam}};
    if (a.alertNumber == 6209) {
      item["source"] = a.alertParam >> 8;
      item["state"] = a.alertParam & 0xFF;
    } else {
      item["source"] = a.alertParam;
    }
    inputs.push_back(item);
  }
  out["input"] = {
      {"alerts", inputs}, {"inputFlag", flagOf(status, 7)}, {"inputFlag2", flagOf(status, 12)}};
  Json outputs = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQueryOutputStatus, "bidiQueryOutputStatus"))
    outputs.push_back({{"alert", a.alertNumber}, {"parameter", a.alertParam}});
  out["output"] = {{"alerts", outputs}, {"outputFlag", flagOf(status, 9)}};
  out["pageCounts"] = pageCounts(printer);
  return out;
}

Json suppliesJson(Printer& printer) {
  Json out = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQuerySuppliesStatus, "bidiQuerySuppliesStatus"))
    out.push_back(
        {{"alert", a.alertNumber}, {"supply", a.alertParam >> 8}, {"level", a.alertParam & 0xFF}});
  return out;
}

Json panelJson(Printer& printer) {
  ZoPrtObj::OPPANELDATA panel;
  check("bidiROPQueryData", printer.bidiROPQueryData(&panel));
  int locked = 0;
  const std::uint32_t lockResult = printer.bidiROPQueryLock(&locked);
  Json lines = Json::array();
  const std::string_view text = panel.text.view();
  for (std::uint32_t row = 0; panel.columns != 0 && row < panel.rows; ++row) {
    const std::size_t at = std::size_t{row} * panel.columns;
    lines.push_back(visibleText(at < text.size() ? text.substr(at, panel.columns) : ""));
  }
  Json out = {{"columns", panel.columns},
              {"rows", panel.rows},
              {"lines", lines},
              {"text", hexBytes(text.data(), text.size(), "")}};
  out["locked"] = lockResult == 0 ? Json(locked != 0) : Json(nullptr);
  return out;
}

Json variableJson(std::uint16_t id, const std::string& value) {
  Json json = {{"id", hexNumber(id, 4)}, {"value", hexBytes(value.data(), value.size(), "")}};
  bool printable = true;
  for (unsigned char c : value) printable = printable && isPrintable(c);
  json["text"] = printable ? Json(value) : Json(nullptr);
  return json;
}

Json variablesJson(Printer& printer) {
  const std::span<const ZoPrtObj::OMVARIABLE> list = printer.variables();
  if (list.empty())
    throw std::runtime_error("the printer reports no protocol, so it has no printer variables");
  Json entries = Json::array();
  for (const auto& entry : list) {
    const auto id = static_cast<std::uint16_t>((entry.id[0] << 8) | entry.id[1]);
    unsigned char bytes[2] = {entry.id[0], entry.id[1]};
    void* reply = nullptr;
    std::uint32_t length = 0;
    const std::uint32_t result = printer.bidiReadOMVar(bytes, &reply, &length);
    std::unique_ptr<void, void (*)(void*)> owner(reply, [](void* p) { ::operator delete(p); });
    if (result != 0) {
      entries.push_back({{"id", hexNumber(id, 4)}, {"result", result}});
      continue;
    }
    std::string value;
    if (reply != nullptr && length >= 2)
      value.assign(static_cast<const char*>(reply) + 2, length - 2);
    entries.push_back(variableJson(id, value));
  }
  return {{"protocol", printer.protocol().str()}, {"variables", entries}};
}

Json filesJson(Printer& printer, std::uint32_t device) {
  const auto id = static_cast<ZoPrtObj::DEVICEID>(device);
  auto checkFiles = [](std::uint32_t code) {
    if (code == 0) return;
    if (const char* reason = zoprmResultText(code))
      throw std::runtime_error(std::string("files list failed: ") + reason + " (result " +
                               std::to_string(code) + ")");
    check("files list", code);
  };
  checkFiles(printer.bidiDeviceFileListing(id));
  std::vector<char> text(ZOPRM_ALERT_BUFFER_SIZE);
  checkFiles(
      printer.bidiDeviceQueryAlert(id, static_cast<std::uint32_t>(text.size()), text.data()));
  ZoPrtObj::DEVICEDIRECTORYDATA directory;
  checkFiles(printer.parseDeviceDirectoryData(text.data(), &directory));
  Json files = Json::array();
  for (const auto& file : directory.files)
    files.push_back({{"name", visibleText(file.name)}, {"size", file.size}});
  return {{"device", visibleText(directory.deviceName)},
          {"capacity", directory.capacity},
          {"free", directory.freeSpace},
          {"files", std::move(files)}};
}

std::string alertName(unsigned alert, unsigned category) {
  if (alert == 6113) return "Input source empty";
  if (alert == 6114) return "Output bin full";
  if (alert == 6117) return "Input source condition";
  switch (category) {
    case 3:
      return "Paper jam";
    case 4:
      return "Operator intervention";
    case 5:
      return "Warning";
    case 6:
      return "Service request";
    case 7:
      return "Configuration change";
    case 8:
      return "Supplies";
    case 9:
      return "Supply level";
    default:
      return "Alert";
  }
}

std::uint32_t deviceFromName(const std::string& name) {
  if (name == "ram") return ZoPrtObj::deviceRam;
  if (name == "flash") return ZoPrtObj::deviceFlash;
  if (name == "disk") return ZoPrtObj::deviceDisk;
  return 0;
}

}  // namespace zoprt::serve
