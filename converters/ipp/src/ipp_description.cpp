// The description extension from a printer's IPP attributes: every supply, input tray and
// output tray by the printer's own names, its counters, alert texts, firmware and identity.
// The README's "Description extension" table gives the attributes field by field.

#include <charconv>
#include <climits>
#include <printersim/description_extension.hpp>

#include "ipp_mapping.hpp"

namespace zoipp {

namespace {

// Gives one entry per value, empty ones included, so that index i still means the same supply,
// tray or alert in lists read from sibling attributes. An absent attribute gives an empty list.
std::vector<std::string> texts(ipp_t* response, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* attr = find(response, name);
  const int n = attr == nullptr ? 0 : ippGetCount(attr);
  for (int i = 0; i < n; ++i) out.push_back(textAt(attr, i));
  return out;
}

// Keeps the printer's order, as texts() does. An attribute of another value type counts as absent.
std::vector<std::optional<int>> integers(ipp_t* response, const char* name) {
  std::vector<std::optional<int>> out;
  ipp_attribute_t* attr = find(response, name);
  // An absent attribute takes IPP_TAG_ZERO and so leaves at the check below; the loop never runs
  // on a null attribute.
  const ipp_tag_t tag = attr == nullptr ? IPP_TAG_ZERO : ippGetValueTag(attr);
  if (tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) return out;
  for (int i = 0; i < ippGetCount(attr); ++i) out.push_back(ippGetInteger(attr, i));
  return out;
}

std::optional<int> firstInteger(ipp_t* response, const char* name) {
  const auto values = integers(response, name);
  return values.empty() ? std::nullopt : values.front();
}

// Accepts a whole decimal number only: "40" and "-3" parse, while "", "+5", "40%" and a number too
// large for int give nullopt.
std::optional<int> toInt(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit and still reports success, so the end
  // pointer must be compared too; without that, "40%" would pass as 40.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An IPP level or capacity: 0 or more, unknown for -1 (other), -2 (unknown), -3 (some
// remains) and anything absent.
std::optional<std::int32_t> amountOf(std::optional<int> value) {
  if (!value || *value < 0) return std::nullopt;
  return *value;
}

// A missing key and a value that is not a number come out alike, as nullopt. Negative numbers pass
// through, since callers need to tell -3 from the rest.
std::optional<int> keyedInt(const std::string& text, std::string_view key) {
  const auto value = keyedValue(text, key, '=', ';');
  return value ? toInt(*value) : std::nullopt;
}

// A supply type keyword ("tonerCartridge", "wasteInk") as a kind word.
std::string kindOfType(std::string_view type) {
  // The search is case-sensitive, hence the two spellings of waste below.
  auto has = [&](std::string_view part) { return type.find(part) != std::string_view::npos; };
  // Must stay ahead of the toner and ink tests: "waste-toner" contains both words and has to come
  // out as waste.
  if (has("waste") || has("Waste")) return "waste";
  if (has("toner")) return "toner";
  if (has("ink")) return "ink";
  if (type == "opc" || has("drum") || has("photoConductor")) return "drum";
  if (type == "developer") return "developer";
  if (has("fuser")) return "fuser";
  if (has("staple") || type == "stitchingWire") return "staples";
  if (type == "transferUnit") return "transfer unit";
  if (type == "cleanerUnit") return "cleaner";
  if (type == "other") return "other";
  return "";
}

// The colours a marker's own name may begin with ("cyan ink"), for a printer that gives no
// colorant name.
std::string colourWordOf(const std::string& name) {
  static const char* const kColours[] = {
      "light cyan", "light magenta", "photo black", "matte black", "cyan",
      "magenta",    "yellow",        "black",       "gray",        "grey",
      "red",        "green",         "blue",        "orange",      "violet"};
  std::string lowered;
  // Lowers ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, stay
  // as they are.
  for (char c : name) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* colour : kColours) {
    const std::string word = colour;
    // The colour must be a whole word at the start: "Cyan ink" and "cyan" give cyan, "blackish"
    // and "ink black" give nothing.
    if (lowered.rfind(word, 0) == 0 &&
        (lowered.size() == word.size() || lowered[word.size()] == ' '))
      return word;
  }
  return {};
}

// Tells an absent attribute (nullopt) from one that is present but empty (an empty string).
std::optional<std::string> attributeText(ipp_t* response, const char* name) {
  ipp_attribute_t* attr = find(response, name);
  if (attr == nullptr || ippGetCount(attr) < 1) return std::nullopt;
  return textAt(attr, 0);
}

// The URI without a user or password.
std::string withoutUserInfo(std::string uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  const auto authorityEnd = uri.find_first_of("/?#", scheme + 3);
  // Takes the last '@' within the authority, so a password that itself holds an '@' goes
  // completely, while an '@' in the path or query is left alone.
  const auto at = uri.rfind('@', authorityEnd == std::string::npos ? uri.size() : authorityEnd);
  if (at != std::string::npos && at > scheme) uri.erase(scheme + 3, at - scheme - 2);
  return uri;
}

}  // namespace

// A null response gives an empty description, and an attribute the printer leaves out only leaves
// its own field unset. The response is not released here.
zo::PrinterDescription describePrinterAttributes(ipp_t* response) {
  zo::PrinterDescription d;
  if (response == nullptr) return d;

  // Supplies: printer-supply with its description (else the marker's name by position),
  // else the marker-* attributes.
  const std::vector<std::string> supplies = texts(response, "printer-supply");
  // These lists are matched with the supplies by position but may be shorter, so each index is
  // checked before use.
  const std::vector<std::string> descriptions = texts(response, "printer-supply-description");
  const std::vector<std::string> names = texts(response, "marker-names");
  const std::vector<std::string> types = texts(response, "marker-types");
  const std::vector<std::optional<int>> levels = integers(response, "marker-levels");
  // A description that is empty or only spaces counts as missing and gives way to the marker's
  // name.
  auto nameAt = [&](std::size_t i) {
    std::string name = i < descriptions.size() ? descriptions[i] : std::string();
    if (name.find_first_not_of(' ') == std::string::npos)
      name = i < names.size() ? names[i] : std::string();
    return name;
  };
  for (std::size_t i = 0; i < supplies.size(); ++i) {
    const std::string& text = supplies[i];
    zo::SupplyInfo s;
    s.index = static_cast<std::uint16_t>(i + 1);
    s.name = nameAt(i);
    const std::string type = keyedValue(text, "type", '=', ';').value_or("");
    s.kind = kindOfType(type);
    s.color = keyedValue(text, "colorantname", '=', ';').value_or("");
    // Clearing "unknown" lets the next line look for a colour in the name, so "cyan ink" still
    // gives cyan.
    if (s.color == "unknown") s.color.clear();
    if (s.color.empty()) s.color = colourWordOf(s.name);
    // The raw number is kept because amountOf() turns every negative into unknown: level=-3 leaves
    // s.level unset but sets someRemains, level=-2 leaves both unset.
    const std::optional<int> level = keyedInt(text, "level");
    s.level = amountOf(level);
    s.someRemains = level == -3;
    s.maximum = amountOf(keyedInt(text, "maxcapacity"));
    s.unit = keyedValue(text, "unit", '=', ';').value_or("");
    const std::string klass = keyedValue(text, "class", '=', ';').value_or("");
    s.supplyClass = klass == "supplyThatIsConsumed"     ? zo::SupplyClass::Consumed
                    : klass == "receptacleThatIsFilled" ? zo::SupplyClass::Filled
                                                        : zo::SupplyClass::Unknown;
    d.supplies.push_back(std::move(s));
  }
  // Used only when the printer sent no printer-supply at all; the two sources are never mixed. The
  // levels set the number of supplies, so a name without a level adds none.
  if (supplies.empty()) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      zo::SupplyInfo s;
      s.index = static_cast<std::uint16_t>(i + 1);
      s.name = i < names.size() ? names[i] : std::string();
      const std::string type = i < types.size() ? types[i] : std::string();
      s.kind = kindOfType(type);
      s.color = colourWordOf(s.name);
      s.level = amountOf(levels[i]);
      s.someRemains = levels[i] == -3;
      // marker-levels are percentages, so the full mark is 100; it stays unset when the level is
      // unknown.
      if (s.level) s.maximum = 100;
      s.unit = "percent";
      // The marker attributes carry no class, so it follows from the kind: a waste container fills
      // up, the others are used up.
      s.supplyClass = s.kind == "waste" ? zo::SupplyClass::Filled : zo::SupplyClass::Consumed;
      d.supplies.push_back(std::move(s));
    }
  }

  // Inputs: printer-input-tray, the printer's own trays with their levels.
  const std::vector<std::string> media = texts(response, "media-ready");
  const std::vector<std::string> trays = texts(response, "printer-input-tray");
  for (const std::string& text : trays) {
    zo::InputInfo in;
    in.name = keyedValue(text, "name", '=', ';').value_or("");
    if (in.name == "auto") continue;  // chooses among the others: no tray of its own
    in.level = amountOf(keyedInt(text, "level"));
    in.maximum = amountOf(keyedInt(text, "maxcapacity"));
    d.inputs.push_back(std::move(in));
  }
  // One tray and one medium ready: the tray holds it.
  if (d.inputs.size() == 1 && media.size() == 1) d.inputs[0].mediaSize = media[0];

  for (const std::string& text : texts(response, "printer-output-tray")) {
    zo::OutputInfo out;
    out.name = keyedValue(text, "name", '=', ';').value_or("");
    out.maximum = amountOf(keyedInt(text, "maxcapacity"));
    // With maxcapacity=500 and remaining=420 the level is 80. If either is unknown, or more room
    // is left than the tray holds, the level stays unset.
    const auto remaining = amountOf(keyedInt(text, "remaining"));
    // The tray gives the room that is left; the sheets in it are what the rest holds.
    if (out.maximum && remaining && *remaining <= *out.maximum)
      out.level = *out.maximum - *remaining;
    d.outputs.push_back(std::move(out));
  }

  const std::pair<const char*, const char*> counters[] = {
      {"printer-impressions-completed", "impressions"},
      {"printer-media-sheets-completed", "sheets"},
      {"printer-jobs-completed", "jobs"}};
  // The test for 0 or more must come before the cast, which would turn -1 into a huge count. A
  // counter at 0 is still reported.
  for (const auto& [attribute, unit] : counters)
    if (const auto value = firstInteger(response, attribute); value && *value >= 0)
      d.counters.push_back({attribute, unit, static_cast<std::uint64_t>(*value)});

  // printer-alert-description by position beside printer-alert's severity.
  const std::vector<std::string> alerts = texts(response, "printer-alert");
  const std::vector<std::string> alertTexts = texts(response, "printer-alert-description");
  // Skipping an empty text does not shift the index, so later texts keep their own severity. A
  // text without a matching alert gets an empty severity.
  for (std::size_t i = 0; i < alertTexts.size(); ++i) {
    if (alertTexts[i].empty()) continue;
    const std::string severity =
        i < alerts.size() ? keyedValue(alerts[i], "severity", '=', ';').value_or("") : "";
    d.alerts.push_back({severity, alertTexts[i]});
  }

  const std::vector<std::string> firmwareNames = texts(response, "printer-firmware-name");
  const std::vector<std::string> firmwareVersions =
      texts(response, "printer-firmware-string-version");
  // Runs to the end of the longer list and fills the missing name or version with an empty string.
  for (std::size_t i = 0; i < firmwareNames.size() || i < firmwareVersions.size(); ++i)
    d.firmware.push_back({i < firmwareNames.size() ? firmwareNames[i] : std::string(),
                          i < firmwareVersions.size() ? firmwareVersions[i] : std::string()});

  d.identity.makeAndModel = attributeText(response, "printer-make-and-model");
  // The device ID separates key and value with a colon, unlike the '=' of the supply and tray
  // texts: "SN:A12;" gives "A12".
  if (const auto deviceId = attributeText(response, "printer-device-id"))
    d.identity.serial = keyedValue(*deviceId, "SN", ':', ';');
  d.identity.location = attributeText(response, "printer-location");
  // Takes the first URI only, and strips any user and password before it enters the description.
  if (const auto uri = attributeText(response, "printer-uri-supported"))
    d.identity.uri = withoutUserInfo(*uri);
  return d;
}

}  // namespace zoipp
