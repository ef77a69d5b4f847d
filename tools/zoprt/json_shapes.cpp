/*
 * Turns a printer's answers into the JSON documents for its identity, status, page counts, panel,
 * variables, job statistics and file lists. The public functions query the Printer object, pass
 * result codes to check(), copy or take ownership of what the queries allocate, and build the JSON
 * from that. Status extension data is optional: it adds supply roles, conditions, counter names
 * and the state message, and where it is absent those fields become null or fall back to the
 * catalogue's wording. Supplies, inputs and counters come instead from the inventory of a
 * zo::Printer view borrowed from the same object.
 */
#include "json_shapes.hpp"

#include <spooler/prtbidi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <zoprm/zoprm.hpp>
#include <zoprtobj/printer.hpp>

#include "catalogue.hpp"
#include "description.hpp"
#include "output.hpp"
#include "variable_text.hpp"

namespace zoprt {

namespace {

// determined() turns this value into null; 0 stays a number.
constexpr std::uint32_t kUndetermined = 0xFFFFFFFF;

struct EmulationName {
  std::uint8_t bit;
  const char* name;
};
// The bits are masks for the emulations byte, not positions. The names do double duty: infoJson
// also compares them with the names the backend gives, so rewording one here makes that
// interpreter appear under "others" as well.
constexpr std::array<EmulationName, 5> kEmulations{{
    {0x01, "PPDS"},
    {0x08, "PCL 5 Emulation"},
    {0x10, "GL 1 Emulation"},
    {0x40, "PostScript Emulation"},
    {0x80, "WinImage"},
}};

using AlertList = int (ZoPrtObj::*)(unsigned int*, ZoPrtObj::ZOPALERTDATA**);

// One alert table of the printer. The number and name go into the JSON as they are, and operation
// is the name under which check() gets the result.
struct Category {
  unsigned number;
  const char* name;
  AlertList query;
  const char* operation;
};

// The AlertList type of the query field picks the overload that returns a list, since the same
// method names also exist in a form that takes a status record. The order here is the order of the
// alerts in the output, and statusJson tests for the numbers 5, 8 and 9.
const Category kCategories[] = {
    {3, "paper jams", &ZoPrtObj::bidiQueryPaperJams, "bidiQueryPaperJams"},
    {4, "operator interventions", &ZoPrtObj::bidiQueryOperatorIV, "bidiQueryOperatorIV"},
    {5, "warnings", &ZoPrtObj::bidiQueryWarnings, "bidiQueryWarnings"},
    {6, "service requests", &ZoPrtObj::bidiQueryServiceReq, "bidiQueryServiceReq"},
    {7, "configuration changes", &ZoPrtObj::bidiQueryConfigChg, "bidiQueryConfigChg"},
    {8, "supplies", &ZoPrtObj::bidiQuerySupplies, "bidiQuerySupplies"},
    {9, "supplies status", &ZoPrtObj::bidiQuerySuppliesStatus, "bidiQuerySuppliesStatus"},
};

// The order must match the values in flagOf, entry by entry. statusJson also uses fixed positions:
// 7 is inputFlag, 9 is outputFlag and 12 is inputFlag2.
const char* const kFlagNames[] = {
    "operatorIV1",    "operatorIV2",         "paperJam4",  "paperJam1",       "paperJam3",
    "paperJamOther",  "paperJam2",           "inputFlag",  "statusFlag8",     "outputFlag",
    "serviceReqFlag", "suppliesWarningFlag", "inputFlag2", "operatorIVOther",
};

// n is an index into kFlagNames and must be below its size; it is not checked here.
bool flagOf(const ZoPrtObj::PRINTERSTATUS& s, unsigned n) {
  const unsigned values[] = {
      s.operatorIV1,    s.operatorIV2,         s.paperJam4,  s.paperJam1,      s.paperJam3,
      s.paperJamOther,  s.paperJam2,           s.inputFlag,  s.statusFlag8,    s.outputFlag,
      s.serviceReqFlag, s.suppliesWarningFlag, s.inputFlag2, s.operatorIVOther};
  return values[n] != 0;
}

// The records of an alert list, which is then released.
std::vector<ZoPrtObj::ZOPALERTDATA> fetchList(Printer& printer, AlertList query,
                                              const char* operation) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  const int result = (printer.*query)(&count, &list);
  // A null list counts as empty, whatever count says.
  std::vector<ZoPrtObj::ZOPALERTDATA> records(list, list + (list != nullptr ? count : 0));
  ::operator delete(list);
  // The result is checked only after the records are copied and the list is released, so a failure
  // reported from here does not leak the list.
  check(operation, static_cast<std::uint32_t>(result));
  return records;
}

// An alert with its message, and what its parameter holds when it holds anything.
Json alertJson(const ZoPrtObj::ZOPALERTDATA& a) {
  Json item{{"alert", a.alertNumber},
            {"message", catalogue::alertMessage(a.alertNumber)},
            {"parameter", a.alertParam}};
  // An alert that the catalogue does not list, or lists without a parameter, still gets the key,
  // with null.
  const catalogue::AlertEntry* entry = catalogue::findAlert(a.alertNumber);
  item["parameterMeaning"] =
      entry != nullptr && entry->parameter != nullptr ? Json(entry->parameter) : Json(nullptr);
  return item;
}

// The supply alerts and the supply number that each parameter names (0xFF: no particular
// supply); 6224 carries number x 256 + level, 6226 is supply 1.
std::optional<unsigned> supplyNumberOf(const ZoPrtObj::ZOPALERTDATA& a) {
  // The result is empty for alerts that do not concern a supply, and describeSupply then leaves
  // the item as it is.
  switch (a.alertNumber) {
    case 6221:
    case 6223:
    case 6227:
      return a.alertParam & 0xFFu;
    case 6224:
      // A parameter of 0x0232 names supply 2 in the high byte; the low byte, 0x32, is its level of
      // 50.
      return (a.alertParam >> 8) & 0xFFu;
    case 6226:
      return 1u;
    default:
      return std::nullopt;
  }
}

// A supply alert with the supply's number, role, level and condition as fields of their own,
// from the status extension when the backend answers it, and a message that names the
// supply by its role and its condition ("supply 1 (waste toner) nearly full").
void describeSupply(const ZoPrtObj::ZOPALERTDATA& a,
                    const std::optional<zosim::StatusExtension>& ext, Json& item) {
  // The item already holds what alertJson wrote. This adds the supply fields and replaces the
  // message only where a better one can be made.
  const std::optional<unsigned> number = supplyNumberOf(a);
  if (!number) return;
  // No particular supply is named, so the fields are present but null, and the condition is the
  // one the extension gives for its other supplies.
  if (*number == 0xFF) {
    item["supply"] = nullptr;
    item["supplyRole"] = nullptr;
    item["level"] = nullptr;
    item["condition"] =
        ext ? Json(std::string(zosim::supplyConditionName(ext->otherSupplyCondition)))
            : Json(nullptr);
    item["message"] =
        catalogue::alertMessage(a.alertNumber) + " (the printer does not say which supply)";
    return;
  }
  const zosim::StatusExtension::SupplyInfo* info = nullptr;
  // info points into ext, so it must not be used after ext is gone. If a number occurs twice, the
  // last entry wins.
  if (ext)
    for (const auto& s : ext->supplies)
      if (s.number == *number) info = &s;
  item["supply"] = *number;
  item["supplyRole"] = info != nullptr && !info->role.empty() ? Json(info->role) : Json(nullptr);
  // This alert carries its own level, which is used instead of the extension's. A level that is
  // not a percentage becomes null and is explained by levelWord.
  if (a.alertNumber == 6224) {
    const auto level = static_cast<std::uint8_t>(a.alertParam & 0xFF);
    item["level"] = supplyLevel(level);
    if (levelWord(level) != nullptr) item["levelWord"] = levelWord(level);
  } else {
    item["level"] = info != nullptr ? supplyLevel(info->level) : Json(nullptr);
  }
  item["condition"] = info != nullptr
                          ? Json(std::string(zosim::supplyConditionName(info->condition)))
                          : Json(nullptr);
  // Without a record of the supply the catalogue's message stays.
  if (info == nullptr) return;
  const std::string who = "supply " + std::to_string(*number) +
                          (info->role.empty() ? std::string() : " (" + info->role + ")");
  if (a.alertNumber == 6224) {
    // A receptacle such as a waste container fills up instead of running out, so its level is
    // worded as a fill level.
    item["message"] = who + (info->kind == zosim::kSupplyKindReceptacle ? " fill level" : " level");
  } else if (info->condition != zosim::SupplyCondition::None) {
    item["message"] = who + " " + std::string(zosim::supplyConditionName(info->condition));
  }
}

// The interpreter names of the interpreters reply (0x800E), asked of the port directly:
// reply size, count, 24-byte entries whose last word is the offset of a NUL-terminated name.
// Every offset and name is checked against the reply; a failed query gives no names.
std::vector<std::string> interpreterNames(Printer& printer) {
  std::uint8_t request[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Unlike statusExtension, this does not ask again with a larger buffer: a reply longer than 4096
  // bytes gives no names.
  std::vector<std::uint8_t> reply(4096);
  auto length = static_cast<std::uint32_t>(reply.size());
  if (PrtQuery(printer.getServerName().c_str(), printer.getPortName().c_str(),
               printer.getPrtQueryType(), 0x800E, request, sizeof request, reply.data(),
               &length) != 0 ||
      length > reply.size())
    return {};
  // Reads a little-endian word, or nothing when fewer than four bytes are left. Testing at >
  // length first keeps the unsigned subtraction from wrapping round. The top byte is widened
  // before its shift because it would otherwise reach the sign bit of an int.
  auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at > length || length - at < 4) return std::nullopt;
    return static_cast<std::uint32_t>(reply[at] | reply[at + 1] << 8 | reply[at + 2] << 16 |
                                      static_cast<std::uint32_t>(reply[at + 3]) << 24);
  };
  std::vector<std::string> out;
  const std::uint32_t count = u32(4).value_or(0);
  // The count comes from the reply, so the loop is also bounded by 255 entries and by the end of
  // the data.
  for (std::uint32_t k = 0; k < count && k < 255; ++k) {
    // Entries start at byte 8 and the name offset is 20 bytes into each: entry 0 has it at byte
    // 28, entry 1 at byte 52.
    const std::optional<std::uint32_t> offset = u32(8 + 24 * std::size_t{k} + 20);
    // If this word lies beyond the reply, so do those of the later entries, hence the end of the
    // loop; a bad name offset below skips just its own entry.
    if (!offset) break;
    if (*offset == 0 || *offset >= length) continue;
    std::size_t end = *offset;
    while (end < length && reply[end] != 0) ++end;
    if (end >= length) continue;  // no NUL within the reply: not a name
    out.push_back(visibleText(
        std::string_view(reinterpret_cast<const char*>(reply.data()) + *offset, end - *offset)));
  }
  return out;
}

}  // namespace

Json determined(std::uint32_t value) {
  return value == kUndetermined ? Json(nullptr) : Json(value);
}

// Returns a null pointer for a percentage, which needs no word, so callers must test the result
// before using it. Codes that are neither a percentage nor one of the two known ones read as
// "unknown".
const char* levelWord(std::uint8_t level) {
  switch (level) {
    case zosim::kSupplyLevelOther:
      return "other";
    case zosim::kSupplyLevelSomeRemains:
      return "some remains";
    default:
      return zosim::isPercentLevel(level) ? nullptr : "unknown";
  }
}

// The counterpart of levelWord: a code that is not a percentage becomes null, so that it cannot be
// mistaken for a number.
Json supplyLevel(std::uint8_t level) {
  return zosim::isPercentLevel(level) ? Json(level) : Json(nullptr);
}

// An empty result is a normal answer, not an error: callers then write null or use the catalogue's
// names.
std::optional<zosim::StatusExtension> statusExtension(Printer& printer) {
  std::uint8_t request[1] = {zosim::kStatusExtensionLayout};
  std::vector<std::uint8_t> buffer(1024);
  // The second round is for a reply that did not fit the first buffer, whose size the first round
  // has reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto length = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t result = PrtQuery(
        printer.getServerName().c_str(), printer.getPortName().c_str(), printer.getPrtQueryType(),
        zosim::kStatusExtensionCommand, request, sizeof request, buffer.data(), &length);
    // A reply of 3000 bytes, for example, fails at first with length 3000, and the buffer grows to
    // that. The reported length must exceed the present size, or asking again would gain nothing,
    // and may be at most 1 MiB.
    if (result == PRT_ERROR_MORE_DATA && length > buffer.size() && length <= 1u << 20) {
      buffer.resize(length);
      continue;
    }
    if (result != 0 || length > buffer.size()) return std::nullopt;
    // Only the bytes actually received are decoded, not the whole buffer.
    return zosim::decodeStatusExtension(std::span<const std::uint8_t>(buffer.data(), length));
  }
  return std::nullopt;
}

std::string uriWithoutUser(const std::string& uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  const auto start = scheme + 3;
  const auto end = uri.find_first_of("/?#", start);
  // The search runs backwards from the end of the authority, so an @ in the path or query is not
  // taken for the separator, while a raw @ inside the password is removed with it.
  const auto at = uri.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return uri;
  return uri.substr(0, start) + uri.substr(at + 1);
}

Json infoJson(Printer& printer, const std::string& server, const std::string& port,
              const std::string& uri) {
  Json out;
  out["server"] = server;
  out["port"] = port;
  out["uri"] = uri.empty() ? Json(nullptr) : Json(uriWithoutUser(uri));

  ZoPrtObj::BIDICAPABILITIES caps;
  printer.getBidiCaps(&caps);
  out["capabilities"] = {
      {"bidiEnabled", caps.bidiEnabled != 0}, {"bidiLevel", unsigned{caps.bidiLevel}},
      {"capBit0", caps.capBit0 != 0},         {"protCnvPresent", caps.protCnvPresent != 0},
      {"ownProtCnv", caps.ownProtCnv != 0},   {"capBit2", caps.capBit2 != 0},
      {"capBit3", caps.capBit3 != 0},
  };
  // Refers into caps, which must therefore live as long as cnv is used.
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
  out["printerType"] = determined(type);
  out["printerSubtype"] = determined(subtype);
  const std::string protocol = visibleText(printer.protocol());
  // An empty protocol is written as null; varListJson reports the lack of one as an error.
  out["protocol"] = protocol.empty() ? Json(nullptr) : Json(protocol);
  out["protocolKind"] = printer.protocolKindValue();
  out["portDescription"] = visibleText(printer.getPortDescr());

  ZoPrtObj::AVAILEMULS* raw = nullptr;
  check("bidiGetInterpreters", printer.bidiGetInterpreters(&raw));
  // This record is released with plain delete, while the alert lists, page counts and variable
  // replies go through ::operator delete.
  const std::unique_ptr<ZoPrtObj::AVAILEMULS> emuls(raw);
  Json names = Json::array();
  // The names follow the order of the table: a mask of 0x48 gives PCL 5 Emulation, then PostScript
  // Emulation.
  for (const auto& e : kEmulations)
    if ((emuls->emulations & e.bit) != 0) names.push_back(e.name);
  // The interpreters that the five bits cannot carry (PDF, PWG raster, URF, PostScript
  // levels ...), by the names the printer's backend gives them.
  Json others = Json::array();
  for (const std::string& name : interpreterNames(printer)) {
    // The comparison is by exact name, so the five names in the table do not appear a second time
    // under "others".
    const bool carried = std::any_of(kEmulations.begin(), kEmulations.end(),
                                     [&](const EmulationName& e) { return name == e.name; });
    // The backend may report one name more than once; the first is kept.
    if (!carried && std::find(others.begin(), others.end(), Json(name)) == others.end())
      others.push_back(name);
  }
  out["interpreters"] = {
      {"emulations", unsigned{emuls->emulations}}, {"names", names}, {"others", others}};

  Json description = Json::object();
  describeDevice(printer, description);
  out["description"] = std::move(description);
  return out;
}

namespace {

// The page counters, named from `ext` when the backend answered the status extension.
Json pageCountsWith(Printer& printer, const std::optional<zosim::StatusExtension>& ext) {
  // Called by pageCountsJson with a freshly queried extension and by statusJson with the one it
  // already holds, which saves a second query.
  ZoPrtObj::PAGECOUNTDATA* raw = nullptr;
  check("bidiGetPageCounts", static_cast<std::uint32_t>(printer.bidiGetPageCounts(&raw)));
  // Success without a record gives null for the whole object.
  if (raw == nullptr) return nullptr;
  const std::unique_ptr<ZoPrtObj::PAGECOUNTDATA, void (*)(void*)> counts(
      raw, [](void* p) { ::operator delete(p); });
  // The values are matched by position with catalogue::pageCounters(), which must therefore list
  // at most four counters, in this order.
  const std::uint32_t values[] = {counts->pageCount1, counts->pageCount2, counts->pageCount3,
                                  counts->pageCount4};
  // The backend names its counters by what they hold, and says which it lacks: those are
  // null, never 0.
  Json out = Json::object();
  std::size_t n = 0;
  for (const auto& counter : catalogue::pageCounters()) {
    // n is advanced here, before the search below, because the extension numbers its counters from
    // 1: the first round reads values[0] and looks for kind 1.
    const std::uint32_t value = values[n++];
    const zosim::StatusExtension::Counter* info = nullptr;
    if (ext)
      for (const auto& c : ext->counters)
        if (c.kind == n) info = &c;
    // Without a description from the backend nothing says whether the counter exists, so its raw
    // value is kept under the catalogue's name.
    if (info == nullptr) {
      out[counter.key] = {{"name", counter.name}, {"unit", nullptr}, {"value", value}};
      continue;
    }
    // A counter described as not present gets null even though the record holds a number for it.
    out[counter.key] = {
        {"name", info->name.empty() ? std::string(counter.name) : visibleText(info->name)},
        {"unit", info->unit.empty() ? Json(nullptr) : Json(visibleText(info->unit))},
        {"value", info->present ? Json(value) : Json(nullptr)}};
  }
  return out;
}

}  // namespace

Json pageCountsJson(Printer& printer) { return pageCountsWith(printer, statusExtension(printer)); }

// For callers without a view of their own; the other overload takes one that already exists.
Json statusJson(Printer& printer) {
  zo::Printer view = zo::Printer::borrow(printer);
  return statusJson(printer, view);
}

namespace {
// Declared ahead because statusJson needs it before its definition further down. Both are in the
// unnamed namespace of the same source file and so are one function.
void namedInventoryJsonOf(zo::Printer& view, Json& out);
}

Json statusJson(Printer& printer, zo::Printer& view) {
  Json out;

  // The summary first, then each status form refines its flags from its detail reply.
  ZoPrtObj::PRINTERSTATUS status;
  OPERATORIVFLAGS iv;
  check("bidiQueryDeviceStatus",
        static_cast<std::uint32_t>(printer.bidiQueryDeviceStatus(&status)));
  check("bidiQueryOperatorIV",
        static_cast<std::uint32_t>(printer.bidiQueryOperatorIV(&status, &iv)));
  // The one-argument forms work on the shared status record, while the two-argument forms used by
  // fetchList return alert lists.
  void* record = &status;
  check("bidiQueryPaperJams", static_cast<std::uint32_t>(printer.bidiQueryPaperJams(record)));
  check("bidiQueryInputStatus", static_cast<std::uint32_t>(printer.bidiQueryInputStatus(record)));
  check("bidiQueryOutputStatus", static_cast<std::uint32_t>(printer.bidiQueryOutputStatus(record)));
  check("bidiQueryServiceReq", static_cast<std::uint32_t>(printer.bidiQueryServiceReq(record)));
  check("bidiQueryWarnings", static_cast<std::uint32_t>(printer.bidiQueryWarnings(record)));
  check("bidiQuerySupplies", static_cast<std::uint32_t>(printer.bidiQuerySupplies(record)));
  // The flags are read only now, after the detail queries have had their turn at the record.
  Json flags = Json::object();
  for (unsigned n = 0; n < std::size(kFlagNames); ++n) flags[kFlagNames[n]] = flagOf(status, n);
  out["flags"] = flags;
  out["operatorIVFlags"] = hexBytes(iv.bytes, sizeof iv.bytes, "");

  // Asked once and used three times below: for the supply alerts, the page counts and the state
  // message.
  const std::optional<zosim::StatusExtension> ext = statusExtension(printer);
  Json alerts = Json::array();
  for (const Category& category : kCategories) {
    // These are queries of their own, separate from the ones that refined the flags. A failing one
    // goes to check() and is not taken for an empty list.
    for (const auto& a : fetchList(printer, category.query, category.operation)) {
      Json item = alertJson(a);
      // Supply alerts come from the warnings, supplies and supplies-status tables.
      if (category.number == 5 || category.number == 8 || category.number == 9)
        describeSupply(a, ext, item);
      item["category"] = category.number;
      item["categoryName"] = category.name;
      alerts.push_back(std::move(item));
    }
  }
  out["alerts"] = alerts;

  // Input alerts: 6209 carries source * 256 + state code, 6113 and 6117 the source.
  Json inputs = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQueryInputStatus, "bidiQueryInputStatus")) {
    Json item = alertJson(a);
    // A parameter of 0x0203 means source 2 in state 3. For other input alerts the whole parameter
    // is the source, and there is no "state" key.
    if (a.alertNumber == 6209) {
      item["source"] = a.alertParam >> 8;
      item["state"] = a.alertParam & 0xFF;
    } else {
      item["source"] = a.alertParam;
    }
    inputs.push_back(std::move(item));
  }
  // The two flags repeat entries of "flags", by their positions in kFlagNames.
  out["input"] = {
      {"alerts", inputs}, {"inputFlag", flagOf(status, 7)}, {"inputFlag2", flagOf(status, 12)}};
  Json outputs = Json::array();
  for (const auto& a :
       fetchList(printer, &ZoPrtObj::bidiQueryOutputStatus, "bidiQueryOutputStatus"))
    outputs.push_back(alertJson(a));
  out["output"] = {{"alerts", outputs}, {"outputFlag", flagOf(status, 9)}};

  out["pageCounts"] = pageCountsWith(printer, ext);
  // Adds the keys "supplies", "inputs" and "counters". These supplies come from the inventory, not
  // from the supply alerts above.
  namedInventoryJsonOf(view, out);
  out["stateMessage"] =
      ext && !ext->stateMessage.empty() ? Json(visibleText(ext->stateMessage)) : Json(nullptr);
  return out;
}

Json jobStatsJson(Printer& printer, std::uint32_t alertId) {
  ZoPrtObj::JSALERTDATA js;
  check("bidiJSQueryAlert", static_cast<std::uint32_t>(printer.bidiJSQueryAlert(alertId, &js)));
  Json entries = Json::array();
  // entryCount comes with the reply and may exceed the array, so the loop stops at the smaller of
  // the two. The output carries both entryCount and entriesKept, and a difference shows that
  // entries were left out.
  for (std::size_t i = 0; i < std::min<std::size_t>(js.entryCount, std::size(js.entries)); ++i)
    entries.push_back({{"counter1", js.entries[i].counter1},
                       {"counter2", js.entries[i].counter2},
                       {"counter3", js.entries[i].counter3}});
  return {{"alertId", alertId},
          {"entryCount", js.entryCount},
          {"entriesKept", entries.size()},
          {"headerByte", js.headerByte},
          {"headerWord1", js.headerWord1},
          {"headerWord2", js.headerWord2},
          {"entries", entries},
          {"trailerByte", js.trailerByte},
          {"htText", visibleText(js.htText.view())},
          {"urText", visibleText(js.urText.view())},
          {"scText", visibleText(js.scText.view())},
          {"jnText", visibleText(js.jnText.view())},
          {"quText", visibleText(js.quText.view())},
          {"otherText", visibleText(js.otherText.view())},
          {"secondText", visibleText(js.secondText.view())}};
}

Json panelJson(Printer& printer) {
  zo::Printer view = zo::Printer::borrow(printer);
  const zo::Result<zo::Panel> panel = view.panel();
  // panel is dereferenced below, so this relies on check() not returning for an error code.
  if (!panel) check("bidiROPQueryData", panel.error().code);
  // The lock is the object's own query; the panel's value type does not carry it.
  int locked = 0;
  // A failed lock query does not spoil the panel text: "locked" becomes null and the code is added
  // as "lockResult".
  const std::uint32_t lockResult = printer.bidiROPQueryLock(&locked);
  Json lines = Json::array();
  // A view into panel, valid only as long as panel is.
  const std::string_view text = panel->text;
  // Without columns there is nothing to split, so "lines" stays empty.
  for (std::uint32_t row = 0; panel->columns != 0 && row < panel->rows; ++row) {
    // Widened before multiplying, so that large dimensions do not overflow 32 bits.
    const std::size_t at = std::size_t{row} * panel->columns;
    // The text may be shorter than rows times columns. With 16 columns and 20 characters, row 1
    // holds the last 4 and row 2 is empty; the test is needed because substr throws when it starts
    // beyond the end.
    lines.push_back(std::string(at < text.size() ? text.substr(at, panel->columns) : ""));
  }
  Json out = {{"columns", panel->columns},
              {"rows", panel->rows},
              {"lines", lines},
              {"text", std::string(text)},
              {"textHex", hexBytes(text.data(), text.size(), "")}};
  out["locked"] = lockResult == 0 ? Json(locked != 0) : Json(nullptr);
  if (lockResult != 0) out["lockResult"] = lockResult;
  return out;
}

// Leaves the result code to the caller: varGetJson treats a failure as an error, while varListJson
// notes it and goes on.
VariableRead readVariable(Printer& printer, std::uint16_t id) {
  // The id goes out high byte first, so 0x012C is sent as 0x01, 0x2C.
  unsigned char bytes[2] = {static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id & 0xFF)};
  void* reply = nullptr;
  std::uint32_t length = 0;
  VariableRead read;
  read.result = printer.bidiReadOMVar(bytes, &reply, &length);
  // Takes ownership straight after the call, so a reply is released whether or not the read
  // succeeded.
  std::unique_ptr<void, void (*)(void*)> owner(reply, [](void* p) { ::operator delete(p); });
  // The first two bytes of the reply are not part of the value. A reply of exactly two bytes is an
  // empty value, and a shorter one leaves the value empty too.
  if (read.result == 0 && reply != nullptr && length >= 2) {
    const auto* begin = static_cast<const std::uint8_t*>(reply);
    read.value.assign(begin + 2, begin + length);
  }
  return read;
}

Json variableJson(std::uint16_t id, const std::vector<std::uint8_t>& value,
                  catalogue::Backend backend) {
  const char* name = catalogue::variableName(id, backend);
  Json json = {{"id", hexNumber(id, 4)},
               {"name", name != nullptr ? Json(name) : Json(nullptr)},
               {"value", hexBytes(value.data(), value.size(), "")},
               {"length", value.size()}};
  // Printable means 0x20 to 0x7E throughout. One other byte, even a line break, makes "text" null,
  // and the hex form then carries the value. An empty value counts as printable and gives an empty
  // string.
  bool printable = true;
  for (unsigned char c : value) printable = printable && c >= 0x20 && c < 0x7F;
  json["text"] = printable ? Json(std::string(value.begin(), value.end())) : Json(nullptr);
  // The value as the printer's text (IPP, SNMP), null where it has none.
  const auto valueText = vartext::toText(backend, id, value);
  json["valueText"] = valueText ? Json(*valueText) : Json(nullptr);
  return json;
}

// A failed read is an error here, since a single variable was asked for; the id is part of the
// operation name given to check().
Json varGetJson(Printer& printer, std::uint16_t id, catalogue::Backend backend) {
  VariableRead read = readVariable(printer, id);
  check("bidiReadOMVar " + hexNumber(id, 4), read.result);
  return variableJson(id, read.value, backend);
}

Json varListJson(Printer& printer, catalogue::Backend backend) {
  const std::span<const ZoPrtObj::OMVARIABLE> list = printer.variables();
  if (list.empty())
    throw std::runtime_error(
        "the printer reports no protocol, so there is no list of its variables");
  Json entries = Json::array();
  std::size_t failed = 0;
  for (const auto& entry : list) {
    // Joins the bytes in the order in which readVariable splits them: 0x01, 0x2C is 300.
    const auto id = static_cast<std::uint16_t>((entry.id[0] << 8) | entry.id[1]);
    VariableRead read = readVariable(printer, id);
    // One variable that cannot be read does not end the list. Its entry has "result" and "message"
    // in place of the value fields.
    if (read.result == 0) {
      entries.push_back(variableJson(id, read.value, backend));
      continue;
    }
    ++failed;
    const char* name = catalogue::variableName(id, backend);
    const char* meaning = catalogue::operationResultText("bidiReadOMVar", read.result);
    entries.push_back({{"id", hexNumber(id, 4)},
                       {"name", name != nullptr ? Json(name) : Json(nullptr)},
                       {"result", read.result},
                       {"message", meaning != nullptr ? Json(meaning) : Json(nullptr)}});
  }
  // "count" covers the whole list, including the entries counted in "failed".
  return {{"protocol", printer.protocol().str()},
          {"count", list.size()},
          {"failed", failed},
          {"variables", entries}};
}

// Like check(), but prefers the text that zoprmResultText has for the code and adds what was being
// worked on, such as the device.
void checkFilesResult(const std::string& operation, std::uint32_t code, const std::string& what) {
  if (code == 0) return;
  const char* reason = zoprmResultText(code);
  // A code without such a text is left to check(), which must not return here: the next line
  // builds a string from reason.
  if (reason == nullptr) check(operation, code);
  throw OperationFailed(operation, code, std::string(reason) + " (" + what + ")");
}

// The steps depend on each other: the listing is requested first, the alert query then fetches its
// text into the buffer, and the parser turns that text into the directory. A failure in any of
// them names the device by label.
Json filesListJson(Printer& printer, ZoPrtObj::DEVICEID device) {
  const std::string label = device == ZoPrtObj::deviceRam     ? "RAM"
                            : device == ZoPrtObj::deviceFlash ? "FLASH"
                            : device == ZoPrtObj::deviceDisk
                                ? "DISK"
                                : "device " + std::to_string(static_cast<std::uint32_t>(device));
  checkFilesResult("bidiDeviceFileListing", printer.bidiDeviceFileListing(device), label);
  std::vector<char> text(ZOPRM_ALERT_BUFFER_SIZE);
  checkFilesResult(
      "bidiDeviceQueryAlert",
      printer.bidiDeviceQueryAlert(device, static_cast<std::uint32_t>(text.size()), text.data()),
      label);
  ZoPrtObj::DEVICEDIRECTORYDATA directory;
  checkFilesResult("parseDeviceDirectoryData",
                   printer.parseDeviceDirectoryData(text.data(), &directory), label);
  Json files = Json::array();
  for (const auto& file : directory.files)
    files.push_back({{"name", file.name.str()}, {"size", file.size}});
  return {{"device", directory.deviceName.str()},
          {"capacity", directory.capacity},
          {"free", directory.freeSpace},
          {"files", std::move(files)}};
}

namespace {

// Keeps a value of 0 apart from a missing one, which becomes null.
template <typename T>
Json optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// An empty text means that the printer gave none, hence null instead of an empty string.
Json textOrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(visibleText(text));
}

// A null pointer stands for a class that is neither of the two, and suppliesJsonOf writes it as
// null.
const char* supplyClassName(zo::SupplyClass c) {
  switch (c) {
    case zo::SupplyClass::Consumed:
      return "consumed";
    case zo::SupplyClass::Filled:
      return "filled";
    default:
      return nullptr;
  }
}

}  // namespace

namespace {

Json suppliesJsonOf(const std::vector<zo::SupplyInfo>& supplies) {
  Json out = Json::array();
  for (const zo::SupplyInfo& s : supplies) {
    const char* klass = supplyClassName(s.supplyClass);
    // The cast for "condition" requires s.state to use the same numbering as
    // zosim::SupplyCondition. "level" and "maximum" are in the supply's own unit, while "percent"
    // comes from percent().
    out.push_back({{"index", s.index},
                   {"name", textOrNull(s.name)},
                   {"kind", textOrNull(s.kind)},
                   {"color", textOrNull(s.color)},
                   {"level", optionalJson(s.level)},
                   {"maximum", optionalJson(s.maximum)},
                   {"unit", textOrNull(s.unit)},
                   {"percent", optionalJson(s.percent())},
                   {"someRemains", s.someRemains},
                   {"class", klass != nullptr ? Json(klass) : Json(nullptr)},
                   {"condition", std::string(zosim::supplyConditionName(
                                     static_cast<zosim::SupplyCondition>(s.state)))}});
  }
  return out;
}

Json inputsJsonOf(const std::vector<zo::InputInfo>& inputs) {
  Json out = Json::array();
  for (const zo::InputInfo& in : inputs)
    out.push_back({{"name", textOrNull(in.name)},
                   {"mediaSize", textOrNull(in.mediaSize)},
                   {"mediaType", textOrNull(in.mediaType)},
                   {"level", optionalJson(in.level)},
                   {"maximum", optionalJson(in.maximum)}});
  return out;
}

Json countersJsonOf(const std::vector<zo::CounterInfo>& counters) {
  Json out = Json::array();
  for (const zo::CounterInfo& c : counters)
    out.push_back({{"name", textOrNull(c.name)},
                   {"unit", textOrNull(c.unit)},
                   {"value", optionalJson(c.value)}});
  return out;
}

void namedInventoryJsonOf(zo::Printer& view, Json& out) {
  // A failed inventory is not an error for the document: the three keys are still written, as
  // null. An empty array instead means that the printer answered and listed nothing.
  const auto inventory = view.inventory();
  out["supplies"] = inventory ? suppliesJsonOf(inventory->supplies) : Json(nullptr);
  out["inputs"] = inventory ? inputsJsonOf(inventory->inputs) : Json(nullptr);
  out["counters"] = inventory ? countersJsonOf(inventory->counters.counters) : Json(nullptr);
}

}  // namespace

// For callers that want these three keys without the rest of the status; other keys already in out
// are left alone.
void namedInventoryJson(Printer& printer, Json& out) {
  zo::Printer view = zo::Printer::borrow(printer);
  namedInventoryJsonOf(view, out);
}

}  // namespace zoprt
