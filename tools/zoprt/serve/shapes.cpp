/*
 * Turns supply alerts, backend kinds and device names into the values that the dashboard's API
 * sends. The supply list has two sources, a live query of the printer or a status already held as
 * JSON. Both builders split the alert parameter alike and fill the same keys, so a change to the
 * shape in one has to be made in the other. The other functions are plain lookups, and nothing
 * here keeps state between calls.
 */
#include "shapes.hpp"

#include <vector>

#include "../output.hpp"

namespace zoprt::serve {

Json suppliesJson(Printer& printer) {
  unsigned int count = 0;
  ZoPrtObj::ZOPALERTDATA* list = nullptr;
  const int result = printer.bidiQuerySuppliesStatus(&count, &list);
  const std::vector<ZoPrtObj::ZOPALERTDATA> records(list, list + (list != nullptr ? count : 0));
  ::operator delete(list);
  // The records are copied and the library's list freed before this check, since it throws on a
  // failed result and the list would then leak. A null list counts as empty whatever the count
  // says.
  check("bidiQuerySuppliesStatus", static_cast<std::uint32_t>(result));
  // 6224 carries the supply's number * 256 + its level; a level that is no percentage is
  // null, with its word beside it. The role and condition come from the status extension.
  const auto ext = statusExtension(printer);
  Json out = Json::array();
  for (const auto& a : records) {
    // The low byte is the level, the rest the supply: 336 is 1 * 256 + 80, so supply 1 at level
    // 80.
    const auto level = static_cast<std::uint8_t>(a.alertParam & 0xFF);
    Json item = {{"alert", a.alertNumber},
                 {"supply", a.alertParam >> 8},
                 {"level", supplyLevel(level)},
                 {"role", nullptr},
                 {"condition", nullptr}};
    if (levelWord(level) != nullptr) item["levelWord"] = levelWord(level);
    // Role and condition stay null without the extension, or when it has no supply of this number.
    if (ext)
      for (const auto& supply : ext->supplies)
        if (supply.number == a.alertParam >> 8) {
          if (!supply.role.empty()) item["role"] = visibleText(supply.role);
          item["condition"] = std::string(zosim::supplyConditionName(supply.condition));
        }
    out.push_back(std::move(item));
  }
  return out;
}

Json suppliesJson(const Json& status) {
  Json out = Json::array();
  if (!status.is_object() || !status.contains("alerts")) return out;
  for (const auto& a : status["alerts"]) {
    // A missing key reads as 0 and fails the test, so an incomplete alert is skipped.
    if (a.value("category", 0u) != 9 || a.value("alert", 0u) != 6224) continue;
    const unsigned parameter = a.value("parameter", 0u);
    const auto level = static_cast<std::uint8_t>(parameter & 0xFF);
    Json item = {{"alert", 6224},
                 {"supply", parameter >> 8},
                 {"level", supplyLevel(level)},
                 {"role", nullptr},
                 {"condition", nullptr}};
    if (levelWord(level) != nullptr) item["levelWord"] = levelWord(level);
    // An alert for no particular supply (0xFF) describes none: the list names none.
    if (parameter >> 8 == 0xFF) {
      out.push_back(std::move(item));
      continue;
    }
    if (a.contains("supplyRole") && a["supplyRole"].is_string())
      item["role"] = visibleText(a["supplyRole"].get<std::string>());
    if (a.contains("condition") && a["condition"].is_string()) item["condition"] = a["condition"];
    out.push_back(std::move(item));
  }
  return out;
}

const char* backendName(catalogue::Backend backend) {
  switch (backend) {
    case catalogue::Backend::ipp:
      return "ipp";
    case catalogue::Backend::snmp:
      return "snmp";
    case catalogue::Backend::simulated:
      break;
  }
  return "simulated";
}

Json panelActions(catalogue::Backend backend, unsigned protocolKind) {
  switch (backend) {
    case catalogue::Backend::ipp:
      return {"continue", "reset"};
    case catalogue::Backend::snmp:
      return {"reset", "lock"};
    case catalogue::Backend::simulated:
      break;
  }
  // An empty array rather than {}, which would become a JSON null.
  if (protocolKind == 0) return Json::array();
  return {"buttons", "continue", "reset", "lock", "files"};
}

// The match is exact and case matters: "RAM" gives 0.
std::uint32_t deviceFromName(const std::string& name) {
  if (name == "ram") return ZoPrtObj::deviceRam;
  if (name == "flash") return ZoPrtObj::deviceFlash;
  if (name == "disk") return ZoPrtObj::deviceDisk;
  return 0;
}

}  // namespace zoprt::serve
