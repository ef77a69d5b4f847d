#pragma once
// The simulated printer's operator panel and printer variables.
//
// The printer keeps a value for every variable of its model's list (the bidi model has
// the variables of a BIDI printer, augbidi those of an AUGBIDI printer, the foreign
// model none and answers no panel or variable command) and, apart from the list,
// variable 0x004D: the panel lock, one byte. Its display is 20 x 4 characters: the
// condition of the status part (or READY / OFFLINE), the settings menu when it is open,
// and PANEL LOCKED while the lock is set. Buttons: 1 Online (toggles online and
// offline), 2 Menu (opens and closes the settings menu), 3 Item (the next setting).
//
// Threading: plain data, used under the printer's mutex.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <printersim/model.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zosim {

inline constexpr std::uint16_t kPanelLockVariable = 0x004D;
inline constexpr std::size_t kPanelColumns = 20;
inline constexpr std::size_t kPanelRows = 4;
// The longest value the printer keeps for a variable; a longer one is refused.
inline constexpr std::size_t kMaxVariableLength = 255;

inline constexpr std::uint8_t kButtonOnline = 1;
inline constexpr std::uint8_t kButtonMenu = 2;
inline constexpr std::uint8_t kButtonItem = 3;

// The panel alerts that the printer keeps: alert identifiers kFirstPanelAlert and the
// two after it.
inline constexpr std::uint32_t kFirstPanelAlert = 0x00D10001;
inline constexpr std::uint32_t kPanelAlertCount = 3;

struct PanelState {
  Model model = Model::Bidi;
  // The value of each variable of the model's list; the lock is kept in `locked`.
  std::map<std::uint16_t, std::vector<std::uint8_t>> variables;
  bool locked = false;
  bool online = true;
  bool menuOpen = false;
  std::size_t menuItem = 0;  // index into the model's variable list
  friend bool operator==(const PanelState&, const PanelState&) = default;
};

// The identifiers of the model's variable list, in list order; empty for foreign.
std::span<const std::uint16_t> modelVariables(Model model);

// The model's initial panel state: every variable at its factory value, unlocked, online.
void initPanelState(Model model, PanelState& state);
// The parts of the state that last between runs, and their restoration. FromJson throws
// std::runtime_error naming what it cannot use (an identifier outside the model's list,
// a value that is not an even number of hex digits or is too long, a field of the wrong
// type); `state` is then partly updated, so callers restore into a copy.
nlohmann::json panelStateToJson(const PanelState& state);
void panelStateFromJson(const nlohmann::json& json, PanelState& state);
// The reply to the alert query (0x801D) for `alertRef` when it names a panel alert
// (kind 0xD001), or nothing when it does not. The alert command's handler asks this first.
std::optional<std::vector<std::uint8_t>> panelAlertReply(const PanelState& state,
                                                         std::uint32_t alertRef);
// The 80 bytes of the display, line after line, given the text of the most pressing
// condition (empty when the printer is ready).
std::string panelDisplayText(const PanelState& state, std::string_view condition);

}  // namespace zosim
