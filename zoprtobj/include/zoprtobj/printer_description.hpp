#pragma once
// What a printer says about itself by name: its supplies, inputs, outputs, counters, alert
// texts, firmware and identity, as plain value types.
//
// These are the values of the description extension reply (command 0xE002), which every
// backend of this system answers, and of zo::Printer's calls. A value the printer did not
// report is an empty std::optional (or an empty text for a name), never 0: a level of 0 is
// a printer saying "nothing left". Texts are the printer's own bytes, at most 255 of them.
//
// Threading: plain data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zo {

// What a supply says of itself beside its level.
enum class SupplyState : std::uint8_t {
  None = 0,        // nothing reported
  Low = 1,         // a consumable running low
  Empty = 2,       // a consumable used up
  NearlyFull = 3,  // a receptacle nearly full
  Full = 4,        // a receptacle full
  Missing = 5,     // not installed
};

// Whether a supply is used up (toner, ink, staples) or filled (waste toner, waste ink).
enum class SupplyClass : std::uint8_t { Unknown = 0, Consumed = 1, Filled = 2 };

struct SupplyInfo {
  std::uint16_t index = 0;  // the printer's own index for it
  std::string name;         // "Cyan Toner", as the printer names it
  std::string kind;         // "toner", "ink", "drum", "waste", "fuser", "staples", ... or empty
  std::string color;        // "cyan", as the printer says it, or empty
  // In `unit`: what remains of a consumed supply; how full a filled receptacle is.
  std::optional<std::int32_t> level;
  std::optional<std::int32_t> maximum;  // in `unit`
  bool someRemains = false;             // the printer says only that some remains
  std::string unit;                     // "percent", "sheets", "tenths of grams", ... or empty
  SupplyClass supplyClass = SupplyClass::Unknown;
  SupplyState state = SupplyState::None;
  // The level as a percentage of the maximum, when both are known and the maximum is not 0.
  std::optional<int> percent() const {
    if (!level || !maximum || *maximum <= 0 || *level < 0) return std::nullopt;
    return static_cast<int>((static_cast<std::int64_t>(*level) * 100) / *maximum);
  }
  friend bool operator==(const SupplyInfo&, const SupplyInfo&) = default;
};

struct InputInfo {
  std::string name;                     // "Tray 1", "Bypass Tray"
  std::string mediaSize;                // "iso_a4_210x297mm", "A4", ... or empty
  std::string mediaType;                // "stationery", ... or empty
  std::optional<std::int32_t> level;    // sheets loaded
  std::optional<std::int32_t> maximum;  // sheets it holds
  friend bool operator==(const InputInfo&, const InputInfo&) = default;
};

struct OutputInfo {
  std::string name;
  std::optional<std::int32_t> level;    // sheets in it
  std::optional<std::int32_t> maximum;  // sheets it holds
  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

struct CounterInfo {
  std::string name;  // what it counts, by the printer's own name
  std::string unit;  // "impressions", "sheets", ... or empty
  std::optional<std::uint64_t> value;
  friend bool operator==(const CounterInfo&, const CounterInfo&) = default;
};

struct AlertText {
  std::string severity;  // "critical", "warning", "report", ... or empty
  std::string text;      // the printer's own words
  friend bool operator==(const AlertText&, const AlertText&) = default;
};

struct FirmwareRow {
  std::string name;     // the component
  std::string version;  // its version text
  friend bool operator==(const FirmwareRow&, const FirmwareRow&) = default;
};

struct IdentityInfo {
  std::optional<std::string> makeAndModel;
  std::optional<std::string> serial;
  std::optional<std::string> location;
  std::optional<std::string> contact;
  std::optional<std::string> uri;  // never with a user or password in it
  friend bool operator==(const IdentityInfo&, const IdentityInfo&) = default;
};

struct PrinterDescription {
  std::vector<SupplyInfo> supplies;
  std::vector<InputInfo> inputs;
  std::vector<OutputInfo> outputs;
  std::vector<CounterInfo> counters;
  std::optional<std::uint64_t> monoImpressions;
  std::optional<std::uint64_t> colorImpressions;
  std::vector<AlertText> alerts;
  std::vector<FirmwareRow> firmware;
  IdentityInfo identity;
  friend bool operator==(const PrinterDescription&, const PrinterDescription&) = default;
};

// The description extension command and the layout of its reply that this code reads.
inline constexpr std::uint32_t kDescriptionExtensionCommand = 0xE002;
inline constexpr std::uint8_t kDescriptionExtensionLayout = 1;

}  // namespace zo
