// MibSnapshot into the simulated printer's state and the converter's own replies.
//
// Conditions: the alert table's rows come first, each by its code (and, for the generic
// subunit codes, by its group); then every set bit of hrPrinterDetectedErrorState whose
// trouble no alert row has raised already; then hrDeviceStatus down or warning when
// nothing else explains it. Each trouble has one condition (category and code) or one
// state of an input, bin or supply; the README's tables list them.

#include "mib_mapping.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <printersim/panel_state.hpp>
#include <printersim/reply_writer.hpp>

namespace zosnmp {

namespace {

using zosim::AlertCategory;
using zosim::AlertCode;
using zosim::Condition;
using zosim::StatusState;

// Printer MIB enumerations that the mapping uses.
enum : std::int64_t {
  kGroupInput = 8,
  kGroupOutput = 9,
  kGroupMarker = 10,
  kGroupSupplies = 11,
  kGroupMediaPath = 13,
  kSeverityCritical = 3,
  kSeverityBinaryChange = 5,
  kTrainingUntrained = 3,
  kTrainingTrained = 4,
  kUnitImpressions = 7,
  kUnitSheets = 8,
  kTenThousandthsOfInches = 3,
  kMicrometers = 4,
  kInputManual = 5,
  kConsoleDisabled = 4,
  kDeviceWarning = 3,
  kDeviceDown = 5,
  kPrinterWarmup = 5,
};

// What a condition is about; each becomes one condition or one subunit state.
enum class Trouble : std::uint8_t {
  Jam,
  CoverOpen,
  Offline,
  InputLow,
  InputEmpty,
  InputMissing,
  OutputMissing,
  OutputNearFull,
  OutputFull,
  SupplyLow,
  SupplyEmpty,
  SupplyMissing,
  ServiceRequest,
  Maintenance,
  ConfigChange,
  MediaChange,
  Warning,
  Intervention,
  Down,
};

struct Raised {
  Trouble trouble;
  std::int64_t group;
  std::uint8_t subunit;  // position (1-based) of the input, bin or supply; 0 none
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::uint8_t byteOf(std::size_t position) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(position, 0xFF));
}

// The 1-based position of the row whose index is `index`, or 0.
template <typename Row>
std::uint8_t positionOf(const std::vector<Row>& rows, std::optional<std::int64_t> index) {
  if (!index) return 0;
  for (std::size_t k = 0; k < rows.size(); ++k)
    if (static_cast<std::int64_t>(rows[k].index) == *index) return byteOf(k + 1);
  return 0;
}

// The trouble that an alert code stands for; group decides the generic subunit codes.
std::optional<Trouble> troubleOfAlert(std::int64_t code, std::int64_t group) {
  const bool input = group == kGroupInput, output = group == kGroupOutput,
             supplies = group == kGroupSupplies || group == kGroupMarker;
  switch (code) {
    case 3:
    case 5:
    case 501:
    case 18:  // coverOpen, interlockOpen, doorOpen, subunitOpened
      return Trouble::CoverOpen;
    case 7:  // configurationChange
      return Trouble::ConfigChange;
    case 8:  // jam
      return Trouble::Jam;
    case 9:  // subunitMissing
      return input      ? Trouble::InputMissing
             : output   ? Trouble::OutputMissing
             : supplies ? Trouble::SupplyMissing
                        : Trouble::Intervention;
    case 10:
    case 16:  // subunitLifeAlmostOver, subunitNearLimit
      return supplies ? Trouble::SupplyLow : Trouble::Maintenance;
    case 11:
    case 17:  // subunitLifeOver, subunitAtLimit
      return supplies ? Trouble::SupplyEmpty : Trouble::Maintenance;
    case 12:  // subunitAlmostEmpty
      return input ? Trouble::InputLow : supplies ? Trouble::SupplyLow : Trouble::Warning;
    case 13:  // subunitEmpty
      return input ? Trouble::InputEmpty : supplies ? Trouble::SupplyEmpty : Trouble::Intervention;
    case 14:  // subunitAlmostFull
      return output ? Trouble::OutputNearFull : supplies ? Trouble::SupplyLow : Trouble::Warning;
    case 15:  // subunitFull
      return output ? Trouble::OutputFull : supplies ? Trouble::SupplyEmpty : Trouble::Intervention;
    case 22:  // subunitOffline
      return Trouble::Offline;
    case 24:
    case 1005:  // subunitWarmingUp, markerAdjustingPrintQuality
      return Trouble::Warning;
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
    case 810:
    case 811:
    case 1001:
    case 1002:
    case 1003:
    case 1004:
      return Trouble::ServiceRequest;  // failures of a subunit, fuser faults
    case 801:
      return Trouble::InputMissing;
    case 802:
    case 803:
    case 804:
    case 805:
    case 806:
    case 812:
      return Trouble::MediaChange;
    case 807:
      return Trouble::InputLow;
    case 808:
      return Trouble::InputEmpty;
    case 809:  // inputManualInputRequest
      return Trouble::Intervention;
    case 901:
      return Trouble::OutputMissing;
    case 902:
      return Trouble::OutputNearFull;
    case 903:
      return Trouble::OutputFull;
    case 904:
      return Trouble::Warning;
    case 1101:
    case 1102:
    case 1103:
    case 1112:
    case 1114:  // supply empty, OPC life over
      return Trouble::SupplyEmpty;
    case 1104:
    case 1105:
    case 1106:
    case 1111:
    case 1113:  // almost empty, OPC almost over
      return Trouble::SupplyLow;
    case 1107:
    case 1108:  // waste receptacle almost full
      return Trouble::SupplyLow;
    case 1109:
    case 1110:  // waste receptacle full: the alarm
      return Trouble::SupplyEmpty;
    case 1115:
      return Trouble::SupplyMissing;
    case 1301:
      return Trouble::Intervention;
    case 1302:
      return Trouble::Warning;
    case 1303:
      return Trouble::Intervention;
    case 1304:
      return Trouble::MediaChange;
    case 1501:
    case 1502:
    case 1503:
    case 1504:
    case 1505:
    case 1506:
      return Trouble::ConfigChange;
    case 1507:
    case 1509:
      return Trouble::Warning;
    default:
      return std::nullopt;  // closed, removed, powered up and other events
  }
}

// The trouble of each bit of hrPrinterDetectedErrorState, bit 0 first.
constexpr Trouble kErrorBits[15] = {
    Trouble::InputLow,        // 0 lowPaper
    Trouble::InputEmpty,      // 1 noPaper
    Trouble::SupplyLow,       // 2 lowToner
    Trouble::SupplyEmpty,     // 3 noToner
    Trouble::CoverOpen,       // 4 doorOpen
    Trouble::Jam,             // 5 jammed
    Trouble::Offline,         // 6 offline
    Trouble::ServiceRequest,  // 7 serviceRequested
    Trouble::InputMissing,    // 8 inputTrayMissing
    Trouble::OutputMissing,   // 9 outputTrayMissing
    Trouble::SupplyMissing,   // 10 markerSupplyMissing
    Trouble::OutputNearFull,  // 11 outputNearFull
    Trouble::OutputFull,      // 12 outputFull
    Trouble::InputEmpty,      // 13 inputTrayEmpty
    Trouble::Maintenance,     // 14 overduePreventMaint
};

Condition condition(AlertCategory category, AlertCode code, std::string text) {
  Condition c;
  c.category = category;
  c.code = code;
  c.panelText = std::move(text);
  return c;
}

bool isToner(const SupplyRow& s) {
  const std::int64_t t = s.type.value_or(0);
  return t == 3 || t == 21 || t == 5 || t == 6;
}

// The supply kind byte of the supplies-status entry: 1 toner or ink, 2 photoconductor or
// developer, 3 fuser, 4 waste receptacle, 5 any other.
std::uint8_t supplyKind(const SupplyRow& s) {
  if (s.supplyClass.value_or(0) == 4) return 4;  // receptacleThatIsFilled
  switch (s.type.value_or(0)) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 12:
    case 13:
    case 21:
      return 1;
    case 9:
    case 10:
      return 2;
    case 11:
    case 15:
    case 17:
    case 19:
    case 22:
      return 3;
    case 4:
    case 8:
    case 14:
      return 4;
    default:
      return s.supplyClass.value_or(0) == 4 ? 4 : 5;
  }
}

bool isReceptacle(const SupplyRow& s) { return supplyKind(s) == zosim::kSupplyKindReceptacle; }

// What the supply is, by its prtMarkerSuppliesType.
std::string supplyRole(const SupplyRow& s) {
  static const char* const kRoles[] = {"",
                                       "other",
                                       "unknown",
                                       "toner",
                                       "waste toner",
                                       "ink",
                                       "ink cartridge",
                                       "ink ribbon",
                                       "waste ink",
                                       "photoconductor",
                                       "developer",
                                       "fuser oil",
                                       "solid wax",
                                       "ribbon wax",
                                       "waste wax",
                                       "fuser",
                                       "corona wire",
                                       "fuser oil wick",
                                       "cleaner unit",
                                       "fuser cleaning pad",
                                       "transfer unit",
                                       "toner cartridge",
                                       "fuser oiler",
                                       "water",
                                       "waste water",
                                       "glue water additive",
                                       "waste paper",
                                       "binding supply",
                                       "banding supply",
                                       "stitching wire",
                                       "shrink wrap",
                                       "paper wrap",
                                       "staples",
                                       "inserts",
                                       "covers"};
  const std::int64_t type = s.type.value_or(0);
  if (type > 0 && type < static_cast<std::int64_t>(std::size(kRoles)))
    return kRoles[static_cast<std::size_t>(type)];
  return {};
}

// The level in percent as the supplies status reports it: of what remains of a supply, of
// how full a receptacle is (the MIB gives a receptacle's remaining space). The special
// values stay what they are: -1 other, -2 unknown, -3 some remains; a level of a maximum
// that is not a positive number (-1, -2, or none at all) is unknown, 0 included.
std::uint8_t supplyPercent(const SupplyRow& s) {
  if (!s.level) return zosim::kSupplyLevelUnknown;
  const std::int64_t level = *s.level;
  if (level == -1) return zosim::kSupplyLevelOther;
  if (level == -3) return zosim::kSupplyLevelSomeRemains;
  if (level < 0) return zosim::kSupplyLevelUnknown;
  const std::int64_t max = s.maxCapacity.value_or(-2);
  if (max <= 0) return zosim::kSupplyLevelUnknown;
  // Eight-byte values would overflow the product: divide first for them.
  const std::int64_t held = std::min<std::int64_t>(level, max);
  const std::int64_t percent = held <= std::numeric_limits<std::int64_t>::max() / 100
                                   ? held * 100 / max
                                   : held / (max / 100);
  const auto remaining = static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100));
  return isReceptacle(s) ? static_cast<std::uint8_t>(100 - remaining) : remaining;
}

std::uint32_t clampU32(std::int64_t value) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

class ConditionBuilder {
 public:
  ConditionBuilder(const MibSnapshot& s, StatusState& status) : s_(s), status_(status) {}

  bool has(Trouble t) const {
    return std::any_of(raised_.begin(), raised_.end(),
                       [&](const Raised& r) { return r.trouble == t; });
  }

  void raise(Trouble t, std::int64_t group, std::uint8_t subunit, const std::string& text) {
    raised_.push_back({t, group, subunit});
    const std::string panel = text.empty() ? std::string() : upper(text);
    switch (t) {
      case Trouble::Jam: {
        // The jam kind follows where the sheet is stuck: the input, the paper path, the
        // output, or (unknown) anywhere.
        Condition c;
        std::uint8_t kind = 4;
        AlertCode code{0x03, 0xFF, 0xFF};
        if (group == kGroupInput) {
          kind = 1;
          code = {0x01, 0xFF, 0x01};
        } else if (group == kGroupMediaPath) {
          kind = 2;
          code = {0x02, 0xFF, 0xFF};
        } else if (group == kGroupOutput) {
          kind = 3;
          code = {0x04, 0xFF, 0xFF};
        }
        c = condition(AlertCategory::PaperJam, code, panel.empty() ? "PAPER JAM" : panel);
        c.jamKind = kind;
        zosim::raiseCondition(status_, std::move(c));
        break;
      }
      case Trouble::CoverOpen:
        add(AlertCategory::OperatorIntervention, {0x03, 0x01, 0x01}, panel, "CLOSE COVER");
        break;
      case Trouble::Offline:
        add(AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x01}, panel, "OFFLINE");
        break;
      case Trouble::Intervention:
        add(AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x02}, panel,
            "INTERVENTION REQUIRED");
        break;
      case Trouble::Down:
        add(AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x04}, panel, "PRINTER DOWN");
        break;
      case Trouble::InputLow:
        add(AlertCategory::Warning, {0x01, input(subunit), 0x01}, panel, "PAPER LOW");
        break;
      case Trouble::InputEmpty: {
        zosim::InputSource* source = inputSource(subunit);
        source->state = 0;
        break;
      }
      case Trouble::InputMissing:
        inputSource(subunit)->secondCondition = true;
        add(AlertCategory::OperatorIntervention, {0x01, 0x02, 0xFF}, panel, "INSERT TRAY");
        break;
      case Trouble::OutputMissing:
        add(AlertCategory::OperatorIntervention, {0x01, 0x03, 0xFF}, panel, "INSERT OUTPUT BIN");
        break;
      case Trouble::OutputNearFull:
        add(AlertCategory::Warning, {0x02, output(subunit), 0x01}, panel, "OUTPUT NEARLY FULL");
        break;
      case Trouble::OutputFull:
        outputBin(subunit)->state = 7;
        break;
      case Trouble::SupplyLow:
      case Trouble::SupplyEmpty: {
        // The condition stands beside the level, which stays what the agent reported.
        const bool used = t == Trouble::SupplyEmpty;
        zosim::Supply* supply = supplyOf(subunit);
        zosim::SupplyCondition& condition =
            supply != nullptr ? supply->condition : status_.otherSupplyCondition;
        const bool receptacle = supply != nullptr && supply->kind == zosim::kSupplyKindReceptacle;
        const zosim::SupplyCondition next =
            receptacle ? (used ? zosim::SupplyCondition::Full : zosim::SupplyCondition::NearlyFull)
                       : (used ? zosim::SupplyCondition::Empty : zosim::SupplyCondition::Low);
        // A used-up supply outranks a low one when two signals speak of it.
        if (condition == zosim::SupplyCondition::None || used) condition = next;
        break;
      }
      case Trouble::SupplyMissing:
        if (zosim::Supply* supply = supplyOf(subunit))
          supply->condition = zosim::SupplyCondition::Missing;
        else
          add(AlertCategory::OperatorIntervention, {0x08, 0x01, 0xFF}, panel, "INSTALL SUPPLY");
        break;
      case Trouble::ServiceRequest:
        add(AlertCategory::ServiceRequest, {0x03, 0xFF, 0x01}, panel, "SERVICE REQUESTED");
        break;
      case Trouble::Maintenance:
        add(AlertCategory::ServiceRequest, {0x03, 0xFF, 0x02}, panel, "MAINTENANCE DUE");
        break;
      case Trouble::ConfigChange:
        add(AlertCategory::ConfigurationChange, {0x09, 0xFF, 0x01}, panel, "CONFIGURATION CHANGED");
        break;
      case Trouble::MediaChange:
        add(AlertCategory::ConfigurationChange, {0x01, input(subunit), 0x04}, panel,
            "MEDIA CHANGED");
        break;
      case Trouble::Warning:
        add(AlertCategory::Warning, {0x07, 0xFF, 0xFF}, panel, "WARNING");
        break;
    }
  }

  // The subunit that a bit without a location names: the default input or bin (else the
  // first). A toner bit names a supply only when the printer has one toner supply; with
  // several, or none, it is a condition of no particular supply (0).
  std::uint8_t defaultInput() const {
    std::uint8_t p = positionOf(s_.inputs, s_.inputDefaultIndex);
    return p != 0 ? p : 1;
  }
  std::uint8_t defaultOutput() const {
    std::uint8_t p = positionOf(s_.outputs, s_.outputDefaultIndex);
    return p != 0 ? p : 1;
  }
  std::uint8_t onlyTonerSupply() const {
    std::uint8_t found = 0;
    for (std::size_t k = 0; k < s_.supplies.size(); ++k) {
      if (!isToner(s_.supplies[k])) continue;
      if (found != 0 || k >= 4) return 0;
      found = byteOf(k + 1);
    }
    return found;
  }
  // The supply that a marker's alert names: the only consumable of the first four.
  std::uint8_t onlyConsumable() const {
    std::uint8_t found = 0;
    for (std::size_t k = 0; k < s_.supplies.size(); ++k) {
      if (isReceptacle(s_.supplies[k])) continue;
      if (found != 0 || k >= 4) return 0;
      found = byteOf(k + 1);
    }
    return found;
  }

 private:
  void add(AlertCategory category, AlertCode code, const std::string& panel, const char* fallback) {
    zosim::raiseCondition(status_, condition(category, code, panel.empty() ? fallback : panel));
  }
  static std::uint8_t input(std::uint8_t subunit) { return subunit == 0 ? 1 : subunit; }
  static std::uint8_t output(std::uint8_t subunit) { return subunit == 0 ? 1 : subunit; }

  // The input of that position; an agent without an input table gets one made for it.
  zosim::InputSource* inputSource(std::uint8_t subunit) {
    const std::uint8_t n = input(subunit);
    for (zosim::InputSource& i : status_.inputs)
      if (i.number == n) return &i;
    status_.inputs.push_back({n, 1, false, true, "INPUT " + std::to_string(n)});
    return &status_.inputs.back();
  }
  zosim::OutputBin* outputBin(std::uint8_t subunit) {
    const std::uint8_t n = output(subunit);
    for (zosim::OutputBin& o : status_.outputs)
      if (o.number == n) return &o;
    status_.outputs.push_back({n, 1, "OUTPUT " + std::to_string(n)});
    return &status_.outputs.back();
  }
  zosim::Supply* supplyOf(std::uint8_t subunit) {
    for (zosim::Supply& s : status_.supplies)
      if (s.number == subunit && subunit != 0) return &s;
    return nullptr;
  }

  const MibSnapshot& s_;
  StatusState& status_;
  std::vector<Raised> raised_;
};

// The subunit position that an alert row names through its group and group index.
std::uint8_t alertSubunit(const MibSnapshot& s, const AlertRow& a) {
  switch (a.group.value_or(0)) {
    case kGroupInput:
      return positionOf(s.inputs, a.groupIndex);
    case kGroupOutput:
      return positionOf(s.outputs, a.groupIndex);
    case kGroupSupplies: {
      const std::uint8_t p = positionOf(s.supplies, a.groupIndex);
      return p <= 4 ? p : 0;
    }
    default:
      return 0;
  }
}

void fillStatus(const MibSnapshot& s, StatusState& status) {
  status = StatusState{};
  for (std::size_t k = 0; k < s.inputs.size(); ++k) {
    const InputRow& in = s.inputs[k];
    zosim::InputSource source;
    source.number = byteOf(k + 1);
    source.state = in.currentLevel.value_or(-2) == 0 ? 0 : 1;
    source.name = !in.name.empty() ? in.name : in.description;
    status.inputs.push_back(source);
  }
  for (std::size_t k = 0; k < s.outputs.size(); ++k) {
    const OutputRow& out = s.outputs[k];
    status.outputs.push_back(
        {byteOf(k + 1), static_cast<std::uint8_t>(out.remainingCapacity.value_or(-2) == 0 ? 7 : 1),
         !out.name.empty() ? out.name : out.description});
  }
  // The alert lists number supplies 1 to 4; further supplies are not reported.
  for (std::size_t k = 0; k < s.supplies.size() && k < 4; ++k) {
    const SupplyRow& sup = s.supplies[k];
    status.supplies.push_back({byteOf(k + 1), supplyKind(sup), supplyPercent(sup), sup.description,
                               zosim::SupplyCondition::None, supplyRole(sup)});
  }

  ConditionBuilder builder(s, status);
  for (const AlertRow& a : s.alerts) {
    if (!a.code || a.severity.value_or(0) == kSeverityBinaryChange) continue;
    const std::int64_t group = a.group.value_or(0);
    std::optional<Trouble> t = troubleOfAlert(*a.code, group);
    if (!t && (*a.code == 1 || *a.code == 2))  // other, unknown: by severity
      t = a.severity.value_or(0) == kSeverityCritical ? Trouble::Intervention : Trouble::Warning;
    if (!t) continue;
    std::uint8_t subunit = alertSubunit(s, a);
    if (group == kGroupMarker && (*t == Trouble::SupplyLow || *t == Trouble::SupplyEmpty))
      subunit = builder.onlyConsumable();
    builder.raise(*t, group, subunit, a.description);
  }
  if (s.detectedErrorState) {
    const std::string& bits = *s.detectedErrorState;
    for (std::size_t bit = 0; bit < std::size(kErrorBits); ++bit) {
      if (bit / 8 >= bits.size()) break;
      const auto octet = static_cast<std::uint8_t>(bits[bit / 8]);
      if ((octet & (0x80u >> (bit % 8))) == 0) continue;
      const Trouble t = kErrorBits[bit];
      if (builder.has(t)) continue;
      std::uint8_t subunit = 0;
      switch (t) {
        case Trouble::InputLow:
        case Trouble::InputEmpty:
        case Trouble::InputMissing:
          subunit = builder.defaultInput();
          break;
        case Trouble::OutputNearFull:
        case Trouble::OutputFull:
        case Trouble::OutputMissing:
          subunit = builder.defaultOutput();
          break;
        case Trouble::SupplyLow:
        case Trouble::SupplyEmpty:
          subunit = builder.onlyTonerSupply();
          break;
        default:
          break;
      }
      // A paper-out bit when an input is empty already, or a toner bit when a toner
      // supply shows it, adds nothing.
      if (t == Trouble::InputEmpty &&
          std::any_of(status.inputs.begin(), status.inputs.end(),
                      [](const zosim::InputSource& i) { return i.state == 0; }))
        continue;
      builder.raise(t, 0, subunit, "");
    }
  }
  const bool quiet = zosim::currentConditions(status).empty() &&
                     std::none_of(status.inputs.begin(), status.inputs.end(),
                                  [](const zosim::InputSource& i) { return i.state == 0; }) &&
                     std::none_of(status.outputs.begin(), status.outputs.end(),
                                  [](const zosim::OutputBin& o) { return o.state == 7; });
  if (quiet && s.deviceStatus == kDeviceDown) builder.raise(Trouble::Down, 0, 0, "");
  if (quiet && s.deviceStatus == kDeviceWarning) builder.raise(Trouble::Warning, 0, 0, "");
  if (quiet && s.deviceStatus != kDeviceDown && s.deviceStatus != kDeviceWarning &&
      s.printerStatus == kPrinterWarmup)
    builder.raise(Trouble::Warning, 0, 0, "WARMING UP");
}

// The last word of `text` (blank- or tab-separated), where a firmware name keeps its level.
std::string lastWord(const std::string& text) {
  const auto end = text.find_last_not_of(" \t");
  if (end == std::string::npos) return {};
  const auto start = text.find_last_of(" \t", end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The code-level text from the installed software: an entry whose first word is a
// component label (with or without its colon) gives that label its last word; the first
// other entry gives the engine level, when no entry names it. Entries of type application
// (4) are what a host agent lists of its installed packages, never the printer's firmware:
// they give nothing. Returns the engine level.
std::string codeLevelText(const MibSnapshot& s, std::string& engine) {
  static const char* const kLabels[] = {"ENG", "ENGB", "ENGF", "PNL",  "DPX",
                                        "INA", "INA1", "INA2", "CONT", "FLKER"};
  std::string out;
  std::string firstOther;
  constexpr std::int64_t kApplication = 4;
  for (const SoftwareRow& row : s.software) {
    if (row.type == kApplication) continue;
    const std::string name = row.name;
    const auto space = name.find_first_of(" \t");
    std::string first = upper(name.substr(0, space));
    if (!first.empty() && first.back() == ':') first.pop_back();
    const bool labelled =
        std::find(std::begin(kLabels), std::end(kLabels), first) != std::end(kLabels);
    const std::string level =
        space == std::string::npos ? std::string() : lastWord(name.substr(space));
    if (labelled && !level.empty()) {
      if (!out.empty()) out += "\r\n";
      out += first + ": " + level;
      if (first == "ENG" && engine.empty()) engine = level;
    } else if (firstOther.empty()) {
      firstOther = lastWord(name);
    }
  }
  if (engine.empty() && !firstOther.empty()) {
    engine = firstOther;
    out = "ENG: " + firstOther + (out.empty() ? "" : "\r\n" + out);
  }
  return out;
}

// The library's source names: manual feeds by their media, trays in order, then feeders.
void fillInputs(const MibSnapshot& s, zosim::DescriptionState& d) {
  int trays = 0, feeders = 0;
  for (const InputRow& in : s.inputs) {
    zosim::SimInputSource src;
    src.capacity = clampU32(in.maxCapacity.value_or(0));
    const std::int64_t type = in.type.value_or(2);
    if (type == kInputManual) {
      const bool envelope = lower(in.mediaName).find("envelope") != std::string::npos ||
                            lower(in.name).find("envelope") != std::string::npos;
      src.kind = envelope ? 2 : 1;
      src.name = envelope ? "Manual Envelope" : "Manual Paper";
    } else if ((type == 3 || type == 4) && trays < 3) {
      src.kind = 3;
      src.name = "Tray " + std::to_string(++trays);
    } else {
      src.kind = 5;
      src.sizeCode = 80;
      src.name = ++feeders == 1 ? std::string("Feeder") : "Feeder " + std::to_string(feeders);
    }
    d.inputs.push_back(src);
  }
}

void fillOutputs(const MibSnapshot& s, zosim::DescriptionState& d) {
  for (std::size_t k = 0; k < s.outputs.size(); ++k) {
    const OutputRow& out = s.outputs[k];
    zosim::SimOutputBin bin;
    bin.binType = 1;
    bin.binCode = 1;
    bin.capacity = clampU32(out.maxCapacity.value_or(0));
    bin.flagsA =
        k == 0 ? 0x01
               : 0x20;  // the first bin is the main output (7203), the others side bins (7201)
    bin.name = !out.name.empty() ? out.name : out.description;
    d.outputs.push_back(bin);
  }
}

std::uint16_t resolution(const MibSnapshot& s) {
  for (const MarkerRow& m : s.markers) {
    const std::int64_t v = m.xFeedAddressability.value_or(-1);
    if (v <= 0) continue;
    // Positions per 10000 units: per inch for ten-thousandths of inches, per cm for
    // micrometres (2.54 cm to the inch).
    if (m.addressabilityUnit == kTenThousandthsOfInches)
      return static_cast<std::uint16_t>(std::min<std::int64_t>(v, 0xFFFF));
    if (m.addressabilityUnit == kMicrometers)
      return static_cast<std::uint16_t>(
          v > 0xFFFF * 100 / 254 ? 0xFFFF : std::min<std::int64_t>(v * 254 / 100, 0xFFFF));
  }
  return 0;
}

constexpr std::int64_t kMostCount = std::numeric_limits<std::uint32_t>::max();

// The page counters from the markers' counts: 1 prtMarkerLifeCount in impressions (else
// in sheets), 2 the same since the host count was reset, 3 prtMarkerLifeCount in sheets,
// 4 prtMarkerPowerOnCount. A marker without prtMarkerCounterUnit counts impressions, the
// MIB's default unit for a marker. Counts in other units (meters, hours) are no pages.
std::array<std::uint32_t, 4> pageCounts(const MibSnapshot& s, std::uint32_t base,
                                        std::uint32_t& life,
                                        std::array<zosim::CounterInfo, 4>& info) {
  std::int64_t impressions = -1, sheets = -1, powerOnImpressions = -1, powerOnSheets = -1;
  for (const MarkerRow& m : s.markers) {
    const std::int64_t unit = m.counterUnit.value_or(kUnitImpressions);
    if (unit != kUnitImpressions && unit != kUnitSheets) continue;
    const bool inSheets = unit == kUnitSheets;
    // Sums saturate at the 32-bit counters' range, whatever size the agent's values have.
    auto add = [](std::int64_t sum, std::int64_t value) {
      return std::min<std::int64_t>(std::max<std::int64_t>(sum, 0) + std::min(value, kMostCount),
                                    kMostCount);
    };
    std::int64_t& total = inSheets ? sheets : impressions;
    std::int64_t& sincePowerOn = inSheets ? powerOnSheets : powerOnImpressions;
    if (m.lifeCount && *m.lifeCount >= 0) total = add(total, *m.lifeCount);
    if (m.powerOnCount && *m.powerOnCount >= 0) sincePowerOn = add(sincePowerOn, *m.powerOnCount);
  }
  const bool lifeInSheets = impressions < 0 && sheets >= 0;
  const std::int64_t lifeCount = lifeInSheets ? sheets : impressions;
  const std::int64_t powerOn = powerOnImpressions >= 0 ? powerOnImpressions : powerOnSheets;
  const char* lifeUnit = lifeInSheets ? "sheets" : "impressions";
  info = {{{lifeCount >= 0, "prtMarkerLifeCount", lifeUnit},
           {lifeCount >= 0, "prtMarkerLifeCount since the host count was reset", lifeUnit},
           {sheets >= 0, "prtMarkerLifeCount", "sheets"},
           {powerOn >= 0, "prtMarkerPowerOnCount",
            powerOnImpressions >= 0 ? "impressions" : "sheets"}}};
  life = lifeCount >= 0 ? clampU32(lifeCount) : 0;
  const std::uint32_t host = life >= base ? life - base : life;
  return {life, lifeCount >= 0 ? host : 0, sheets >= 0 ? clampU32(sheets) : 0,
          powerOn >= 0 ? clampU32(powerOn) : 0};
}

}  // namespace

std::string codeLevelTextOf(const MibSnapshot& s, std::string& engine) {
  return codeLevelText(s, engine);
}

std::string interpreterName(std::int64_t family) {
  switch (family) {
    case 3:
      return "PCL 5 Emulation";
    case 4:
      return "GL 1 Emulation";
    case 5:
      return "PJL";
    case 6:
      return "PostScript Emulation";
    case 7:
      return "IPDS";
    case 8:
      return "PPDS";
    case 9:
      return "ESC/P";
    case 10:
      return "Epson";
    case 14:
      return "Line Data";
    case 30:
      return "Line Text";
    case 37:
      return "Automatic";
    case 40:
      return "TIFF";
    case 41:
      return "Hex Dump";
    case 42:
      return "PostScript Emulation";
    case 47:
      return "PCL XL";
    case 54:
      return "PDF";
    case 61:
      return "JPEG";
    default:
      return {};
  }
}

std::uint16_t interpreterVersionWord(const std::string& version) {
  std::uint32_t parts[2] = {0, 0};
  int found = 0;
  std::size_t k = 0;
  while (k < version.size() && found < 2) {
    if (!std::isdigit(static_cast<unsigned char>(version[k]))) {
      ++k;
      continue;
    }
    std::uint32_t value = 0;
    while (k < version.size() && std::isdigit(static_cast<unsigned char>(version[k]))) {
      value =
          std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(version[k] - '0'), 0xFF);
      ++k;
    }
    parts[found++] = value;
  }
  if (found == 0) return 0x0100;
  return static_cast<std::uint16_t>((parts[0] << 8) | parts[1]);
}

std::vector<std::uint8_t> encodeInterpretersWithVersions(
    std::span<const InterpreterEntry> entries) {
  // Reply size, count M, M entries of 24 bytes (index, version, 12 reserved bytes, name
  // offset), then the names.
  zosim::ReplyWriter w;
  w.u32le(0).u32le(static_cast<std::uint32_t>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k)
    w.u32le(static_cast<std::uint32_t>(k + 1)).u32le(entries[k].version).zeros(12).u32le(0);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    w.patchU32le(8 + 24 * k + 20, static_cast<std::uint32_t>(w.size()));
    w.cString(entries[k].name);
  }
  w.patchU32le(0, static_cast<std::uint32_t>(w.size()));
  return w.take();
}

std::vector<std::uint8_t> encodePageCountReply(const std::array<std::uint8_t, 3>& summary,
                                               const std::array<std::uint32_t, 4>& counts) {
  // Summary, then the sections of bits 0 to 8: all empty (supplies as two counts) but
  // the page counts, items of kind and counter.
  zosim::ReplyWriter w;
  w.u8(summary[0]).u8(summary[1]).u8(summary[2]);
  w.zeros(7).zeros(2);
  w.u8(static_cast<std::uint32_t>(counts.size()));
  for (std::size_t k = 0; k < counts.size(); ++k)
    w.u8(static_cast<std::uint32_t>(k + 1)).u32le(counts[k]);
  return w.take();
}

std::string layDisplay(std::span<const std::string> lines) {
  const std::size_t columns = zosim::kPanelColumns, rows = zosim::kPanelRows;
  std::string out;
  for (const std::string& raw : lines) {
    std::string line = raw;
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    const auto end = line.find_last_not_of(' ');
    line = end == std::string::npos ? std::string() : line.substr(0, end + 1);
    std::size_t pos = 0;
    do {
      if (out.size() >= columns * rows) break;
      std::string row = line.substr(pos, columns);
      row.resize(columns, ' ');
      out += row;
      pos += columns;
    } while (pos < line.size());
  }
  out.resize(columns * rows, ' ');
  return out;
}

namespace {

struct VariableMapping {
  std::uint16_t id;
  MappedVariable::Kind kind;
  // Where: a system scalar (scalar non-empty), a prtGeneral column, or the media name of
  // the nth input (input 1 to 4).
  const Oid* scalar;
  std::uint32_t generalColumn;
  int input;
};

const VariableMapping kVariables[] = {
    {0x0138, MappedVariable::Kind::Text, &oid::sysLocation, 0, 0},
    {0x0142, MappedVariable::Kind::Text, &oid::sysName, 0, 0},
    {0x0143, MappedVariable::Kind::Text, &oid::sysContact, 0, 0},
    {0x0130, MappedVariable::Kind::Text, nullptr, oid::kGeneralCurrentOperator, 0},
    {0x0131, MappedVariable::Kind::Text, nullptr, oid::kGeneralServicePerson, 0},
    {0x0030, MappedVariable::Kind::Integer, nullptr, oid::kGeneralInputDefaultIndex, 0},
    {0x0031, MappedVariable::Kind::Integer, nullptr, oid::kGeneralOutputDefaultIndex, 0},
    {0x0032, MappedVariable::Kind::Integer, nullptr, oid::kGeneralCurrentLocalization, 0},
    {0x0034, MappedVariable::Kind::Text, nullptr, 0, 1},
    {0x0035, MappedVariable::Kind::Text, nullptr, 0, 2},
    {0x0036, MappedVariable::Kind::Text, nullptr, 0, 3},
    {0x003F, MappedVariable::Kind::Text, nullptr, 0, 4},
    {zosim::kPanelLockVariable, MappedVariable::Kind::Lock, nullptr, oid::kGeneralConsoleDisable,
     0},
};

std::vector<std::uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> integerBytes(std::optional<std::int64_t> value) {
  if (!value) return {};
  const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(
      *value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

std::span<const std::uint16_t> mappedVariableIds() {
  static const std::vector<std::uint16_t> ids = [] {
    std::vector<std::uint16_t> out;
    for (const VariableMapping& v : kVariables) out.push_back(v.id);
    return out;
  }();
  return ids;
}

std::vector<MappedVariable> mapVariables(const MibSnapshot& s) {
  std::vector<MappedVariable> out;
  for (const VariableMapping& mapping : kVariables) {
    MappedVariable v;
    v.id = mapping.id;
    v.kind = mapping.kind;
    if (mapping.scalar != nullptr) {
      v.instance = *mapping.scalar;
      v.instance.push_back(0);
      const std::string& text = mapping.scalar == &oid::sysLocation ? s.sysLocation
                                : mapping.scalar == &oid::sysName   ? s.sysName
                                                                    : s.sysContact;
      v.value = textBytes(text);
    } else if (mapping.input != 0) {
      if (static_cast<std::size_t>(mapping.input) > s.inputs.size()) continue;  // no counterpart
      const InputRow& in = s.inputs[static_cast<std::size_t>(mapping.input - 1)];
      v.instance = oid::prtInputEntry;
      v.instance.insert(v.instance.end(), {oid::kInputMediaName, s.deviceIndex, in.index});
      v.value = textBytes(in.mediaName);
    } else {
      v.instance = oid::prtGeneralEntry;
      v.instance.insert(v.instance.end(), {mapping.generalColumn, s.deviceIndex});
      switch (mapping.generalColumn) {
        case oid::kGeneralCurrentOperator:
          v.value = textBytes(s.currentOperator);
          break;
        case oid::kGeneralServicePerson:
          v.value = textBytes(s.servicePerson);
          break;
        case oid::kGeneralInputDefaultIndex:
          v.value = integerBytes(s.inputDefaultIndex);
          break;
        case oid::kGeneralOutputDefaultIndex:
          v.value = integerBytes(s.outputDefaultIndex);
          break;
        case oid::kGeneralCurrentLocalization:
          v.value = integerBytes(s.currentLocalization);
          break;
        case oid::kGeneralConsoleDisable:
          v.value = {static_cast<std::uint8_t>(s.consoleDisable == kConsoleDisabled ? 1 : 0)};
          break;
        default:
          break;
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::int32_t> integerFromValue(std::span<const std::uint8_t> value) {
  if (value.empty() || value.size() > 4) return std::nullopt;
  std::uint32_t v = 0;
  for (std::uint8_t b : value) v = (v << 8) | b;
  return static_cast<std::int32_t>(v);
}

Extras applySnapshot(const MibSnapshot& s, const MappingContext& context,
                     zosim::PrinterState& state) {
  Extras extras;
  const std::string model = !s.deviceDescr.empty()   ? s.deviceDescr
                            : !s.printerName.empty() ? s.printerName
                                                     : s.sysDescr;

  // Identity: the converter of the bidi model, described by the agent's texts.
  zosim::CoreState& core = state.core;
  zosim::initCoreState(zosim::Model::Bidi, core);
  core.converter.textA = "SNMP Printer MIB converter";
  core.converter.textB = "SNMPv" + context.version;
  core.converter.textD = s.sysDescr;
  core.portDescription = (model.empty() ? std::string("SNMP printer") : model) +
                         (context.agent.empty() ? std::string() : " at " + context.agent);
  core.interpreters.clear();
  for (const InterpreterRow& row : s.interpreters) {
    InterpreterEntry e;
    e.name = interpreterName(row.langFamily.value_or(0));
    if (e.name.empty()) e.name = !row.description.empty() ? row.description : "Interpreter";
    e.version = interpreterVersionWord(row.langVersion);
    core.interpreters.push_back(e.name);
    extras.interpreters.push_back(std::move(e));
  }

  // Description: inputs, bins, the device and its firmware; no storage options.
  zosim::DescriptionState& d = state.description;
  d = zosim::DescriptionState{};
  fillInputs(s, d);
  fillOutputs(s, d);
  std::string engine;
  d.codeLevels = codeLevelText(s, engine);
  d.device.shortValue = resolution(s);
  if (!model.empty()) d.device.firstText = model;
  if (!engine.empty()) d.device.codeLevel = engine;
  if (!s.serialNumber.empty()) d.device.thirdText = s.serialNumber;

  // Status: conditions, subunits; no job statistics.
  fillStatus(s, state.status);
  state.reportedDescription = describeSnapshot(s, context);
  // The conditions of the supplies that the alert lists number (the first four), by the
  // alerts that raised them.
  for (std::size_t k = 0;
       k < state.status.supplies.size() && k < state.reportedDescription->supplies.size(); ++k)
    state.reportedDescription->supplies[k].state =
        static_cast<zo::SupplyState>(state.status.supplies[k].condition);
  extras.pageCounts = pageCounts(s, context.hostCountBase, extras.lifeCount, state.status.counters);
  state.status.pageCounts = extras.pageCounts;

  // Panel: the lock, the display buffer and the alerts that the operator acts on.
  state.panel.locked = s.consoleDisable == kConsoleDisabled;
  state.panel.online = true;
  state.panel.menuOpen = false;
  if (!s.displayLines.empty()) {
    extras.display = layDisplay(s.displayLines);
    if (state.panel.locked) {
      // The lock shows on the last row when the agent leaves it blank.
      const std::size_t last = zosim::kPanelColumns * (zosim::kPanelRows - 1);
      if (extras.display.find_first_not_of(' ', last) == std::string::npos)
        extras.display.replace(
            last, zosim::kPanelColumns,
            layDisplay(std::vector<std::string>{"PANEL LOCKED"}).substr(0, zosim::kPanelColumns));
    }
  }
  for (const AlertRow& a : s.alerts) {
    const std::int64_t training = a.training.value_or(0);
    if (training != kTrainingUntrained && training != kTrainingTrained) continue;
    if (a.severity.value_or(0) == kSeverityBinaryChange) continue;
    if (extras.panelAlerts.size() >= kMaxPanelAlerts) break;
    extras.panelAlerts.push_back(layDisplay(std::vector<std::string>{a.description}));
  }
  extras.variables = mapVariables(s);
  return extras;
}

}  // namespace zosnmp
