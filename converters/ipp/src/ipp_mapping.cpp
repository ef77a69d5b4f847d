// The mapping from IPP attributes to the reply engine's state. Each block below is one row
// (or a few rows) of the tables in README.md.

#include "ipp_mapping.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

namespace zoipp {

// Looks the attribute up by name alone: IPP_TAG_ZERO matches a value of whatever type, so callers
// check the tag before they read a number or a resolution. The result is null when the attribute
// is absent, and it points into the response, which must outlive it.
ipp_attribute_t* find(ipp_t* response, const char* name) {
  return ippFindAttribute(response, name, IPP_TAG_ZERO);
}

// The text of value `i` of `attr`, whatever string or octet tag it has; empty when none.
std::string textAt(ipp_attribute_t* attr, int i) {
  // A null attribute and an index past the last value both give the empty string, so callers need
  // no check of their own. The index must not be negative.
  if (attr == nullptr || i >= ippGetCount(attr)) return {};
  // An octet string has no terminating zero and may hold zero bytes, so it is copied by its length
  // and not as a C string.
  if (ippGetValueTag(attr) == IPP_TAG_STRING) {
    int length = 0;
    const void* data = ippGetOctetString(attr, i, &length);
    if (data == nullptr || length <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  // ippGetString gives null for values that are not text, such as integers; these come out as
  // empty too. The language of a text with a language tag is not asked for.
  const char* text = ippGetString(attr, i, nullptr);
  return text == nullptr ? std::string() : std::string(text);
}

namespace {

using zosim::AlertCategory;
using zosim::AlertCode;
using zosim::Condition;

// The reply formats carry at most this many inputs, bins and supplies per list.
constexpr std::size_t kMostTrays = 16;
constexpr std::size_t kMostSupplies = 4;  // supply numbers 1 to 4
// Counted in bytes, not characters; it is the limit of clip() when the caller names none.
constexpr std::size_t kMostTextBytes = 255;

// A missing attribute and one whose first value is empty look the same here; callers use their
// fallback for both.
std::string firstText(ipp_t* response, const char* name) { return textAt(find(response, name), 0); }

// Keeps one entry per value, empty ones included, so that the lists of two attributes can be
// matched by index, as codeLevelsOf and suppliesOf do.
std::vector<std::string> texts(ipp_t* response, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* attr = find(response, name);
  const int n = attr == nullptr ? 0 : ippGetCount(attr);
  for (int i = 0; i < n; ++i) out.push_back(textAt(attr, i));
  return out;
}

// False for a null attribute too. Enums count as integers because printer-state and job-state are
// sent as enums.
bool isIntegerTag(ipp_attribute_t* attr) {
  const ipp_tag_t tag = attr == nullptr ? IPP_TAG_ZERO : ippGetValueTag(attr);
  return tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM;
}

// Tells a missing or wrongly typed attribute (nullopt) from a real 0. mapPrinterAttributes relies
// on this to refuse an answer without printer-state, and countersOf to know which counts exist.
std::optional<int> firstInteger(ipp_t* response, const char* name) {
  ipp_attribute_t* attr = find(response, name);
  if (!isIntegerTag(attr) || ippGetCount(attr) < 1) return std::nullopt;
  return ippGetInteger(attr, 0);
}

// A missing value and the negative IPP markers such as -2 (unknown) both become 0, so the cast to
// unsigned cannot turn them into huge numbers.
std::uint32_t nonNegative(std::optional<int> value) {
  return value && *value > 0 ? static_cast<std::uint32_t>(*value) : 0;
}

// The whole text must be one decimal number: "12" and "-3" are read, while "", "12x", " 12" and a
// number too large for int give nullopt. Negative numbers have to pass, since IPP levels use -1 to
// -3.
std::optional<int> toInt(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "tray-1" becomes "TRAY 1". The cast to unsigned char is needed because toupper is undefined for
// negative char values, which bytes above 0x7F can be.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : out)
    if (c == '-' || c == '_') c = ' ';
  return out;
}

// Cuts at a number of bytes and leaves shorter text as it is.
std::string clip(std::string text, std::size_t most = kMostTextBytes) {
  if (text.size() > most) text.resize(most);
  return text;
}

// ---------------------------------------------------------------------------------------
// Identity

// document-format-supported: the interpreters the library's list names.
std::vector<std::string> interpretersOf(ipp_t* response) {
  struct Row {
    std::string_view format;
    std::string_view name;
  };
  // The formats stand in lower case because the printer's text is lowered before the comparison; a
  // new row has to follow suit.
  static constexpr std::array<Row, 6> kRows = {{
      {"application/vnd.hp-pcl", "PCL 5 Emulation"},
      {"application/postscript", "PostScript Emulation"},
      {"application/pdf", "PDF"},
      {"image/pwg-raster", "PWG Raster"},
      {"image/urf", "URF"},
      {"application/vnd.hp-pclxl", "PCL XL"},
  }};
  // The names come out in the order in which the printer lists its formats, each once. A format
  // without a row is left out, so the result may be empty.
  std::vector<std::string> names;
  for (const std::string& format : texts(response, "document-format-supported")) {
    std::string lower = format;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Row& row : kRows)
      if (lower == row.format && std::find(names.begin(), names.end(), row.name) == names.end())
        names.emplace_back(row.name);
  }
  return names;
}

// Fills the identity texts. Each has a fallback, so none stays empty when the printer gives
// neither a model nor an info text.
void mapCore(ipp_t* response, zosim::CoreState& core) {
  const std::string makeModel = clip(firstText(response, "printer-make-and-model"));
  const std::string info = clip(firstText(response, "printer-info"));
  core.converter.textA = "IPP printer converter";
  core.converter.textB = "IPP " + ippVersionOf(response);
  core.converter.textD = makeModel.empty() ? std::string("IPP printer") : makeModel;
  // With the info "Front desk" and the model "Laser 100" the description is "Front desk (Laser
  // 100)"; when both texts are equal the model is not repeated. The joined text is clipped again
  // because two texts of 255 bytes each would exceed the limit.
  if (!info.empty() && !makeModel.empty() && info != makeModel)
    core.portDescription = clip(info + " (" + makeModel + ")");
  else if (!info.empty())
    core.portDescription = info;
  else if (!makeModel.empty())
    core.portDescription = makeModel;
  else
    core.portDescription = "IPP printer";
  core.interpreters = interpretersOf(response);
}

// ---------------------------------------------------------------------------------------
// Input sources and output bins

struct Tray {
  std::string keyword;  // the PWG name: "main", "tray-1", "manual", ...
  // 0 when the printer gives no usable capacity.
  std::uint32_t capacity = 0;
  // -2 (unknown) is the default, because 0 would make mapInputs report the tray as empty.
  int level = -2;  // IPP level: 0 to capacity, or -1/-2/-3
};

// printer-input-tray (name=...;maxcapacity=...;level=...) else media-source-supported.
std::vector<Tray> inputTraysOf(ipp_t* response) {
  // Trays keep the printer's order, which later decides their numbers and who gets a library name
  // first. The result can be empty; mapReasons copes with a status that has no inputs.
  std::vector<Tray> trays;
  ipp_attribute_t* attr = find(response, "printer-input-tray");
  const int n = attr == nullptr ? 0 : ippGetCount(attr);
  for (int i = 0; i < n && trays.size() < kMostTrays; ++i) {
    const std::string text = textAt(attr, i);
    Tray tray;
    // A value without a name is skipped and takes no place in the list, so the trays after it move
    // up by one.
    tray.keyword = keyedValue(text, "name", '=', ';').value_or("");
    if (tray.keyword.empty()) continue;
    // A capacity that is missing, negative or not a number becomes 0.
    tray.capacity = nonNegative(toInt(keyedValue(text, "maxcapacity", '=', ';').value_or("")));
    // For "name=main;maxcapacity=250;level=0" the level is 0, so the tray is empty; without the
    // level key it is -2, so the tray counts as filled.
    tray.level = toInt(keyedValue(text, "level", '=', ';').value_or("")).value_or(-2);
    trays.push_back(std::move(tray));
  }
  // The fallback is taken when no value above had a name. media-source-supported lists keywords
  // and nothing else, so these trays get capacity 0 and the unknown level.
  if (trays.empty())
    for (const std::string& keyword : texts(response, "media-source-supported"))
      if (trays.size() < kMostTrays && !keyword.empty()) trays.push_back({keyword, 0, -2});
  // "auto" chooses among the others: it is no source of its own.
  std::erase_if(trays, [](const Tray& t) { return t.keyword == "auto"; });
  return trays;
}

// The PWG source keywords the library knows by name; the others keep their keyword.
struct SourceName {
  // The defaults of kind and sizeCode are the same pair that the fallbacks in sourceNamesOf spell
  // out.
  std::string name;
  std::uint8_t kind = 3;
  std::uint8_t sizeCode = 0x02;
};

// Returns exactly one entry per tray in the same order; mapInputs pairs the two lists by index, so
// a branch that added none or two would shift the names that follow.
std::vector<SourceName> sourceNamesOf(const std::vector<Tray>& trays) {
  std::vector<SourceName> out;
  // Looks at the entries given out so far. It captures the list by reference and therefore sees
  // each tray as soon as it is added.
  auto used = [&](std::string_view name) {
    return std::any_of(out.begin(), out.end(), [&](const SourceName& s) { return s.name == name; });
  };
  // Takes the first choice whose name is still free, else the printer's own keyword. The keyword
  // needs no clipping here, since the branches that call this have matched it against short
  // literals.
  auto firstFree = [&](std::initializer_list<SourceName> choices, const std::string& fallback) {
    for (const SourceName& choice : choices)
      if (!used(choice.name)) return choice;
    return SourceName{fallback, 3, 0x02};
  };
  // Earlier trays choose first. For main, tray-1 and tray-2 the result is "Tray 1", then "Tray 2"
  // because "Tray 1" is taken, then "Tray 3" because "Tray 2" is taken. A tray-3 after these finds
  // no free name and stays "tray-3".
  for (const Tray& tray : trays) {
    const std::string& k = tray.keyword;
    if (k == "manual" || k == "by-pass-tray" || k == "bypass-tray")
      out.push_back(firstFree({{"Manual Paper", 1, 0x02}, {"Feeder", 5, 0x50}}, k));
    else if (k == "envelope" || k == "manual-envelope")
      out.push_back(firstFree({{"Manual Envelope", 2, 0x51}}, k));
    else if (k == "main" || k == "tray-1")
      out.push_back(firstFree({{"Tray 1", 3, 0x02}, {"Tray 2", 4, 0x03}}, k));
    else if (k == "tray-2" || k == "alternate" || k == "bottom")
      out.push_back(firstFree({{"Tray 2", 4, 0x03}, {"Tray 3", 4, 0x02}}, k));
    else if (k == "tray-3")
      out.push_back(firstFree({{"Tray 3", 4, 0x02}}, k));
    else if (k == "large-capacity" || k == "side")
      out.push_back(firstFree({{"Feeder", 5, 0x50}, {"Feeder 2", 5, 0x52}}, k));
    else
      out.push_back({clip(k), 3, 0x02});
  }
  return out;
}

// Fills two lists in step: entry i of the description and entry i of the status are the same tray.
// It must run before mapReasons, which marks inputs as empty and takes an input's number for the
// paper-low code.
void mapInputs(ipp_t* response, zosim::DescriptionState& description, zosim::StatusState& status) {
  const std::vector<Tray> trays = inputTraysOf(response);
  const std::vector<SourceName> names = sourceNamesOf(trays);
  // Both lists are rebuilt from this answer; without the clearing, a second mapping into the same
  // state would append the trays again.
  description.inputs.clear();
  status.inputs.clear();
  for (std::size_t i = 0; i < trays.size(); ++i) {
    zosim::SimInputSource source;
    source.kind = names[i].kind;
    source.sizeCode = names[i].sizeCode;
    source.capacity = trays[i].capacity;
    source.name = names[i].name;
    description.inputs.push_back(source);
    zosim::InputSource in;
    // Numbers start at 1. The cast cannot lose anything, because inputTraysOf returns at most
    // kMostTrays (16) trays.
    in.number = static_cast<std::uint8_t>(i + 1);
    // Only a reported 0 means empty. The negative levels (other, unknown, some remains) leave the
    // input usable, since the printer has not said that paper is missing.
    in.state = trays[i].level == 0 ? 0 : 1;  // 0: empty
    in.name = upper(names[i].name);
    status.inputs.push_back(in);
  }
}

// Works like mapInputs for the bins, and must also run before mapReasons, which marks the first
// output as full for output-area-full.
void mapOutputs(ipp_t* response, zosim::DescriptionState& description, zosim::StatusState& status) {
  struct Bin {
    std::string keyword;
    std::uint32_t capacity = 0;
    // Known only from the "remaining" key of printer-output-tray; bins from the fallback list are
    // taken as not full.
    bool full = false;
  };
  std::vector<Bin> bins;
  ipp_attribute_t* attr = find(response, "printer-output-tray");
  const int n = attr == nullptr ? 0 : ippGetCount(attr);
  for (int i = 0; i < n && bins.size() < kMostTrays; ++i) {
    const std::string text = textAt(attr, i);
    Bin bin;
    bin.keyword = keyedValue(text, "name", '=', ';').value_or("");
    // As with the trays, a value without a name is passed over and takes no number.
    if (bin.keyword.empty()) continue;
    bin.capacity = nonNegative(toInt(keyedValue(text, "maxcapacity", '=', ';').value_or("")));
    // Compares an optional with 0: "remaining=0" is full, while a missing key, unreadable text or
    // -2 compares unequal and leaves the bin not full.
    bin.full = toInt(keyedValue(text, "remaining", '=', ';').value_or("")) == 0;
    bins.push_back(std::move(bin));
  }
  // output-bin-supported gives keywords without capacities, and it is read only when no bin with a
  // name was found above.
  if (bins.empty())
    for (const std::string& keyword : texts(response, "output-bin-supported"))
      if (bins.size() < kMostTrays && !keyword.empty()) bins.push_back({keyword, 0, false});
  description.outputs.clear();
  status.outputs.clear();
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const std::string& k = bins[i].keyword;
    // The flag bytes decide the bin's identifier: the first bin is the main output, a
    // face-up bin the rear one, the rest plain bins.
    const std::uint8_t flagsA = i == 0 ? 0x21 : (k == "face-up" ? 0x20 : 0x01);
    // The description keeps the printer's keyword, clipped, while the status entry below carries
    // it in capitals with spaces: "face-up" becomes "FACE UP".
    description.outputs.push_back({1, 1, bins[i].capacity, flagsA, 0x00, clip(k)});
    // State 7 marks a full bin and 1 a normal one; mapReasons writes the same 7. The number fits a
    // byte because there are at most 16 bins.
    status.outputs.push_back({static_cast<std::uint8_t>(i + 1),
                              static_cast<std::uint8_t>(bins[i].full ? 7 : 1), upper(k)});
  }
}

// ---------------------------------------------------------------------------------------
// Device characteristics and code levels

void mapDevice(ipp_t* response, zosim::DescriptionState& description) {
  zosim::SimDeviceCharacteristics& d = description.device;
  // Starts from the defaults so that a text the printer no longer reports does not survive from an
  // earlier answer. The assignments below then set a text only when it is not empty.
  d = {};
  d.byteValue = 1;
  // Resolution: the default, else the highest supported, in dots per inch.
  for (const char* name : {"printer-resolution-default", "printer-resolution-supported"}) {
    ipp_attribute_t* attr = find(response, name);
    // The tag has to be checked because find() returns the attribute whatever its type. On a
    // mismatch the loop goes on to the next attribute name.
    if (attr == nullptr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION) continue;
    int best = 0;
    for (int i = 0; i < ippGetCount(attr); ++i) {
      int y = 0;
      bool perCm = false;
      // Only the horizontal resolution is used; y is there because the call needs a place to write
      // it.
      int x = resolutionAt(attr, i, &y, &perCm);
      // Turns dots per centimetre into dots per inch in whole numbers: 118 * 254 / 100 gives 299.
      // A value whose product would overflow int counts as 0 and so cannot win the maximum.
      if (perCm) x = x > std::numeric_limits<int>::max() / 254 ? 0 : x * 254 / 100;
      best = std::max(best, x);
    }
    // A default resolution that gives 0 does not end the search; the supported list is tried next.
    // The result is capped to what 16 bits hold.
    if (best > 0) {
      d.shortValue = static_cast<std::uint16_t>(std::min(best, 0xFFFF));
      break;
    }
  }
  d.longValue = nonNegative(firstInteger(response, "pages-per-minute"));
  const std::string makeModel = clip(firstText(response, "printer-make-and-model"));
  if (!makeModel.empty()) d.firstText = makeModel;
  // The first firmware version only, the one that codeLevelsOf labels as the engine's.
  const std::string firmware = clip(firstText(response, "printer-firmware-string-version"));
  if (!firmware.empty()) d.codeLevel = firmware;
  const std::string deviceId = firstText(response, "printer-device-id");
  // The device ID is a list of "KEY:value;" items, and makers use different keys for the serial
  // number. "SN" is asked for first and the longer keys only if it is absent. The comparison is
  // exact, so "SN" does not match inside "SERN".
  std::optional<std::string> serial = keyedValue(deviceId, "SN", ':', ';');
  if (!serial) serial = keyedValue(deviceId, "SERN", ':', ';');
  if (!serial) serial = keyedValue(deviceId, "SERIALNUMBER", ':', ';');
  if (serial && !serial->empty()) d.thirdText = clip(*serial);
}

// printer-firmware-name / -string-version pairs as the labelled code-level text. The first
// component is the engine; the others are labelled by what their name says.
std::string codeLevelsOf(ipp_t* response) {
  // The two lists are paired by position. The versions lead: a version without a name still gets a
  // label, and a name without a version is dropped.
  const std::vector<std::string> names = texts(response, "printer-firmware-name");
  const std::vector<std::string> versions = texts(response, "printer-firmware-string-version");
  std::string text;
  for (std::size_t i = 0; i < versions.size() && i < kMostTrays; ++i) {
    std::string name = i < names.size() ? names[i] : std::string();
    // Lowered so that "Front Panel" and "panel" find the same label.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* label = nullptr;
    // The names "main", "Network" with the versions "1.2", "3.4" give "ENG: 1.2 INA: 3.4". The
    // first component is the engine whatever its name says, and a later one that matches no word
    // gets "CONT:".
    if (i == 0)
      label = "ENG:";
    else if (name.find("panel") != std::string::npos)
      label = "PNL:";
    else if (name.find("duplex") != std::string::npos)
      label = "DPX:";
    else if (name.find("net") != std::string::npos)
      label = "INA:";
    else
      label = "CONT:";
    // A label stands once in the text: of several components with the same label the first wins
    // and the others are left out.
    if (text.find(label) != std::string::npos) continue;
    if (!text.empty()) text += ' ';
    text += label;
    text += ' ';
    text += clip(versions[i], 64);
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Supplies

struct SupplyRow {
  // The part that mapPrinterAttributes copies into the status. The other fields serve the mapping
  // of the reasons and end with it.
  zosim::Supply supply;
  std::string type;  // the printer's supply type keyword
  // True for a container that fills up instead of running out. It decides whether a reason marks
  // the row Full or Empty, and a waste reason is matched to such rows only.
  bool receptacle = false;
  // Set only when the low levels can be matched to the supplies by position; without it a low
  // reason cannot pick this row by its level.
  std::optional<int> lowMark;  // the printer's own low level for it (marker-low-levels)
};

// An IPP level (0 to maxcapacity, -1 other, -2 unknown, -3 some remains) as the percent
// byte of the supplies status. A level of a maximum that is not a positive number is
// unknown, 0 included.
std::uint8_t percentOf(int level, int maxCapacity) {
  // The special levels are tested before the capacity, so "other" and "some remains" hold even
  // when the capacity is unknown.
  if (level == -1) return zosim::kSupplyLevelOther;
  if (level == -3) return zosim::kSupplyLevelSomeRemains;
  if (level < 0 || maxCapacity <= 0) return zosim::kSupplyLevelUnknown;
  // 30 of 40 gives 75, and 50 of 40 is held at 100. Fractions are dropped, so 1 of 400 gives 0.
  // The product is formed in long long because level * 100 overflows a 32-bit int above 21474836.
  if (maxCapacity != 100)
    return static_cast<std::uint8_t>(
        std::min<long long>(100, static_cast<long long>(level) * 100 / maxCapacity));
  return static_cast<std::uint8_t>(std::min(level, 100));
}

// The order of the tests matters: a type that speaks of waste must not pass as toner or ink merely
// because it contains that word, so "waste-toner" falls through to the receptacle test. The words
// are matched with their case, and a type that matches nothing, the empty one included, is of the
// other kind.
std::uint8_t supplyKind(std::string_view type) {
  if ((type.find("toner") != std::string_view::npos ||
       type.find("ink") != std::string_view::npos) &&
      type.find("waste") == std::string_view::npos)
    return zosim::kSupplyKindToner;
  if (type == "opc" || type == "developer" || type.find("drum") != std::string_view::npos ||
      type.find("photoConductor") != std::string_view::npos)
    return zosim::kSupplyKindDrum;
  if (type == "fuser") return zosim::kSupplyKindFuser;
  if (type.find("waste") != std::string_view::npos) return zosim::kSupplyKindReceptacle;
  return zosim::kSupplyKindOther;
}

// A type keyword in words: "wasteToner" gives "waste toner".
std::string roleOf(std::string_view type) {
  // A capital starts a new word except at the very beginning, and control characters are dropped.
  // Bytes above 0x7F are kept; the cast makes them compare as large and not as negative values.
  std::string role;
  for (char c : type) {
    if (c >= 'A' && c <= 'Z') {
      if (!role.empty()) role += ' ';
      role += static_cast<char>(c - 'A' + 'a');
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      role += c;
    }
  }
  return clip(role, 32);
}

// Builds at most four rows from printer-supply, or from the marker attributes when there is no
// such value. The conditions are not set here: raiseSupplyReason fills them in later through
// mapReasons.
std::vector<SupplyRow> suppliesOf(ipp_t* response) {
  std::vector<SupplyRow> rows;
  ipp_attribute_t* supply = find(response, "printer-supply");
  const std::vector<std::string> descriptions = texts(response, "printer-supply-description");
  const std::vector<std::string> names = texts(response, "marker-names");
  ipp_attribute_t* lowLevels = find(response, "marker-low-levels");
  // Stays 0 when the attribute is missing or holds no integers, so lowMarkAt does not read from
  // it.
  const int lowCount = isIntegerTag(lowLevels) ? ippGetCount(lowLevels) : 0;
  // A marker's own low level, by its position: the marker attributes list the printer's
  // markers in one order.
  auto lowMarkAt = [&](int i, int rowsListed) -> std::optional<int> {
    // The positions can be trusted only when both lists are equally long: with four supplies and
    // three low levels nobody can tell which supply has none, so no row gets a mark.
    if (lowCount != rowsListed || i >= lowCount) return std::nullopt;
    return ippGetInteger(lowLevels, i);
  };
  // The panel's name: the description, else the marker's name, else the type in words.
  auto panelName = [&](std::size_t i, std::string_view type) {
    // A description of nothing but spaces counts as missing, here and for the marker's name,
    // because the panel would show a blank name.
    std::string name = i < descriptions.size() ? descriptions[i] : std::string();
    if (name.find_first_not_of(' ') == std::string::npos && i < names.size()) name = names[i];
    if (name.find_first_not_of(' ') == std::string::npos) name = roleOf(type);
    return upper(clip(name, 32));
  };
  const int n = supply == nullptr ? 0 : ippGetCount(supply);
  // Each value makes a row, even one without readable keys. The place in the list therefore equals
  // the row's number, on which the group index of an alert relies in raiseSupplyReason; skipping a
  // value here would make alerts mark the wrong supply.
  for (int i = 0; i < n && rows.size() < kMostSupplies; ++i) {
    const std::string text = textAt(supply, i);
    const std::string type = keyedValue(text, "type", '=', ';').value_or("");
    const std::string klass = keyedValue(text, "class", '=', ';').value_or("");
    // Without a level the supply is unknown (-2) and not empty.
    const int level = toInt(keyedValue(text, "level", '=', ';').value_or("")).value_or(-2);
    // Without a maximum the level is taken as a percentage already, hence 100. A maximum that is
    // given as negative stays negative and makes percentOf answer unknown.
    const int most = toInt(keyedValue(text, "maxcapacity", '=', ';').value_or("")).value_or(100);
    SupplyRow row;
    row.type = type;
    // The class decides when the printer gives one; the type is consulted only when it is missing.
    row.receptacle = klass == "receptacleThatIsFilled" ||
                     (klass.empty() && supplyKind(type) == zosim::kSupplyKindReceptacle);
    row.lowMark = lowMarkAt(i, n);
    row.supply.number = static_cast<std::uint8_t>(rows.size() + 1);
    // A receptacle by its class keeps that kind even if its type names a toner, so that kind and
    // flag do not contradict each other.
    row.supply.kind = row.receptacle ? zosim::kSupplyKindReceptacle : supplyKind(type);
    // A receptacle's level says how full it is; it stays as the printer gave it.
    row.supply.level = percentOf(level, most);
    row.supply.role = roleOf(type);
    row.supply.name = panelName(static_cast<std::size_t>(i), type);
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    // marker-levels / marker-names / marker-types, the older form.
    ipp_attribute_t* levels = find(response, "marker-levels");
    const std::vector<std::string> types = texts(response, "marker-types");
    // Counts only when the levels are integers, so ippGetInteger below reads real values.
    const int m = isIntegerTag(levels) ? ippGetCount(levels) : 0;
    for (int i = 0; i < m && rows.size() < kMostSupplies; ++i) {
      const auto index = static_cast<std::size_t>(i);
      const std::string type = index < types.size() ? types[index] : std::string();
      SupplyRow row;
      row.type = type;
      // This form has no class, so the type alone tells whether the row is a receptacle.
      row.receptacle = supplyKind(type) == zosim::kSupplyKindReceptacle;
      row.lowMark = lowMarkAt(i, m);
      row.supply.number = static_cast<std::uint8_t>(rows.size() + 1);
      row.supply.kind = supplyKind(type);
      // marker-levels are percentages, so the maximum is 100; the negative special levels go
      // through percentOf as they do above.
      row.supply.level = percentOf(ippGetInteger(levels, i), 100);
      row.supply.role = roleOf(type);
      row.supply.name = upper(
          clip(index < names.size() && !names[index].empty() ? names[index] : roleOf(type), 32));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// ---------------------------------------------------------------------------------------
// Conditions

struct ReasonRow {
  // The keyword without its severity suffix, as parseReason returns it.
  std::string_view keyword;
  AlertCategory category;
  AlertCode code;
  std::uint8_t jamKind;
  // Copied to the condition's waitsForOperator.
  bool waits;
  std::string_view panel;
};

// The reasons that raise a condition of their own. The supply, media-empty/-low and
// output-area-full reasons act on the supplies, inputs and bins instead (see mapReasons).
constexpr std::array<ReasonRow, 14> kReasonRows = {{
    {"media-jam", AlertCategory::PaperJam, {0x03, 0x01, 0x01}, 1, false, "PAPER JAM"},
    {"cover-open", AlertCategory::OperatorIntervention, {0x03, 0x01, 0x01}, 0, false, "COVER OPEN"},
    {"door-open", AlertCategory::OperatorIntervention, {0x03, 0x01, 0xFF}, 0, false, "DOOR OPEN"},
    {"interlock-open",
     AlertCategory::OperatorIntervention,
     {0x03, 0x02, 0xFF},
     0,
     false,
     "INTERLOCK OPEN"},
    {"input-tray-missing",
     AlertCategory::OperatorIntervention,
     {0x03, 0x03, 0xFF},
     0,
     false,
     "INPUT TRAY MISSING"},
    {"output-tray-missing",
     AlertCategory::OperatorIntervention,
     {0x03, 0x04, 0xFF},
     0,
     false,
     "OUTPUT TRAY MISSING"},
    {"media-needed",
     AlertCategory::OperatorIntervention,
     {0x04, 0xFF, 0x02},
     0,
     true,
     "LOAD MEDIA"},
    {"paused", AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x01}, 0, true, "PAUSED"},
    {"offline", AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x03}, 0, false, "OFFLINE"},
    {"shutdown", AlertCategory::OperatorIntervention, {0x04, 0xFF, 0x04}, 0, false, "SHUT DOWN"},
    {"fuser-over-temp",
     AlertCategory::ServiceRequest,
     {0x03, 0xFF, 0x01},
     0,
     false,
     "SERVICE FUSER HOT"},
    {"fuser-under-temp",
     AlertCategory::ServiceRequest,
     {0x03, 0xFF, 0x02},
     0,
     false,
     "SERVICE FUSER COLD"},
    {"output-area-almost-full",
     AlertCategory::Warning,
     {0x02, 0x01, 0x01},
     0,
     false,
     "OUTPUT ALMOST FULL"},
    {"spool-area-full", AlertCategory::Warning, {0x02, 0x02, 0x01}, 0, false, "SPOOL AREA FULL"},
}};

// Any other reason of error or warning severity: a warning of its own code 02 nn FF, so
// that two different reasons never merge (nn counts them).
constexpr std::uint8_t kOtherWarningC0 = 0x02;

// Returns a pointer into the constant table, which stays valid for the whole run, or null for a
// reason without a row. Null is an ordinary answer: mapReasons then looks at the severity.
const ReasonRow* rowOf(std::string_view keyword) {
  for (const ReasonRow& row : kReasonRows)
    if (row.keyword == keyword) return &row;
  return nullptr;
}

// Expects the keyword without its suffix. A keyword added here also has to fit the prefix and
// suffix tests of raiseSupplyReason, which work out its sort and its severity from the spelling.
bool isSupplyReason(std::string_view k) {
  return k == "toner-low" || k == "toner-empty" || k == "marker-supply-low" ||
         k == "marker-supply-empty" || k == "marker-waste-almost-full" ||
         k == "marker-waste-full" || k == "marker-ink-almost-empty" || k == "developer-low" ||
         k == "developer-empty" || k == "opc-near-eol" || k == "opc-life-over";
}

// Raises the condition of a supply reason on the supplies it speaks of: those of its sort
// (a receptacle for the waste reasons, a toner for toner-*, a developer, a photoconductor,
// any consumable for marker-supply-*). With one supply of that sort, that one; with several,
// those at or under their own low mark (for a low reason) or at 0 (for a used-up one).
// A printer-alert of the supplies group names its supply by its group index, which comes
// first. When the data cannot tell, it is a condition of no particular supply.
void raiseSupplyReason(std::string_view k, std::vector<SupplyRow>& rows,
                       const std::vector<std::size_t>& alerted, zosim::StatusState& status) {
  const bool waste = k.starts_with("marker-waste");
  // "marker-waste-almost-full" also ends in "-full" and "marker-ink-almost-empty" in "-empty";
  // without this test both would count as used up instead of nearly so.
  const bool almost = k.find("almost-") != std::string_view::npos;
  const bool used =
      !almost && (k.ends_with("-empty") || k.ends_with("-full") || k == "opc-life-over");
  // Receptacles are set apart first, so a waste toner box is not marked by toner-low. The
  // developer is excluded from the opc reasons because supplyKind gives it the same kind as a
  // drum. What is left, marker-supply-* and marker-ink-*, fits each consumable.
  auto ofSort = [&](const SupplyRow& row) {
    if (waste) return row.receptacle;
    if (row.receptacle) return false;
    if (k.starts_with("toner")) return row.type.find("toner") != std::string::npos;
    if (k.starts_with("developer")) return row.type == "developer";
    if (k.starts_with("opc"))
      return row.supply.kind == zosim::kSupplyKindDrum && row.type != "developer";
    return true;
  };
  // Holds pointers into rows, so rows must not grow or shrink until the function returns.
  std::vector<SupplyRow*> sort;
  for (SupplyRow& row : rows)
    if (ofSort(row)) sort.push_back(&row);
  std::vector<SupplyRow*> named;
  // A printer-alert that names the supply (by its index in printer-supply) tells at once.
  for (std::size_t index : alerted)
    if (index >= 1 && index <= rows.size()) named.push_back(&rows[index - 1]);
  // The only supply of its sort is marked whatever its level says: the printer's reason counts for
  // more than a level that may be unknown or out of step.
  if (named.empty() && sort.size() == 1) {
    named = sort;
  } else if (named.empty() && !waste) {
    // For toner-low with the levels 8 and 40 and a low mark of 10 for both, the first alone is
    // marked; for toner-empty neither is, as neither is at 0. Levels that are special codes are
    // passed over, and so is a negative low mark, which is no number to compare with.
    for (SupplyRow* row : sort) {
      const std::uint8_t level = row->supply.level;
      if (!zosim::isPercentLevel(level)) continue;
      if (used ? level == 0 : row->lowMark && *row->lowMark >= 0 && level <= *row->lowMark)
        named.push_back(row);
    }
  }
  using zosim::SupplyCondition;
  auto mark = [&](SupplyCondition& condition, bool receptacle) {
    // The same reason reads differently by the row: a used-up receptacle is Full, a used-up
    // consumable Empty.
    const SupplyCondition next = receptacle
                                     ? (used ? SupplyCondition::Full : SupplyCondition::NearlyFull)
                                     : (used ? SupplyCondition::Empty : SupplyCondition::Low);
    // A used-up condition replaces a milder one, but a low reason does not weaken what is already
    // set. The result is thus Empty whether toner-low comes before or after toner-empty.
    if (condition == SupplyCondition::None || used) condition = next;
  };
  // No row could be picked, for instance with two toners that report no levels, or with no
  // supplies at all. The condition is kept for the printer as a whole; mapReasons later turns a
  // Full here into a waste condition.
  if (named.empty()) {
    mark(status.otherSupplyCondition, waste);
    return;
  }
  for (SupplyRow* row : named) mark(row->supply.condition, row->receptacle);
}

// printer-alert codes (the Printer MIB's alert code names) that speak of a condition, and the
// printer-state-reasons keyword that stands for each. Codes of changes (coverClosed,
// powerUp, inputMediaSizeChange, ...) raise nothing.
struct AlertCodeRow {
  // Compared exactly, with its case, as the alert's code= value gives it.
  std::string_view code;
  std::string_view reason;
};
// Several codes may share a reason, such as the two waste receptacles; reasonsOf then reports it
// once. Each reason named here should be one that mapReasons handles, else it ends up as a warning
// with a counted code.
constexpr AlertCodeRow kAlertCodes[] = {
    {"jam", "media-jam"},
    {"coverOpen", "cover-open"},
    {"doorOpen", "door-open"},
    {"interlockOpen", "interlock-open"},
    {"inputMediaTrayMissing", "input-tray-missing"},
    {"inputMediaSupplyLow", "media-low"},
    {"inputMediaSupplyEmpty", "media-empty"},
    {"inputMediaChangeRequest", "media-needed"},
    {"inputManualInputRequest", "media-needed"},
    {"outputMediaTrayMissing", "output-tray-missing"},
    {"outputMediaTrayAlmostFull", "output-area-almost-full"},
    {"outputMediaTrayFull", "output-area-full"},
    {"markerFuserUnderTemperature", "fuser-under-temp"},
    {"markerFuserOverTemperature", "fuser-over-temp"},
    {"markerTonerEmpty", "toner-empty"},
    {"markerTonerAlmostEmpty", "toner-low"},
    {"markerInkEmpty", "marker-supply-empty"},
    {"markerInkAlmostEmpty", "marker-supply-low"},
    {"markerWasteTonerReceptacleAlmostFull", "marker-waste-almost-full"},
    {"markerWasteInkReceptacleAlmostFull", "marker-waste-almost-full"},
    {"markerWasteTonerReceptacleFull", "marker-waste-full"},
    {"markerWasteInkReceptacleFull", "marker-waste-full"},
    {"markerOpcLifeAlmostOver", "opc-near-eol"},
    {"markerOpcLifeOver", "opc-life-over"},
    {"markerDeveloperAlmostEmpty", "developer-low"},
    {"markerDeveloperEmpty", "developer-empty"},
    {"subunitOffline", "offline"},
};

// The reasons to map: printer-state-reasons, then each printer-alert whose code names a
// condition that those reasons do not already give. An alert's severity gives the suffix:
// critical an error, warning a warning, none the bare keyword, anything else a report; a
// binary change event (warningBinaryChangeEvent) says that something changed, not that it
// lasts.
// The supplies (1-based, by their place in printer-supply) that printer-alert values of
// the supplies or marker group name for each reason keyword, by their groupindex.
std::vector<std::pair<std::string, std::size_t>> alertedSupplies(ipp_t* response) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const std::string& alert : texts(response, "printer-alert")) {
    const std::optional<std::string> code = keyedValue(alert, "code", '=', ';');
    const std::string group = keyedValue(alert, "group", '=', ';').value_or("");
    // The group index counts supplies only in these groups; in another group the same number would
    // mean a tray or a bin.
    if (!code || (group != "markerSupplies" && group != "markerSupply")) continue;
    const auto row = std::find_if(std::begin(kAlertCodes), std::end(kAlertCodes),
                                  [&](const AlertCodeRow& r) { return r.code == *code; });
    // "code=markerTonerEmpty;group=markerSupplies;groupindex=2" gives the pair ("toner-empty", 2),
    // and raiseSupplyReason marks the second row. The lower bound is checked below, the upper one
    // there, where the number of rows is known.
    const std::optional<int> index = toInt(keyedValue(alert, "groupindex", '=', ';').value_or(""));
    if (row == std::end(kAlertCodes) || !index || *index < 1) continue;
    // The severity plays no part here: a pair has an effect only if reasonsOf also yields its
    // keyword.
    out.emplace_back(std::string(row->reason), static_cast<std::size_t>(*index));
  }
  return out;
}

std::vector<std::string> reasonsOf(ipp_t* response) {
  std::vector<std::string> reasons = texts(response, "printer-state-reasons");
  // The reasons without their suffixes, kept for the comparison alone: "toner-low-warning" from
  // the printer must suppress "toner-low" from an alert.
  std::vector<std::string> keywords;
  for (const std::string& r : reasons) keywords.push_back(parseReason(r).keyword);
  for (const std::string& alert : texts(response, "printer-alert")) {
    const std::optional<std::string> code = keyedValue(alert, "code", '=', ';');
    if (!code) continue;
    const auto row = std::find_if(std::begin(kAlertCodes), std::end(kAlertCodes),
                                  [&](const AlertCodeRow& r) { return r.code == *code; });
    if (row == std::end(kAlertCodes)) continue;
    const std::string severity = keyedValue(alert, "severity", '=', ';').value_or("");
    if (severity == "warningBinaryChangeEvent") continue;
    const std::string keyword(row->reason);
    // The printer's own reason wins over the alert, its severity included. The keyword is then
    // recorded, so two alerts of one code add a single reason.
    if (std::find(keywords.begin(), keywords.end(), keyword) != keywords.end()) continue;
    keywords.push_back(keyword);
    // A "jam" alert of severity critical becomes "media-jam-error". Without a severity the bare
    // keyword is added, which parseReason reads as an error.
    reasons.push_back(keyword + (severity.empty()         ? ""
                                 : severity == "critical" ? "-error"
                                 : severity == "warning"  ? "-warning"
                                                          : "-report"));
  }
  return reasons;
}

void mapReasons(ipp_t* response, zosim::StatusState& status, std::vector<SupplyRow>& supplies,
                const std::string& stateMessage) {
  // Gives each reason outside the table its own middle code byte, from 1 on, within one mapping.
  std::uint8_t others = 0;
  const std::vector<std::pair<std::string, std::size_t>> alerted = alertedSupplies(response);
  // Row 2 of the panel shows the printer's own message (see statusPanelMessage).
  status.stateMessage = stateMessage;
  // Takes the condition by value and moves it on; a condition must be complete before it is passed
  // here.
  auto raise = [&](Condition c) { zosim::raiseCondition(status, std::move(c)); };
  for (const std::string& reason : reasonsOf(response)) {
    const ParsedReason parsed = parseReason(reason);
    const std::string& k = parsed.keyword;
    if (k.empty() || k == "none") continue;
    if (isSupplyReason(k)) {
      // Collects the indexes for this keyword only; an empty list makes raiseSupplyReason fall
      // back to the sort and the levels.
      std::vector<std::size_t> named;
      for (const auto& [keyword, index] : alerted)
        if (keyword == k) named.push_back(index);
      raiseSupplyReason(k, supplies, named, status);
      continue;
    }
    if (k == "media-empty") {
      // Paper out: an input without paper, never a jam. The tray that reports level 0 is
      // already empty; otherwise the first input is.
      if (std::none_of(status.inputs.begin(), status.inputs.end(),
                       [](const zosim::InputSource& in) { return in.state == 0; })) {
        // Without any input there is nothing to mark, so one is made up. It appears in the status
        // alone; the description keeps listing no inputs.
        if (status.inputs.empty()) status.inputs.push_back({1, 1, false, true, "TRAY 1"});
        status.inputs.front().state = 0;
      }
      continue;
    }
    if (k == "media-low") {
      // The number of the first input becomes part of the code, with 1 standing in when there is
      // none.
      const std::uint8_t number = status.inputs.empty() ? 1 : status.inputs.front().number;
      Condition c;
      c.category = AlertCategory::Warning;
      c.code = {0x01, number, 0x01};
      c.flagged = true;
      c.panelText = "PAPER LOW";
      raise(std::move(c));
      continue;
    }
    if (k == "output-area-full") {
      // As for the paper, a bin is made up in the status when the printer named none, so that the
      // full state has a place to go.
      if (status.outputs.empty()) status.outputs.push_back({1, 1, "OUTPUT"});
      status.outputs.front().state = 7;
      continue;
    }
    // Four outcomes follow: "media-jam-warning" keeps its row and stays a jam; "media-jam-report"
    // becomes a warning with a counted code; an unknown reason such as "foo-warning" or a bare
    // "foo" does too; "foo-report" is dropped. A row that is itself a warning, like
    // spool-area-full, keeps its code even for a report.
    const ReasonRow* row = rowOf(k);
    Condition c;
    // An error or a warning keeps the row's category (a printer that goes on printing
    // reports a jam as media-jam-warning); a report is information: a warning.
    if (row != nullptr &&
        (parsed.severity != ReasonSeverity::Report || row->category == AlertCategory::Warning)) {
      c.category = row->category;
      c.code = row->code;
      c.jamKind = row->jamKind;
      c.waitsForOperator = row->waits;
      c.panelText = std::string(row->panel);
      c.flagged = row->category == AlertCategory::Warning;
    } else if (row != nullptr || parsed.severity != ReasonSeverity::Report) {
      // A reported stopping reason, or one this table lacks: a warning.
      c.category = AlertCategory::Warning;
      c.code = {kOtherWarningC0, static_cast<std::uint8_t>(++others), 0xFF};
      c.flagged = true;
      // An unlisted reason has no panel text of its own, so its keyword is shown in capitals, cut
      // to two panel widths.
      c.panelText = clip(upper(k), 2 * zosim::kPanelColumns);
    } else {
      continue;  // a report of something this table does not know: information only
    }
    raise(std::move(c));
  }
  // A stopped printer without a reason that says why waits for the operator.
  if (firstInteger(response, "printer-state") == IPP_PSTATE_STOPPED && status.conditions.empty()) {
    // Empty paper, full bins and supply reasons change the inputs, outputs and supplies and not
    // the condition list, so a stopped printer with nothing but those reasons gets this condition
    // as well. The code is the one of the "paused" row.
    Condition c;
    c.category = AlertCategory::OperatorIntervention;
    c.code = {0x04, 0xFF, 0x01};
    c.waitsForOperator = true;
    c.panelText = "STOPPED";
    raise(std::move(c));
  }
  // A full receptacle stops the printer until someone empties it (also one that the
  // printer does not name).
  if (status.otherSupplyCondition == zosim::SupplyCondition::Full) {
    // These checks have to follow the loop over the reasons, since that loop sets the supply
    // conditions they read.
    Condition c;
    c.category = AlertCategory::OperatorIntervention;
    c.code = {0x08, 0x04, 0xFF};
    c.panelText = "WASTE FULL";
    raise(std::move(c));
  }
  for (const SupplyRow& row : supplies)
    if (row.receptacle && row.supply.condition == zosim::SupplyCondition::Full) {
      Condition c;
      c.category = AlertCategory::OperatorIntervention;
      c.code = {0x08, 0x04, 0xFF};
      // Uses the receptacle's own name; the condition above has a fixed text because no row is
      // known there.
      c.panelText = zosim::panelLine(row.supply.name, "FULL", "WASTE");
      raise(std::move(c));
    }
}

}  // namespace

ParsedReason parseReason(std::string_view reason) {
  struct Suffix {
    std::string_view text;
    ReasonSeverity severity;
  };
  static constexpr std::array<Suffix, 3> kSuffixes = {{{"-error", ReasonSeverity::Error},
                                                       {"-warning", ReasonSeverity::Warning},
                                                       {"-report", ReasonSeverity::Report}}};
  // "toner-low-warning" gives "toner-low" and Warning. The size test demands something before the
  // suffix, so a bare "-error" stays a keyword and the result is not empty. One suffix at most is
  // removed.
  for (const Suffix& s : kSuffixes)
    if (reason.size() > s.text.size() && reason.ends_with(s.text))
      return {std::string(reason.substr(0, reason.size() - s.text.size())), s.severity};
  // Without a suffix the reason counts as an error, the most serious reading.
  return {std::string(reason), ReasonSeverity::Error};
}

std::optional<std::string> keyedValue(std::string_view text, std::string_view key, char assign,
                                      char separator) {
  std::size_t start = 0;
  // The comparison is <= so that an empty text, or the place after a trailing separator, is still
  // handled as one empty item, which then ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    // Spaces in front of an item are removed, so "MFG:X; SN:5" finds "SN"; spaces before the
    // assign character or after the value stay.
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // Splits at the first assign character, so the value may contain more of them. The first item
    // with the key wins, and a key with nothing behind it gives an empty string, not nullopt.
    const std::size_t eq = item.find(assign);
    if (eq != std::string_view::npos && item.substr(0, eq) == key)
      return std::string(item.substr(eq + 1));
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

int resolutionAt(ipp_attribute_t* attr, int i, int* y, bool* perCm) {
  // The unit comes from the printer and may be a number that ipp_res_t does not name; reading such
  // a value as the enum is not valid in C++. The call writes into plain bytes instead, and these
  // are copied into an int. The zeros make a call that writes nothing come out as not per
  // centimetre.
  alignas(ipp_res_t) unsigned char units[sizeof(ipp_res_t)] = {};
  const int x = ippGetResolution(attr, i, y, reinterpret_cast<ipp_res_t*>(units));
  int raw = 0;
  // Guards the copy below, which would read or leave out bytes if the enum were not as large as an
  // int.
  static_assert(sizeof raw == sizeof units);
  std::memcpy(&raw, units, sizeof raw);
  *perCm = raw == IPP_RES_PER_CM;
  return x;
}

std::string ippVersionOf(ipp_t* response) {
  // The floor: a printer that lists nothing, or only "1.0", is shown as 1.1. The versions are
  // compared as text, so "1.0", "2.0", "1.1" gives "2.0". Entries of more than eight bytes are
  // ignored.
  std::string best = "1.1";
  for (const std::string& v : texts(response, "ipp-versions-supported"))
    if (v.size() <= 8 && v > best) best = v;
  return best;
}

std::array<zosim::CounterInfo, 4> counterInfoOf(const PrinterCounters& c) {
  // The entries stand in the order of status.pageCounts as mapPrinterAttributes fills it:
  // impressions, impressions since the reset, sheets, jobs. Change both together. With present
  // false the printer gave no counts of its own, so the sources name its jobs instead.
  if (!c.present)  // counted from the printer's jobs (Get-Jobs)
    return {{{true, "job-impressions-completed of the printer's jobs", "impressions"},
             {true, "job-impressions-completed since the host count was reset", "impressions"},
             {true, "job-media-sheets-completed of the printer's jobs", "sheets"},
             {true, "completed jobs of the printer's jobs", "jobs"}}};
  return {{{c.hasImpressions, "printer-impressions-completed", "impressions"},
           {c.hasImpressions, "printer-impressions-completed since the host count was reset",
            "impressions"},
           {c.hasSheets, "printer-media-sheets-completed", "sheets"},
           {c.hasJobs, "printer-jobs-completed", "jobs"}}};
}

PrinterCounters countersOf(ipp_t* response) {
  PrinterCounters counters;
  // The flags keep a real 0 apart from a missing count, which nonNegative below also turns into 0.
  counters.hasImpressions = firstInteger(response, "printer-impressions-completed").has_value();
  counters.hasSheets = firstInteger(response, "printer-media-sheets-completed").has_value();
  counters.hasJobs = firstInteger(response, "printer-jobs-completed").has_value();
  counters.impressions = nonNegative(firstInteger(response, "printer-impressions-completed"));
  counters.sheets = nonNegative(firstInteger(response, "printer-media-sheets-completed"));
  counters.jobs = nonNegative(firstInteger(response, "printer-jobs-completed"));
  // One of the three attributes is enough; the flags tell which.
  counters.present = firstInteger(response, "printer-impressions-completed") ||
                     firstInteger(response, "printer-media-sheets-completed") ||
                     firstInteger(response, "printer-jobs-completed");
  return counters;
}

PrinterCounters countersOfJobs(const std::vector<JobRecord>& jobs) {
  PrinterCounters counters;
  // Present even for an empty list, since no jobs is a valid count of 0.
  counters.present = true;
  for (const JobRecord& job : jobs) {
    counters.impressions += job.impressions;
    counters.sheets += job.sheets;
    // Impressions and sheets are summed over all the jobs, as a cancelled job has used paper too,
    // but only completed ones are counted as jobs.
    if (job.state == IPP_JSTATE_COMPLETED) ++counters.jobs;
  }
  return counters;
}

bool mapPrinterAttributes(ipp_t* response, std::uint32_t hostBase, zosim::PrinterState& state,
                          std::string* missing) {
  // The one attribute the mapping insists on. The check comes before the first write, so on false
  // the state is as the caller passed it.
  if (response == nullptr || !firstInteger(response, "printer-state")) {
    if (missing != nullptr) *missing = "printer-state";
    return false;
  }
  mapCore(response, state.core);

  zosim::DescriptionState& description = state.description;
  zosim::StatusState& status = state.status;
  // The reasons add to these fields instead of replacing them, so what an earlier answer raised
  // has to go first; otherwise a jam would outlast its removal.
  status.conditions.clear();
  status.otherSupplyCondition = zosim::SupplyCondition::None;
  status.scenario.clear();
  status.timelinePhase = -1;
  mapInputs(response, description, status);
  mapOutputs(response, description, status);
  description.storage.clear();
  mapDevice(response, description);
  description.codeLevels = codeLevelsOf(response);

  // The rows stay local until the reasons are mapped: mapReasons sets their conditions and also
  // needs the inputs and outputs made above.
  std::vector<SupplyRow> supplies = suppliesOf(response);
  mapReasons(response, status, supplies, clip(firstText(response, "printer-state-message"), 40));
  // Copied only now, after mapReasons, so that the supplies carry their conditions.
  status.supplies.clear();
  for (const SupplyRow& row : supplies) status.supplies.push_back(row.supply);

  const PrinterCounters counters = countersOf(response);
  // The second count runs from the host's last reset: 1200 impressions with a base of 1000 give
  // 200. If the printer's count is below the base, it is 0, because the unsigned subtraction would
  // wrap to a huge number.
  status.pageCounts = {counters.impressions,
                       counters.impressions >= hostBase ? counters.impressions - hostBase : 0,
                       counters.sheets, counters.jobs};
  status.counters = counterInfoOf(counters);
  state.reportedDescription = describePrinterAttributes(response);
  // The conditions that the printer's reasons and alerts raised, beside the supplies that the
  // alert lists number (the first four).
  for (std::size_t k = 0;
       k < status.supplies.size() && k < state.reportedDescription->supplies.size(); ++k)
    state.reportedDescription->supplies[k].state =
        static_cast<zo::SupplyState>(status.supplies[k].condition);
  // Idle and processing printers are online. The attribute is known to exist from the check at the
  // top.
  state.panel.online = firstInteger(response, "printer-state") != IPP_PSTATE_STOPPED;
  state.panel.menuOpen = false;
  return true;
}

std::vector<JobRecord> jobsOf(ipp_t* response) {
  std::vector<JobRecord> jobs;
  if (response == nullptr) return jobs;
  // Collects the attributes of one job until its group ends.
  JobRecord job;
  bool inJob = false;
  // Stores the job under way if it has an id and there is room, and clears it in either case, so
  // that no value carries over into the next job.
  auto flush = [&] {
    if (inJob && job.id != 0 && jobs.size() < kMostJobs) jobs.push_back(job);
    job = JobRecord{};
    inJob = false;
  };
  // The loop uses the response's own position, which ippFindAttribute moves as well; do not call
  // find() or its helpers on this response inside the loop.
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    // CUPS marks the border between two groups with an attribute without a name, and this is how
    // two jobs in a row are told apart.
    if (name == nullptr) {  // a group separator
      flush();
      continue;
    }
    // Passes over the other groups, such as the operation attributes at the start.
    if (ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
    inJob = true;
    const std::string_view n(name);
    auto integer = [&] {
      // A value of the wrong type, a missing one or a negative one gives 0; for job-id this means
      // that flush drops the job.
      return isIntegerTag(attr) && ippGetCount(attr) > 0 ? nonNegative(ippGetInteger(attr, 0)) : 0;
    };
    if (n == "job-id")
      job.id = integer();
    else if (n == "job-name")
      job.name = clip(textAt(attr, 0), 64);
    else if (n == "job-originating-user-name")
      job.user = clip(textAt(attr, 0), 64);
    else if (n == "job-state")
      job.state = integer();
    else if (n == "job-impressions-completed")
      job.impressions = integer();
    else if (n == "job-media-sheets-completed")
      job.sheets = integer();
    else if (n == "job-k-octets")
      job.kOctets = integer();
  }
  // No separator has to follow the last group, so its job is stored here.
  flush();
  return jobs;
}

void mapJobs(const std::vector<JobRecord>& jobs, std::string_view host, std::string_view queue,
             zosim::StatusState& status) {
  // Items are "KEY:value;": a ';' inside a value would split it.
  auto item = [](std::string_view key, std::string value) {
    // Changes the copy alone; the name in secondText below keeps its semicolons.
    std::replace(value.begin(), value.end(), ';', ',');
    return std::string(key) + value + ";";
  };
  // The list is replaced, not extended: jobs that the printer no longer lists disappear.
  status.jobs.clear();
  for (const JobRecord& job : jobs) {
    zosim::JobStatistics stats;
    stats.alertRef = job.id;
    // Capped before the cast, since a larger number would otherwise lose its high bits and look
    // like another state.
    stats.headerByte = static_cast<std::uint8_t>(std::min<std::uint32_t>(job.state, 0xFF));
    stats.entries.push_back({job.impressions, job.sheets, job.kOctets});
    // A job 7 in state 9, named "a;b", from the user guest on host h1 and queue q1 gives
    // "HT:h1;UR:guest;JN:a,b;QU:q1;ID:7;ST:9;". The text is clipped as a whole, so with a very
    // long host or queue the items at the end are cut first.
    stats.userData =
        clip(item("HT:", std::string(host)) + item("UR:", job.user) + item("JN:", job.name) +
             item("QU:", std::string(queue)) + item("ID:", std::to_string(job.id)) +
             item("ST:", std::to_string(job.state)));
    stats.secondText = job.name;
    zosim::addJobStatistics(status, std::move(stats));
  }
}

}  // namespace zoipp
