#pragma once
// The status extension reply (command 0xE001): what the printer says about its status that
// the library's own replies cannot carry. Four supplies by number, four counters and a
// level byte leave out which counters the printer has and what they hold, whether a level
// is unknown, what a supply is, its condition beside its level, a supply condition of no
// particular supply, and the printer's own state message. Every backend answers it from
// its StatusState (printersim/README.md gives the layout).
//
// The layout grows at its end: a reader takes the fields it knows and ignores what follows
// them, so a newer backend stays readable. decodeStatusExtension reads only the bytes it is
// given and returns nothing for a reply that ends inside a field.
//
// Threading: pure functions over plain data.

#include <cstdint>
#include <optional>
#include <printersim/status_state.hpp>
#include <span>
#include <string>
#include <vector>

namespace zosim {

inline constexpr std::uint32_t kStatusExtensionCommand = 0xE001;
// The request: one byte, the layout the caller reads.
inline constexpr std::uint8_t kStatusExtensionLayout = 1;

struct StatusExtension {
  struct Counter {
    std::uint8_t kind = 0;  // 1 to 4, the page counter it describes
    bool present = false;
    std::string name;
    std::string unit;
    friend bool operator==(const Counter&, const Counter&) = default;
  };
  struct SupplyInfo {
    std::uint8_t number = 0;
    std::uint8_t kind = 0;
    SupplyCondition condition = SupplyCondition::None;
    std::uint8_t level = 0;  // as the supplies status reports it (percent or a kSupplyLevel)
    std::string role;
    friend bool operator==(const SupplyInfo&, const SupplyInfo&) = default;
  };
  std::uint8_t layout = kStatusExtensionLayout;
  std::vector<Counter> counters;
  std::vector<SupplyInfo> supplies;
  SupplyCondition otherSupplyCondition = SupplyCondition::None;
  std::string stateMessage;
  friend bool operator==(const StatusExtension&, const StatusExtension&) = default;
};

StatusExtension statusExtensionOf(const StatusState& state);
std::vector<std::uint8_t> encodeStatusExtension(const StatusExtension& extension);
// Null when the reply is shorter than its fields say, or names a layout below 1. A
// condition byte beyond those known reads as None; texts are taken as bytes.
std::optional<StatusExtension> decodeStatusExtension(std::span<const std::uint8_t> reply);

}  // namespace zosim
