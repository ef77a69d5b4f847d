// The description extension from the Printer MIB: every supply, input, output and marker by
// the agent's own names, the alert table's texts, the firmware rows and the identity. The
// README's "Description extension" table gives the objects field by field.

#include <printersim/description_extension.hpp>

#include "mib_mapping.hpp"

namespace zosnmp {

namespace {

// prtMarkerSuppliesType as a kind word, by what the supply is for an application.
std::string kindOfType(std::int64_t type) {
  switch (type) {
    case 3:   // toner
    case 21:  // tonerCartridge
      return "toner";
    case 5:  // ink
    case 6:  // inkCartridge
    case 7:  // inkRibbon
      return "ink";
    case 4:   // wasteToner
    case 8:   // wasteInk
    case 14:  // wasteWax
    case 24:  // wasteWater
    case 26:  // wastePaper
      return "waste";
    case 9:  // opc
      return "drum";
    case 10:
      return "developer";
    case 11:  // fuserOil
    case 15:  // fuser
    case 17:  // fuserOilWick
    case 19:  // fuserCleaningPad
    case 22:  // fuserOiler
      return "fuser";
    case 12:
    case 13:
      return "wax";
    case 16:
      return "corona wire";
    case 18:
      return "cleaner";
    case 20:
      return "transfer unit";
    case 29:  // stitchingWire
    case 32:  // staples
      return "staples";
    case 31:
      return "paper wrap";
    case 33:
      return "inserts";
    case 34:
      return "covers";
    case 1:
      return "other";
    default:
      return "";
  }
}

// prtMarkerSuppliesSupplyUnit and prtMarkerCounterUnit as unit words.
std::string unitOf(std::optional<std::int64_t> unit) {
  switch (unit.value_or(0)) {
    case 3:
      return "ten-thousandths of inches";
    case 4:
      return "micrometers";
    case 5:
      return "characters";
    case 6:
      return "lines";
    case 7:
      return "impressions";
    case 8:
      return "sheets";
    case 9:
      return "dot rows";
    case 11:
      return "hours";
    case 12:
      return "thousandths of ounces";
    case 13:
      return "tenths of grams";
    case 14:
      return "hundreths of fluid ounces";
    case 15:
      return "tenths of milliliters";
    case 16:
      return "feet";
    case 17:
      return "meters";
    case 18:
      return "items";
    case 19:
      return "percent";
    default:
      return "";
  }
}

// The colours a supply's own name may begin with, when the agent has no colorant table.
std::string colourWordOf(const std::string& name) {
  static const char* const kColours[] = {"cyan",        "magenta",       "yellow", "black",
                                         "light cyan",  "light magenta", "gray",   "grey",
                                         "photo black", "matte black",   "red",    "green",
                                         "blue",        "orange",        "violet", "white"};
  std::string lowered;
  for (char c : name) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string best;
  for (const char* colour : kColours) {
    const std::string word = colour;
    if (lowered.rfind(word, 0) == 0 &&
        (lowered.size() == word.size() || lowered[word.size()] == ' ') && word.size() > best.size())
      best = word;
  }
  return best;
}

// A level, capacity or count of the MIB: a value of 0 or more, or unknown for its special
// values (-1 other, -2 unknown, -3 some remains) and for values beyond 32 bits.
std::optional<std::int32_t> amountOf(std::optional<std::int64_t> value) {
  if (!value || *value < 0 || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::string severityOf(std::optional<std::int64_t> severity) {
  switch (severity.value_or(0)) {
    case 1:
      return "other";
    case 3:
      return "critical";
    case 4:
      return "warning";
    case 5:
      return "warning";  // warningBinaryChangeEvent
    default:
      return "";
  }
}

std::optional<std::string> unlessEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

zo::PrinterDescription describeSnapshot(const MibSnapshot& s, const MappingContext& context) {
  zo::PrinterDescription d;
  for (const SupplyRow& row : s.supplies) {
    zo::SupplyInfo info;
    info.index = static_cast<std::uint16_t>(std::min<std::uint32_t>(row.index, 0xFFFF));
    info.name = row.description;
    info.kind = kindOfType(row.type.value_or(0));
    for (const ColorantRow& c : s.colorants)
      if (row.colorantIndex && c.index == *row.colorantIndex && c.value != "unknown")
        info.color = c.value;
    // Without a colorant for it, the colour its own name begins with ("Cyan Toner").
    if (info.color.empty()) info.color = colourWordOf(info.name);
    info.level = amountOf(row.level);
    info.someRemains = row.level == -3;
    info.maximum = amountOf(row.maxCapacity);
    info.unit = unitOf(row.unit);
    const std::int64_t supplyClass = row.supplyClass.value_or(0);
    info.supplyClass = supplyClass == 3   ? zo::SupplyClass::Consumed
                       : supplyClass == 4 ? zo::SupplyClass::Filled
                                          : zo::SupplyClass::Unknown;
    // A waste receptacle without its class is still one that fills.
    if (info.supplyClass == zo::SupplyClass::Unknown && info.kind == "waste")
      info.supplyClass = zo::SupplyClass::Filled;
    // The MIB gives a receptacle's remaining space; how full it is is the rest of its
    // maximum, and unknown without one.
    if (info.supplyClass == zo::SupplyClass::Filled)
      info.level = info.level && info.maximum && *info.level <= *info.maximum
                       ? std::optional<std::int32_t>(*info.maximum - *info.level)
                       : std::nullopt;
    d.supplies.push_back(std::move(info));
  }
  for (const InputRow& row : s.inputs) {
    zo::InputInfo info;
    info.name = !row.name.empty() ? row.name : row.description;
    info.mediaSize = row.mediaName;
    info.mediaType = row.mediaType;
    info.level = amountOf(row.currentLevel);
    info.maximum = amountOf(row.maxCapacity);
    d.inputs.push_back(std::move(info));
  }
  for (const OutputRow& row : s.outputs) {
    zo::OutputInfo info;
    info.name = !row.name.empty() ? row.name : row.description;
    info.maximum = amountOf(row.maxCapacity);
    const auto remaining = amountOf(row.remainingCapacity);
    // The MIB gives the room that is left; the sheets in the bin are what the rest holds.
    if (info.maximum && remaining && *remaining <= *info.maximum)
      info.level = *info.maximum - *remaining;
    d.outputs.push_back(std::move(info));
  }
  for (const MarkerRow& row : s.markers) {
    const std::string unit = row.counterUnit ? unitOf(row.counterUnit) : "impressions";
    const std::string marker =
        s.markers.size() > 1 ? " of marker " + std::to_string(row.index) : "";
    if (row.lifeCount && *row.lifeCount >= 0)
      d.counters.push_back(
          {"prtMarkerLifeCount" + marker, unit, static_cast<std::uint64_t>(*row.lifeCount)});
    if (row.powerOnCount && *row.powerOnCount >= 0)
      d.counters.push_back(
          {"prtMarkerPowerOnCount" + marker, unit, static_cast<std::uint64_t>(*row.powerOnCount)});
  }
  // The Printer MIB has no mono and colour impression counts of its own.
  for (const AlertRow& row : s.alerts)
    if (!row.description.empty()) d.alerts.push_back({severityOf(row.severity), row.description});
  std::string engine;
  d.firmware = zosim::firmwareOfCodeLevels(codeLevelTextOf(s, engine));
  const std::string model = !s.deviceDescr.empty() ? s.deviceDescr : s.printerName;
  d.identity.makeAndModel = unlessEmpty(model);
  d.identity.serial = unlessEmpty(s.serialNumber);
  d.identity.location = unlessEmpty(s.sysLocation);
  d.identity.contact = unlessEmpty(s.sysContact);
  // The agent without a community or user: the context never carries one.
  if (!context.agent.empty()) d.identity.uri = "snmp://" + context.agent;
  return d;
}

}  // namespace zosnmp
